// The section "Allgemein": the start switch and its description, the saver
// texts, the message's window, safety copies, the quoting of the reveal
// command, and the backup flows with fake dialogs.
#include "gui/panels/general_panel.hpp"

#include "config/save.hpp"
#include "config/store.hpp"
#include "file_size_limit.hpp"
#include "panel_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using test::count_apply;
using test::PanelFixture;

// Builds a launch agent file whose first program argument is the given path. The path goes in
// without XML escaping, so callers pass only paths free of & and <.
std::string plist_for(std::string_view program) {
    return std::string(
               "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>Label</key><string>io.vestrel.app</string>\n"
               "<key>ProgramArguments</key>\n<array>\n<string>") +
           std::string(program) + "</string>\n<string>--hidden</string>\n</array>\n</dict></plist>\n";
}

// Returns the whole content of the file. A file that cannot be opened gives an empty string and no
// failure, so tests that need the file to be there check that separately.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
    // Zeroed first, so that a failed stat yields mode 0, which can never equal the 0600 the tests
    // expect.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits and drops the file type: a regular file with 0100600 gives 0600.
    return st.st_mode & 0777;
}

TEST(LaunchAgent, StartDescription) {
    const std::string standard = "vestrel startet dann unsichtbar und ist über das Symbol in der Menüleiste erreichbar.";
    fs::path own = "/Applications/vestrel.app/Contents/MacOS/vestrel";
    // With no start file there is no program to name, so the plain description appears.
    EXPECT_EQ(start_description(std::nullopt, own), standard);
    EXPECT_EQ(start_description(own.string(), own), standard);
    EXPECT_EQ(start_description("/Applications/vestrel.app//Contents/MacOS/vestrel", own), standard);  // same path
    EXPECT_EQ(start_description("/Volumes/Alt/vestrel", own),
              "Startet /Volumes/Alt/vestrel – aus- und wieder einschalten stellt auf dieses Programm um.");
    // With the own path unknown, no program can count as this one, so the text names the file's
    // program just as it does for a foreign path.
    EXPECT_EQ(start_description("/Volumes/Alt/vestrel", std::nullopt),
              "Startet /Volumes/Alt/vestrel – aus- und wieder einschalten stellt auf dieses Programm um.");
    // Characters that are special in XML are compared as they stand; both sides are plain paths
    // here, not escaped text.
    EXPECT_TRUE(same_program("/a&b/<c>", fs::path("/a&b/<c>")));
}

TEST(GeneralTexts, SaverAfterLabels) {
    EXPECT_EQ(saver_after_label(0), "Nie");
    EXPECT_EQ(saver_after_label(1), "1 Minute");
    EXPECT_EQ(saver_after_label(2), "2 Minuten");
    // Sixty minutes switch to the hour wording, while 15 stays in minutes; the singular "Minute"
    // is used for 1.
    EXPECT_EQ(saver_after_label(60), "1 Stunde");
    EXPECT_EQ(saver_after_label(15), "15 Minuten");
}

