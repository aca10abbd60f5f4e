// The product binary as a whole, with a temporary HOME: exact texts, exit
// statuses, the files it writes, the lock, signals and reloading.
#include "app/cli.hpp"
#include "app/example_config.hpp"

#include "app_test_util.hpp"
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace vestrel::app {
namespace {

using vestrel::testing::ChildOptions;
using vestrel::testing::ChildProcess;
using vestrel::testing::Finished;
using vestrel::testing::has_line;
using vestrel::testing::run_to_end;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

// Starts the built program as a child process and compares its exit status, both output streams
// and the files it leaves with exact texts. The fixture points the child's HOME at a fresh
// temporary folder and knows where configuration and lock must appear in it. Commands that end by
// themselves go through run(); an instance that has to stay alive comes from start_run() and is
// ended with a signal, then wait(). The lock is tried from two sides: by a second start of the
// program next to a running one, and by HeldLock, where the test process takes the lock itself and
// picks its content.
const std::filesystem::path kVestrel = VESTREL_BIN;

// GoogleTest builds a new object of this fixture for each test, so no test meets a configuration
// or a lock left behind by another.
class Vestrel : public ::testing::Test {
protected:
    // Has to stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir home;
    std::filesystem::path config = home.path() / ".config" / "vestrel" / "config.toml";
    // Holds the process number and the mode, as in "4711 headless". The lock itself is a flock on
    // this file, which does not keep the tests from reading it meanwhile.
    std::filesystem::path lock = home.path() / ".config" / "vestrel" / "vestrel.lock";

    // Builds new options on each call, so a test can change the environment of its own copy, as
    // the ones without HOME or DISPLAY do.
    ChildOptions opts() const { return vestrel::testing::in_home(home.path()); }
    // Comes back after the child has ended. It suits commands that finish or are refused; an
    // instance that goes on running needs start().
    Finished run(const std::vector<std::string>& args) const { return run_to_end(kVestrel, args, opts()); }
    // The caller ends the child: first signal(), then wait() for the exit status.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) const {
        return std::make_unique<ChildProcess>(kVestrel, args, opts());
    }
    // A `run` instance whose engine has started (signals are set up by then).
    std::unique_ptr<ChildProcess> start_run(const std::vector<std::string>& extra = {}) const {
        // The extra arguments follow the command: {"-c", "x"} becomes `run -c x`.
        std::vector<std::string> args{"run"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto p = start(args);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. If the line stays away, the test is marked as failed and the caller still gets
        // the process.
        EXPECT_TRUE(p->wait_for_out_line("Kein AKP03E gefunden – warte, bis es angeschlossen wird …"))
            << p->out() << p->err();
        return p;
    }
    // Compares the whole of both streams: a second line, a stray note on standard error or any
    // word on standard output fails the test as much as a wrong text does.
    void expect_error(const Finished& f, const std::string& text) const {
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, "Fehler: " + text + "\n");
        EXPECT_EQ(f.out, "");
    }
};

TEST_F(Vestrel, HelpIsPrintedExactly) {
    const std::string expected = std::string(help_text()) + "\n";
    // Counts bytes, with the newline added above. The expected text comes from help_text() itself,
    // so without this fixed number a text cut short by accident could pass unnoticed.
    ASSERT_EQ(expected.size(), 807u);
    // Help wins over a command named before it, so `run --help` starts nothing. Of -V and -h the
    // later one counts: "-V -h" gives the help, and "-h -V" in the next test gives the version.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"help"}, {"-h"}, {"--help"}, {"run", "--help"}, {"-V", "-h"}}) {
        const Finished f = run(args);
        EXPECT_EQ(f.status, 0) << args[0];
        EXPECT_EQ(f.out, expected) << args[0];
        EXPECT_EQ(f.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(Vestrel, Version) {
    // The "-psn_" argument has the form macOS hands to programs opened from the Finder; it is
    // skipped and the command after it counts. "+064" is read as decimal 64, so a plus sign and
    // leading zeros are allowed, and 128 is still inside the range. Options may stand before or
    // after the command.
    for (const auto& args : std::vector<std::vector<std::string>>{{"version"},
                                                                  {"-V"},
                                                                  {"--version"},
                                                                  {"-h", "-V"},
                                                                  {"-psn_0_4711", "version"},
                                                                  {"version", "--size", "+064"},
                                                                  {"--size", "128", "version"}}) {
        const Finished f = run(args);
        EXPECT_EQ(f.status, 0);
        // CMake's project version, the one the window and the bundle show.
        EXPECT_EQ(f.out, "vestrel " VESTREL_TEST_PROJECT_VERSION "\n");
        EXPECT_EQ(f.err, "");
    }
}

TEST_F(Vestrel, UnknownCommandsAndOptions) {
    // Commands are compared with case, so "Help" is unknown, and an empty argument counts as a
    // command with an empty name.
    expect_error(run({"frobnicate"}), "unbekannter Befehl \"frobnicate\" – siehe `vestrel help`");
    expect_error(run({""}), "unbekannter Befehl \"\" – siehe `vestrel help`");
    expect_error(run({"Help"}), "unbekannter Befehl \"Help\" – siehe `vestrel help`");
    expect_error(run({"--bogus"}), "unbekannte Option --bogus – siehe `vestrel help`");
    // A lone dash is taken for an option, not for a command.
    expect_error(run({"-"}), "unbekannte Option - – siehe `vestrel help`");
    // Short options are not split: "-hV" is one unknown option and not -h followed by -V. In the
    // same way "--size=64" is not taken apart at the equals sign; the value has to be an argument
    // of its own.
    expect_error(run({"-hV"}), "unbekannte Option -hV – siehe `vestrel help`");
    expect_error(run({"probe", "--size=64"}), "unbekannte Option --size=64 – siehe `vestrel help`");
}

TEST_F(Vestrel, ConfigAndSizeErrorsStopBeforeAnythingRuns) {
    expect_error(run({"--config"}), "--config braucht einen Dateipfad");
    expect_error(run({"init", "-c"}), "--config braucht einen Dateipfad");
    // 7 and 200 lie outside 32 to 128, and -40 is below it in spite of its digits. The empty text
    // and the bare signs have no digits, "0x40" is not decimal, and the blank in " 64" is not
    // skipped. Twenty nines exceed even 64 bits (about 1.8 × 10^19) and must end in the same
    // message, not in a wrapped number.
    for (std::string bad : {"7", "200", "-40", "", "+", "-", "0x40", " 64", "99999999999999999999"}) {
        // Uses `version`, which prints no size: the value is checked even where the command has no
        // use for it.
        expect_error(run({"version", "--size", bad}), "--size braucht eine Zahl zwischen 32 und 128");
    }
    expect_error(run({"run", "--size"}), "--size braucht eine Zahl zwischen 32 und 128");
    expect_error(run({"run", "--size", "7"}), "--size braucht eine Zahl zwischen 32 und 128");
    // `run` normally takes the lock and writes the example, so two missing files show that the
    // arguments were checked before either step.
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(Vestrel, InitWithAndWithoutForce) {
    Finished f = run({"init"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, fmt::format("Config angelegt: {}\n", config.string()));
    EXPECT_EQ(slurp(config), example_config_text());
    // `init` works without the lock, which is why it also succeeds next to a running instance.
    EXPECT_FALSE(std::filesystem::exists(lock));

    expect_error(run({"init"}), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", config.string()));
    // Content unlike the example is needed here: had the refused `init` rewritten the file with
    // the example, the first refusal would look the same.
    write_file(config, "x = 1\n");
    expect_error(run({"init"}), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", config.string()));
    EXPECT_EQ(slurp(config), "x = 1\n");

    f = run({"init", "--force"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(slurp(config), example_config_text());

    // The value of --config is never an option.
    f = run({"-c", "--force", "init"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "Config angelegt: --force\n");
    // The relative path is resolved in the child's working folder, which is the temporary home.
    EXPECT_EQ(slurp(home.path() / "--force"), example_config_text());
}

TEST_F(Vestrel, InitWithoutHomeUsesTheWorkingFolder) {
    auto o = opts();
    // Takes the variable out of the child's environment, which differs from setting it to an empty
    // text.
    o.env["HOME"] = std::nullopt;
    const Finished f = run_to_end(kVestrel, {"init"}, o);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "Config angelegt: .config/vestrel/config.toml\n");
    // The printed path is relative, yet the file lies at the usual place, as the child's working
    // folder is the same folder that HOME named before.
    EXPECT_TRUE(std::filesystem::exists(config));
}

TEST_F(Vestrel, InitIntoAFolderThatCannotBeMade) {
    // A regular file where a folder would be needed: creating "f/s" fails whatever rights the user
    // has, so the test also holds for root.
    write_file(home.path() / "f", "x");
    const Finished f = run({"init", "-c", (home.path() / "f" / "s" / "c.toml").string()});
    EXPECT_EQ(f.status, 1);
    // Compares the beginning only, as the system's own reason follows and its wording differs
    // between platforms.
    EXPECT_TRUE(f.err.starts_with(
        fmt::format("Fehler: Ordner {} lässt sich nicht anlegen: ", (home.path() / "f" / "s").string())))
        << f.err;
}

// One faulty file and the part of the error that follows the path of the configuration.
struct Faulty {
    std::string toml;
    std::string message;
};

TEST_F(Vestrel, RunWithAFaultyConfigurationStopsAndLeavesItAlone) {
    const std::filesystem::path c = home.path() / "c.toml";
    // The numbers lie one past their limit: 101 of 100, key 7 of 6, button 4 of 3. "Left" shows
    // that knob names are compared with case.
    for (const Faulty& t : std::vector<Faulty>{
             {"brightness = 101\n", "brightness muss zwischen 0 und 100 liegen"},
             {"[saver]\ndim_to = 101\n", "[saver] dim_to muss zwischen 0 und 100 liegen"},
             {"[keys.7]\nlabel = \"x\"\n", "[keys.7] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
             {"[buttons.4]\naction = { type = \"mute\" }\n",
              "[buttons.4] gibt es nicht – erlaubt sind buttons.1 bis buttons.3"},
             {"[knobs.Left]\npress = { type = \"mute\" }\n",
              "[knobs.Left] gibt es nicht – erlaubt sind left, big und right"}}) {
        write_file(c, t.toml);
        // The word "Fehler" comes twice on the screen: expect_error() adds the general prefix, and
        // the text for the configuration starts with its own.
        expect_error(run({"run", "-c", c.string()}), fmt::format("Fehler in der Config {}: {}", c.string(), t.message));
        // The user's file must survive the error byte for byte, without being repaired or replaced
        // by the example.
        EXPECT_EQ(slurp(c), t.toml);
    }
    // A folder in place of the file: it cannot be read, and nothing is written.
    const std::filesystem::path d = home.path() / "d.toml";
    std::filesystem::create_directory(d);
    const Finished f = run({"run", "-c", d.string()});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(f.err.starts_with(fmt::format("Fehler: Config {} lässt sich nicht lesen: ", d.string()))) << f.err;
    EXPECT_TRUE(std::filesystem::is_empty(d));
}

// A named pipe or a device as the configuration is refused at once: nothing
// waits for a writer or reads without end (a device of endless data such as
// /dev/zero is refused as /dev/null is), and nothing is written there.
TEST_F(Vestrel, RunWithAPipeOrADeviceAsConfigurationStopsAtOnce) {
    const std::filesystem::path pipe = home.path() / "pipe.toml";
    // Opening a pipe for reading normally blocks until a writer comes. Without the check of the
    // file type, run() would hang here instead of returning an error.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    expect_error(run({"run", "-c", pipe.string()}),
                 fmt::format("Config {} lässt sich nicht lesen: keine normale Datei, sondern eine benannte Pipe",
                             pipe.string()));
    // Reading this device would end at once without data, so a refusal can rest only on the kind
    // of file.
    expect_error(run({"run", "-c", "/dev/null"}),
                 "Config /dev/null lässt sich nicht lesen: keine normale Datei, sondern ein Gerät");
}

TEST_F(Vestrel, RunWithAPathThatCannotBeExaminedWritesNothing) {
    // A symlink pointing at itself: its metadata cannot be read, and the
    // example must not be written in its place.
    const std::filesystem::path c = home.path() / "loop.toml";
    // Following the link fails with too many levels of links, which is a different answer from
    // "not found". Only a file that is really missing may lead to the example being written.
    std::filesystem::create_symlink(c, c);
    const Finished f = run({"run", "-c", c.string()});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(f.err.starts_with(fmt::format("Fehler: Config {} lässt sich nicht lesen: ", c.string()))) << f.err;
    // is_symlink() looks at the link and does not follow it, so it shows that no regular file has
    // taken its place.
    EXPECT_TRUE(std::filesystem::is_symlink(c));
}

TEST_F(Vestrel, RunWithoutConfigurationWritesTheExampleAndSearches) {
    auto p = start_run();
    const std::string out = p->out();
    const auto lines = vestrel::testing::lines_of(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], fmt::format("Noch keine Config vorhanden – Beispiel angelegt: {}", config.string()));
    EXPECT_TRUE(has_line(out, fmt::format("Config: {}", config.string()))) << out;
    EXPECT_EQ(slurp(config), example_config_text());
    // The mode after the process number decides what a later window start says: "headless" for
    // `run`, "window" for the window.
    EXPECT_EQ(slurp(lock), fmt::format("{} headless", p->pid()));
    // The search goes on every second; its message stays single.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    size_t searches = 0;
    for (const auto& l : vestrel::testing::lines_of(p->out())) {
        // The comparison yields 0 or 1, so the sum is the number of matching lines. Counting after
        // wait() covers the whole output.
        searches += l == "Kein AKP03E gefunden – warte, bis es angeschlossen wird …";
    }
    EXPECT_EQ(searches, 1u) << p->out();
}

TEST_F(Vestrel, RunWithADanglingLinkWritesTheExampleAtItsEnd) {
    const std::filesystem::path target = home.path() / "dotfiles" / "vestrel.toml";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(config.parent_path());
    // A relative target counts from the folder of the link: from .config/vestrel two levels up is
    // the home, then dotfiles/vestrel.toml.
    std::filesystem::create_symlink("../../dotfiles/vestrel.toml", config);
    auto p = start_run();
    const auto lines = vestrel::testing::lines_of(p->out());
    ASSERT_FALSE(lines.empty());
    // The message names the path the user knows, the link, and not the file at its end.
    EXPECT_EQ(lines[0], fmt::format("Noch keine Config vorhanden – Beispiel angelegt: {}", config.string()));
    // The link must remain. Writing a temporary file and renaming it onto this path would put a
    // regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(config));
    EXPECT_EQ(slurp(target), example_config_text());
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->err(), "");
}

TEST_F(Vestrel, RunSurvivesSigusr1AndEndsCleanlyOnTermAndInt) {
    // The second round also shows that the lock is free again once the first instance has ended.
    for (int sig : {SIGTERM, SIGINT}) {
        auto p = start_run();
        // By default SIGUSR1 ends a process. A window start uses it to call the running window
        // forward, so an instance without a window has to survive it too.
        p->signal(SIGUSR1);
        p->signal(SIGUSR1);
        // Still alive: a second instance is refused by the running one.
        const Finished second = run({"run"});
        EXPECT_EQ(second.err,
                  fmt::format("Fehler: vestrel läuft schon (Prozess {}) – zwei Instanzen würden sich um das Gerät "
                              "streiten\n",
                              p->pid()));
        EXPECT_TRUE(p->running());
        p->signal(sig);
        EXPECT_EQ(p->wait(), 0) << sig;
        EXPECT_EQ(p->err(), "");
    }
}

TEST_F(Vestrel, ClashesWithARunningInstance) {
    auto p = start_run();
    const int pid = p->pid();
    // One holder, three answers: `run`, the window start and `logo` each word the clash in their
    // own way.
    expect_error(run({"run"}),
                 fmt::format("vestrel läuft schon (Prozess {}) – zwei Instanzen würden sich um das Gerät streiten", pid));
    expect_error(run({}), fmt::format("vestrel läuft schon ohne Fenster (Prozess {}) – beende das zuerst", pid));
    expect_error(run({"logo", "x.png"}),
                 fmt::format("vestrel läuft noch (Prozess {}) – beende es erst über das Menüleisten-Symbol", pid));
    // The missing argument is reported before the lock is looked at, so the usage hint appears
    // even while another instance runs.
    expect_error(run({"logo"}), "so geht's: vestrel logo bild.png");
    const Finished init = run({"init", "-c", (home.path() / "o.toml").string()});
    EXPECT_EQ(init.status, 0);
    // The refused starts must not write their own process number into the file, or later messages
    // would name the wrong process.
    EXPECT_EQ(slurp(lock), fmt::format("{} headless", pid));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
}

// This test process holds the lock with content of its choosing.
class HeldLock : public Vestrel {
protected:
    // Stays -1 until hold() has opened the file; the destructor relies on that.
    int fd = -1;
    // Returns void because the ASSERT macros need it. A failure in here leaves hold() only; the
    // calling test goes on.
    void hold(std::string_view content) {
        std::filesystem::create_directories(lock.parent_path());
        write_file(lock, content);
        // A flock belongs to the open file, and a descriptor inherited by the child would share
        // it. O_CLOEXEC keeps it out of the started program.
        fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor gives up the lock. This runs before the members of Vestrel are
    // destroyed, so the file still has its folder.
    ~HeldLock() override {
        if (fd >= 0) ::close(fd);
    }
};

struct HolderCase {
    std::string content;
    std::string window_error;
};

// GoogleTest prints the parameter with this function; the quotes make the case with empty content
// visible.
void PrintTo(const HolderCase& c, std::ostream* os) { *os << '"' << c.content << '"'; }

// Takes WithParamInterface and not TestWithParam, as the fixture already is a Test and would
// otherwise inherit from it twice.
class HeldLockContent : public HeldLock, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HeldLockContent, WindowStartReportsTheHolder) {
    hold(GetParam().content);
    expect_error(run({}), GetParam().window_error);
    // A start that is refused leaves the holder's entry as it was.
    EXPECT_EQ(slurp(lock), GetParam().content);
}

// Without the word "window" the holder counts as headless, also when the file is empty. "abc" is
// read as 0. To kill(), 0 and -5 would name process groups and not one process, so they are
// reported as not reacting. 2147483647 is the largest 32-bit number and stands for a process that
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Vestrel, HeldLockContent,
    ::testing::Values(HolderCase{"4711 headless", "vestrel läuft schon ohne Fenster (Prozess 4711) – beende das zuerst"},
                      HolderCase{"abc window", "vestrel läuft schon (Prozess 0), reagiert aber nicht"},
                      HolderCase{"-5 window", "vestrel läuft schon (Prozess -5), reagiert aber nicht"},
                      HolderCase{"2147483647 window", "vestrel läuft schon (Prozess 2147483647), reagiert aber nicht"},
                      HolderCase{"", "vestrel läuft schon ohne Fenster (Prozess 0) – beende das zuerst"}));

// Atomic because the handler can interrupt the test at any point and on any thread.
std::atomic<int> usr1_count{0};
extern "C" void count_usr1(int) { usr1_count.fetch_add(1); }

TEST_F(HeldLock, WindowStartBringsTheRunningWindowForward) {
    // The old handler is kept and put back after the run, so later tests in this process find the
    // signal as it was.
    struct sigaction sa {}, old {};
    sa.sa_handler = count_usr1;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old);
    usr1_count = 0;
    // Names this process as the window. The handler has to be in place by now, since SIGUSR1 would
    // otherwise end the test program.
    hold(fmt::format("{} window", ::getpid()));
    const Finished f = run({});
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "vestrel läuft schon – das Fenster wird nach vorne geholt.\n");
    // Bytes, not characters: the 58 characters include an "ä" of two bytes and a dash of three.
    EXPECT_EQ(f.out.size(), 61u);
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(usr1_count.load(), 1);
}

TEST_F(HeldLock, RunAndLogoRefuseWhateverTheHolder) {
    // The running instances in the test above are headless. Here the holder has a window, and both
    // commands must answer with the same texts.
    hold("4711 window");
    expect_error(run({"run"}), "vestrel läuft schon (Prozess 4711) – zwei Instanzen würden sich um das Gerät streiten");
    expect_error(run({"logo", "x.png"}), "vestrel läuft noch (Prozess 4711) – beende es erst über das Menüleisten-Symbol");
    EXPECT_EQ(slurp(lock), "4711 window");
}

TEST_F(Vestrel, WindowModeWithoutWindowTakesTheLockAndFails) {
#if defined(__APPLE__)
    // Leaves the test at once; nothing below runs on this platform.
    GTEST_SKIP() << "the Mac's window system needs no DISPLAY: the window would open";
#endif
    auto o = opts();
    // Without both variables neither an X11 nor a Wayland display is named, so opening a window
    // has to fail.
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    const Finished f = run_to_end(kVestrel, {}, o);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(f.err.starts_with("Fehler: Fenster ließ sich nicht öffnen: ")) << f.err;
    // The first newline is also the last character, which means exactly one line.
    EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << f.err;  // one line
    EXPECT_EQ(f.out, "");
    // The entry outlasts the process: the lock was taken before the window was tried, and the file
    // stays. Its mere presence therefore does not mean that an instance is running.
    const std::string content = slurp(lock);
    EXPECT_TRUE(content.ends_with(" window")) << content;
}

TEST_F(Vestrel, ChangedFileIsPickedUpWhileRunning) {
    std::filesystem::create_directories(config.parent_path());
    // A valid file has to exist before the start, otherwise the program would write the example
    // here.
    write_file(config, "brightness = 30\n");
    auto p = start_run();
    // A faulty change: logged, the old binding stays. Each change gets a
    // modification time of its own.
    const auto base = std::filesystem::last_write_time(config);
    write_file(config, "brightness = 101\n");
    std::filesystem::last_write_time(config, base + std::chrono::seconds(5));
    EXPECT_TRUE(p->wait_for_err_line(fmt::format(
        "Config nicht übernommen, alte Belegung bleibt aktiv: Fehler in der Config {}: brightness muss zwischen 0 "
        "und 100 liegen",
        config.string())))
        << p->err();
    // A valid change after the faulty one shows that the error has not stopped the watching.
    write_file(config, "brightness = 40\n");
    std::filesystem::last_write_time(config, base + std::chrono::seconds(10));
    EXPECT_TRUE(p->wait_for_out_line("Config neu geladen.")) << p->out();
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

}  // namespace
}  // namespace vestrel::app