// The age is cut to whole seconds before it is compared: 11,999 ms count as 11 and still show,
// 12,000 ms count as 12 and do not.
TEST(GeneralTexts, TheMessageShowsForElevenWholeSeconds) {
    WallClock::time_point t0(std::chrono::seconds(1'700'000'000));
    using std::chrono::milliseconds;
    EXPECT_TRUE(general_message_visible(t0, t0));
    EXPECT_TRUE(general_message_visible(t0, t0 + milliseconds(11'999)));
    EXPECT_FALSE(general_message_visible(t0, t0 + milliseconds(12'000)));
    // A message that seems to come from the future stays visible, so a clock set back does not
    // swallow it.
    EXPECT_TRUE(general_message_visible(t0, t0 - milliseconds(1)));  // the clock went back
}

TEST(GeneralTexts, RevealCommandQuoting) {
    // A single quote cannot be escaped inside single quotes. The quoted part is closed, an escaped
    // quote is added and a new part opened, so a'b becomes 'a'\''b'.
    EXPECT_EQ(shell_single_quoted("a'b"), "'a'\\''b'");
    // Empty text still gives a pair of quotes; without them the shell would see no argument at
    // all.
    EXPECT_EQ(shell_single_quoted(""), "''");
    EXPECT_EQ(reveal_command("/Users/anna/.config/vestrel/config.toml", RevealStyle::Finder),
              "open -R '/Users/anna/.config/vestrel/config.toml'");
    // The $(...) part stays inside single quotes, where the shell does not run it.
    EXPECT_EQ(reveal_command("/Users/o'hara/$(rm -rf x)/config.toml", RevealStyle::Finder),
              "open -R '/Users/o'\\''hara/$(rm -rf x)/config.toml'");
    // With xdg-open the command names the folder that holds the file, not the file itself, which
    // would be opened in some program.
    EXPECT_EQ(reveal_command("/home/o'hara/.config/vestrel/config.toml", RevealStyle::XdgOpen),
              "xdg-open '/home/o'\\''hara/.config/vestrel'");
    // A bare file name has an empty parent path, so the current folder stands in for it.
    EXPECT_EQ(reveal_command("config.toml", RevealStyle::XdgOpen), "xdg-open '.'");
}

struct Files : testing::Test {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    fs::path dir = fs::temp_directory_path() / ("vestrel-files-" + std::to_string(getpid()));
    void SetUp() override {
        // A run that was aborted may have left a folder under the same process id; its files would
        // shift the numbers the tests expect.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Gives the owner full rights first, since entries cannot be deleted from a folder without
        // write permission. The folder must still exist here, or this call throws.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
};

TEST_F(Files, SafetyCopiesOfOneSecondGetNumbers) {
    // The 700 ms must vanish from the name: 1700000123.7 s gives 1700000123.
    WallClock::time_point t(std::chrono::seconds(1'700'000'123) + std::chrono::milliseconds(700));
    fs::path first = safety_copy_path(dir, t);
    EXPECT_EQ(first, dir / "config.vor-import-1700000123.toml");
    // Creates the file so that its name counts as taken. The next call for the same second then
    // has to move on to -2, and after that to -3.
    std::ofstream(first) << "x";
    fs::path second = safety_copy_path(dir, t);
    EXPECT_EQ(second, dir / "config.vor-import-1700000123-2.toml");
    std::ofstream(second) << "x";
    EXPECT_EQ(safety_copy_path(dir, t), dir / "config.vor-import-1700000123-3.toml");
    // A time before 1970 is held at 0, which keeps a minus sign out of the file name.
    EXPECT_EQ(safety_copy_path(dir, WallClock::time_point(std::chrono::seconds(-5))),
              dir / "config.vor-import-0.toml");
}

// ---------------------------------------------------------------- frames

config::Config with_token(std::string token) {
    // Beyond the defaults only the address and the token are set. Two results with the same token
    // are therefore equal, which lets tests compare a whole configuration, and different tokens
    // tell the old state from the loaded one.
    config::Config c;
    c.homeassistant.url = "http://ha.local:8123";
    c.homeassistant.token = std::move(token);
    return c;
}

TEST(GeneralFrames, SaveWritesAPrivateBackupAndTellsWhere) {
    PanelFixture f(Section::Allgemein, with_token("geheim"));
    fs::path target = f.dir / "vestrel-sicherung.toml";
    // The fake dialog takes its answers from this list, so the answer has to be there before the
    // click. A click with none queued counts as cancelled.
    f.dialogs.save_answers.push_back(target);
    f.click("backup-save");
    // Must stop the test when it fails, because the next lines index the first call.
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].title, "Alles sichern");
    EXPECT_EQ(f.dialogs.calls[0].proposed_name, "vestrel-sicherung.toml");
    EXPECT_EQ(f.dialogs.calls[0].filter, (FileFilter{"vestrel-Sicherung", {"toml"}}));
    EXPECT_EQ(read(target), *config::export_backup(f.w().config));
    // The backup carries the Home Assistant token in plain text, so only the owner may read it.
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text, "Gesichert: " + target.string());
    EXPECT_FALSE(f.w().status_message->error);
}

// A backup dialog that cannot be shown writes and loads nothing and says why.
TEST(GeneralFrames, ABackupDialogThatCannotOpenSaysWhy) {
    const std::string why = "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert";
    for (const char* button : {"backup-save", "backup-load"}) {
        SCOPED_TRACE(button);
        // A new fixture for each button, so the message left by saving cannot make the check for
        // loading pass.
        PanelFixture f(Section::Allgemein, with_token("geheim"));
        f.dialogs.fail_with = why;
        f.click(button);
        EXPECT_EQ(f.dialogs.calls.size(), 1u);
        // The configuration must be unchanged after either button, including the one that would
        // replace it.
        EXPECT_EQ(f.w().config, with_token("geheim"));
        ASSERT_TRUE(f.w().status_message);
        EXPECT_EQ(f.w().status_message->text, why);
        EXPECT_TRUE(f.w().status_message->error);
    }
}

TEST(GeneralFrames, ACancelledSaveDoesNothingAndAFailureIsShown) {
    PanelFixture f(Section::Allgemein);
    f.click("backup-save");  // no answer: cancelled
    EXPECT_FALSE(f.w().status_message);
    // The parent folder does not exist, so the write fails with ENOENT, whose system text ends the
    // message below.
    f.dialogs.save_answers.push_back(f.dir / "nicht-da" / "x.toml");
    f.click("backup-save");
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text, "Nicht gesichert: No such file or directory");
    EXPECT_TRUE(f.w().status_message->error);
}

// A backup that cannot be written whole (the disk full, a quota) leaves the
// backup that was there as it was.
TEST(GeneralFrames, ASaveThatCannotBeWrittenKeepsTheEarlierBackup) {
    PanelFixture f(Section::Allgemein, with_token("geheim"));
    const fs::path target = f.dir / "vestrel-sicherung.toml";
    const std::string earlier = *config::export_backup(with_token("alt"));
    // The temporary stream closes at the end of this statement, so the earlier backup is
    // completely on disk before the size limit starts.
    std::ofstream(target) << earlier;
    f.dialogs.save_answers.push_back(target);
    {
        // The limit holds only within this block. It must be smaller than the backup, so that the
        // write breaks off with EFBIG, and it must be gone before the checks below run.
        const vestrel::test::FileSizeLimit full(64);
        f.click("backup-save");
    }
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text, "Nicht gesichert: " + config::system_error_text(EFBIG));
    EXPECT_TRUE(f.w().status_message->error);
    // Writing straight into the target would have left it cut short; the old text has to survive
    // whole.
    EXPECT_EQ(read(target), earlier);
}

TEST(GeneralFrames, LoadReplacesEverythingSendsItOnceAndKeepsASafetyCopy) {
    PanelFixture f(Section::Allgemein, with_token("alt"));
    config::Config backup = with_token("neu");
    backup.brightness = 33;
    fs::path file = f.dir / "sicherung.toml";
    std::ofstream(file) << *config::export_backup(backup);
    // A page and a selected key are set so that the effect of loading shows: the selection must go
    // and the page must be the start page.
    f.w().edited_page = 0;
    f.w().selected_control = ControlId{ControlKind::Key, 2};
    config::Config before = f.w().config;
    f.frame();
    // Discards what the first frame sent, so that the counts below cover the load alone.
    f.commands();
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    EXPECT_EQ(f.dialogs.calls.back().title, "Sicherung laden");
    EXPECT_EQ(f.w().config.homeassistant.token, "neu");
    EXPECT_EQ(f.w().config.brightness, 33);
    EXPECT_FALSE(f.w().selected_control);
    EXPECT_EQ(f.w().edited_page, 0u);
    auto cmds = f.commands();
    // Exactly one, and it must also come first: the std::get calls on cmds[0] throw if another
    // command stands there.
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(std::get<engine::command::ApplyConfig>(cmds[0]).config->homeassistant.token, "neu");
    // The file had no error, so the engine gets no leave to write over a faulty one.
    EXPECT_FALSE(std::get<engine::command::ApplyConfig>(cmds[0]).overwrite_faulty_file);
    // The start page is shown again.
    EXPECT_EQ(test::shown_pages(cmds), (std::vector<uint64_t>{0}));
    // The number is the fixture's clock in whole seconds.
    fs::path safety = f.dir / "config.vor-import-1700000000.toml";
    ASSERT_TRUE(fs::exists(safety));
    // The copy must hold the state before the load, so it has to be written before the
    // configuration is replaced.
    EXPECT_EQ(read(safety), *config::export_backup(before));
    EXPECT_EQ(mode_of(safety), 0600u);
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text,
              "sicherung.toml geladen. Der vorige Stand liegt in " + safety.string() + ".");
    // A second load in the same second keeps the first copy, which holds the
    // original configuration.
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    EXPECT_EQ(read(safety), *config::export_backup(before));
    EXPECT_TRUE(fs::exists(f.dir / "config.vor-import-1700000000-2.toml"));
}

TEST(GeneralFrames, ALoadThatIsNoConfigChangesNothing) {
    PanelFixture f(Section::Allgemein, with_token("alt"));
    fs::path file = f.dir / "kaputt.toml";
    // Valid TOML, but a string where brightness needs a number, so the refusal comes from the
    // configuration's rules and not from the TOML syntax.
    std::ofstream(file) << "brightness = \"hell\"\n";
    f.frame();
    f.commands();
    config::Config before = f.w().config;
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    EXPECT_EQ(f.w().config, before);
    EXPECT_EQ(count_apply(f.commands()), 0u);
    ASSERT_TRUE(f.w().status_message);
    EXPECT_TRUE(f.w().status_message->error);
    // rfind with position 0 tests only whether the text starts this way. The parser's detail that
    // follows is left open and printed on failure.
    EXPECT_EQ(f.w().status_message->text.rfind(
                  "kaputt.toml nicht geladen, alles bleibt wie es war: das ist keine vestrel-Config: ", 0),
              0u)
        << f.w().status_message->text;
    // A refused file replaces nothing, so no safety copy may be left behind either.
    EXPECT_FALSE(fs::exists(f.dir / "config.vor-import-1700000000.toml"));

    // A device is refused at once (one of endless data such as /dev/zero is
    // not read until memory runs out).
    f.dialogs.open_answers.push_back("/dev/null");
    f.click("backup-load");
    EXPECT_EQ(f.w().config, before);
    // The message opens with the bare file name, "null", while the reason after it gives the full
    // path.
    EXPECT_EQ(f.w().status_message->text,
              "null nicht geladen, alles bleibt wie es war: /dev/null lässt sich nicht lesen: keine normale Datei, "
              "sondern ein Gerät");
}

// While the file has an error the window holds the empty configuration; the
// safety copy keeps the file's own text, which the user typed by hand.
TEST(GeneralFrames, LoadingWhileTheFileHasAnErrorKeepsTheFilesTextAndClearsTheError) {
    PanelFixture f(Section::Allgemein, {}, "Fehler in der Config x: kaputt");
    // The byte 0xFF never occurs in UTF-8, and the comment and layout are not part of a
    // configuration. The text can therefore survive only as a copy of the bytes, not by exporting
    // what the window holds.
    const std::string broken = "# von Hand\n[keys.1]\nlabel = \"Licht\"\naction = { type = \"volum\" }\n\xff\n";
    std::ofstream(f.dir / "config.toml", std::ios::binary) << broken;
    fs::path file = f.dir / "sicherung.toml";
    std::ofstream(file) << *config::export_backup(with_token("neu"));
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    // Loading is the way out of the error state: a good backup clears the error.
    EXPECT_FALSE(f.w().config_error);
    fs::path safety = f.dir / "config.vor-import-1700000000.toml";
    ASSERT_TRUE(fs::exists(safety));
    EXPECT_EQ(read(safety), broken);
    EXPECT_EQ(mode_of(safety), 0600u);
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text,
              "sicherung.toml geladen. Der vorige Stand liegt in " + safety.string() + ".");
    // The backup is meant to replace the faulty file: the engine is told so.
    auto cmds = f.commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_TRUE(std::get<engine::command::ApplyConfig>(cmds[0]).overwrite_faulty_file);
}

TEST(GeneralFrames, LoadingWhileTheFileHasAnErrorAndIsGoneKeepsNothing) {
    PanelFixture f(Section::Allgemein, {}, "Fehler in der Config x: kaputt");
    fs::path file = f.dir / "sicherung.toml";
    // The config.toml is deliberately not created here: the window reports an error, but there is
    // no file whose text could be kept.
    std::ofstream(file) << *config::export_backup(with_token("neu"));
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    EXPECT_FALSE(f.w().config_error);
    ASSERT_TRUE(f.w().status_message);
    // Without a safety copy the sentence about the previous state is left out.
    EXPECT_EQ(f.w().status_message->text, "sicherung.toml geladen.");
    EXPECT_FALSE(fs::exists(f.dir / "config.vor-import-1700000000.toml"));
    EXPECT_EQ(count_apply(f.commands()), 1u);
}

// A faulty file that cannot be read cannot be kept: the backup is not loaded.
TEST(GeneralFrames, LoadingWhileTheFaultyFileCannotBeReadLoadsNothing) {
    PanelFixture f(Section::Allgemein, {}, "Fehler in der Config x: kaputt");
    // A folder under the file's name exists but fails on reading with EISDIR. That separates this
    // case from a missing file, where loading goes ahead.
    fs::create_directories(f.dir / "config.toml");  // there, but no file to read
    fs::path file = f.dir / "sicherung.toml";
    std::ofstream(file) << *config::export_backup(with_token("neu"));
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    // The error has to stay, since the faulty file is still in place and nothing was sent to
    // replace it.
    EXPECT_TRUE(f.w().config_error);
    ASSERT_TRUE(f.w().status_message);
    EXPECT_TRUE(f.w().status_message->error);
    EXPECT_EQ(f.w().status_message->text,
              "sicherung.toml nicht geladen, alles bleibt wie es war: " + (f.dir / "config.toml").string() +
                  " lässt sich nicht lesen: Is a directory");
    EXPECT_EQ(count_apply(f.commands()), 0u);
}

TEST(GeneralFrames, TheStartSwitchWritesAndRemovesTheFileReadBackEveryFrame) {
    PanelFixture f(Section::Allgemein);
    f.frame();
    EXPECT_FALSE(fs::exists(f.launch_agent.agent));
    f.click("autostart");
    // The file is written for the program's own path, and one click gives exactly one call.
    ASSERT_EQ(f.launch_agent.calls, (std::vector<std::string>{"write " + f.launch_agent.own->string()}));
    EXPECT_TRUE(fs::exists(f.launch_agent.agent));
    f.click("autostart");
    EXPECT_EQ(f.launch_agent.calls.back(), "remove");
    EXPECT_FALSE(fs::exists(f.launch_agent.agent));
    // A file written from outside shows at once: the next click turns it off.
    fs::create_directories(f.launch_agent.agent.parent_path());
    // The file names another program. The switch still counts as on because a file is there, so
    // the click removes it and does not rewrite it.
    std::ofstream(f.launch_agent.agent) << plist_for("/Volumes/Alt/vestrel");
    f.click("autostart");
    EXPECT_EQ(f.launch_agent.calls.back(), "remove");
    EXPECT_FALSE(f.w().autostart_error);
}

TEST(GeneralFrames, AStartSwitchFailureIsShownUntilTheNextFlip) {
    PanelFixture f(Section::Allgemein);
    f.launch_agent.write_error = "Ordner /x lässt sich nicht anlegen";
    f.click("autostart");
    // The shown text is the step that failed followed by the system's reason.
    EXPECT_EQ(f.w().autostart_error, "Ordner /x lässt sich nicht anlegen: Permission denied");
    // Lets the fake write again, so the second flip succeeds and takes the old error with it.
    f.launch_agent.write_error.reset();
    f.click("autostart");
    EXPECT_FALSE(f.w().autostart_error);
}

TEST(GeneralFrames, WithoutTheOwnPathTheSwitchIsDisabled) {
    PanelFixture f(Section::Allgemein);
    f.launch_agent.own.reset();
    f.click("autostart");
    // The click must not reach the launch agent at all, since there would be no path to write into
    // the file.
    EXPECT_TRUE(f.launch_agent.calls.empty());
}

TEST(GeneralFrames, RevealRunsAQuotedShellCommandInTheEngine) {
    PanelFixture f(Section::Allgemein);
    // The apostrophe makes the quoting matter: an unquoted path would give a different command.
    f.w().config_path = "/Users/o'hara/.config/vestrel/config.toml";
    f.frame();
    f.commands();
    f.click("reveal-config");
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    // Points into cmds, so the list must outlive every use of run.
    auto* run = std::get_if<engine::command::RunAction>(&cmds[0]);
    ASSERT_TRUE(run);
    // The action comes from the panel and not from a key or button, so no control is attached.
    EXPECT_FALSE(run->control);
    ASSERT_TRUE(run->action.get<config::action::Shell>());
    // The style is asked of the platform, so the test holds both where Finder is used and where
    // xdg-open is.
    EXPECT_EQ(run->action.get<config::action::Shell>()->cmd,
              reveal_command(f.w().config_path, platform_reveal_style()));
}

TEST(GeneralFrames, SaverRowsFollowTheSettings) {
    config::Config cfg;
    // Zero means never, so the rows that only matter for a running saver are left out.
    cfg.saver.after_minutes = 0;
    PanelFixture f(Section::Allgemein, cfg);
    f.frame();
    EXPECT_FALSE(f.has("saver-mode"));
    EXPECT_FALSE(f.has("saver-dim"));
    f.w().config.saver.after_minutes = 15;
    f.frame();
    EXPECT_TRUE(f.has("saver-dim"));
    // The dim row depends on the mode as well: with 15 minutes still set, Off alone hides it.
    f.w().config.saver.mode = config::SaverMode::Off;
    f.frame();
    EXPECT_FALSE(f.has("saver-dim"));
}

TEST(GeneralFrames, TheMessageLineAsksForARepaintUntilItsTimeIsUp) {
    PanelFixture f(Section::Allgemein);
    f.w().status_message = StatusMessage{"Gesichert: /x", false, f.fixture.now};
    // Eleven seconds is still within the visible time, so the line is drawn and must ask for
    // another frame; without one it would stay on screen until some input came.
    f.fixture.now += std::chrono::seconds(11);
    // Drops requests from earlier frames, so the list holds only what the next frame asks for.
    f.fixture.headless.host.repaint_after.clear();
    f.frame();
    EXPECT_EQ(f.fixture.headless.host.repaint_after, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
    // Now 12 seconds old: the message is no longer drawn, and asking for further repaints would
    // wake the window for nothing.
    f.fixture.now += std::chrono::seconds(1);
    f.fixture.headless.host.repaint_after.clear();
    f.frame();
    EXPECT_TRUE(f.fixture.headless.host.repaint_after.empty());
    EXPECT_TRUE(f.w().status_message);  // kept; only not shown
}

}  // namespace
}  // namespace vestrel::gui
