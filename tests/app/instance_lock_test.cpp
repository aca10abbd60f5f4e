/*
 * Exercises the single-instance lock from both sides: taking a free lock and recording this
 * process in the file, and reading the record of a holder that already has it. The busy cases
 * first take an flock on the same file through a descriptor of their own, then call
 * acquire_instance_lock. The clash cases need no file: lock_clash gets hand-built InstanceLock
 * values and a plain function in place of the real signal sender. Those functions note their
 * target in the shared `signalled`, which has to be reset before each call.
 */
#include "app/instance_lock.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>

namespace vestrel::app {
namespace {

using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

TEST(InstanceLockPath, FollowsHome) {
    {
        vestrel::testing::ScopedEnv home("HOME", "/Users/anna");
        EXPECT_EQ(instance_lock_path(), "/Users/anna/.config/vestrel/vestrel.lock");
    }
    // With a null HOME the path loses its leading folder and becomes relative to the working
    // directory.
    vestrel::testing::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(instance_lock_path(), ".config/vestrel/vestrel.lock");
}

TEST(InstanceLock, FirstStartCreatesFolderAndNamesItself) {
    TempDir dir;
    const auto path = dir.path() / "a" / "b" / "vestrel.lock";
    // Both rounds use the same path, so the second one finds folder and file in place and succeeds
    // only if the release in the first really gave up the lock.
    for (bool window : {true, false}) {
        auto lock = acquire_instance_lock(path, window);
        ASSERT_TRUE(lock.ok()) << fmt::format("{:#}", lock.error());
        EXPECT_FALSE(lock->locked_by_other);
        EXPECT_GE(lock->fd, 0);
        EXPECT_EQ(slurp(path), fmt::format("{} {}", ::getpid(), window ? "window" : "headless"));
        // An flock belongs to the open file description. Without close-on-exec, a program started
        // from here would inherit the descriptor and could keep the lock held after this process
        // has ended.
        EXPECT_TRUE(::fcntl(lock->fd, F_GETFD) & FD_CLOEXEC);
        release_instance_lock(*lock);
        EXPECT_EQ(lock->fd, -1);
    }
}

TEST(InstanceLock, LeftoverContentIsReplacedWhenTheLockIsFree) {
    TempDir dir;
    const auto path = dir.path() / "vestrel.lock";
    // Longer than the new record on purpose: the exact comparison below fails if the old tail
    // survives. The foreign pid has no say, as it is the flock and not the text that decides
    // whether the lock is free.
    write_file(path, "99999 window and a much longer tail than ours");
    auto lock = acquire_instance_lock(path, false);
    ASSERT_TRUE(lock.ok());
    EXPECT_FALSE(lock->locked_by_other);
    EXPECT_EQ(slurp(path), fmt::format("{} headless", ::getpid()));
    release_instance_lock(*lock);
}

// Another open file description holds the lock with the given content.
class BusyLock : public ::testing::Test {
protected:
    // Has to stay declared before `path`, whose initializer uses it.
    TempDir dir;
    std::filesystem::path path = dir.path() / "vestrel.lock";
    int holder = -1;

    // The content is in place before the lock is taken, as acquire_instance_lock would find it
    // with a running holder. flock conflicts between separate open file descriptions even inside
    // one process, so no second process is needed; fcntl record locks would not conflict here.
    void hold(std::string_view content) {
        write_file(path, content);
        holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor drops the flock. This body runs before `dir` is destroyed; -1 means
    // hold() was never called and there is nothing to close.
    ~BusyLock() override {
        if (holder >= 0) ::close(holder);
    }
};

// The pid and window flag expected from the content. The two are judged separately: "abc window"
// gives pid 0 but still counts as a window.
struct HolderCase {
    std::string content;
    int32_t pid;
    bool window;
};

// The quotes make leading blanks and the empty content visible in a failure message.
void PrintTo(const HolderCase& c, std::ostream* os) { *os << '"' << c.content << '"'; }

// WithParamInterface instead of TestWithParam, because BusyLock already brings the ::testing::Test
// base and a second one would be ambiguous.
class BusyLockContent : public BusyLock, public ::testing::WithParamInterface<HolderCase> {};

// The last check guards the holder's record: emptying the file before the lock is won would wipe
// the pid that later starts need to read.
TEST_P(BusyLockContent, ReportsTheHolderAndLeavesTheFileAlone) {
    hold(GetParam().content);
    auto lock = acquire_instance_lock(path, true);
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(lock->locked_by_other);
    EXPECT_EQ(lock->other_pid, GetParam().pid);
    EXPECT_EQ(lock->other_has_window, GetParam().window);
    EXPECT_EQ(lock->fd, -1);
    EXPECT_EQ(slurp(path), GetParam().content);
}

// 2147483647 is the largest int32_t; one more yields 0 instead of wrapping round, while the
// smallest value, -2147483648, is still accepted. The ideographic space U+3000 separates fields
// like a blank. "Window" fails on its capital but keeps pid 4711, whereas one invalid UTF-8 byte
// discards the whole record, the readable 4711 included.
INSTANTIATE_TEST_SUITE_P(InstanceLock, BusyLockContent,
                         ::testing::Values(HolderCase{"4711 window", 4711, true},
                                           HolderCase{"4711 headless", 4711, false},
                                           HolderCase{"  4711\n\twindow\n", 4711, true},
                                           HolderCase{"4711\u3000window", 4711, true},
                                           HolderCase{"abc window", 0, true}, HolderCase{"-5 window", -5, true},
                                           HolderCase{"+12 window", 12, true},
                                           HolderCase{"2147483647 window", 2147483647, true},
                                           HolderCase{"2147483648 window", 0, true},
                                           HolderCase{"-2147483648 headless", -2147483648, false},
                                           HolderCase{"- window", 0, true}, HolderCase{"4711 Window", 4711, false},
                                           HolderCase{"4711 window\xff", 0, false}, HolderCase{"", 0, false}));

TEST(InstanceLock, UnopenableFileIsAnError) {
    TempDir dir;
    const auto path = dir.path() / "vestrel.lock";
    std::filesystem::create_directory(path);  // a folder where the file belongs
    auto lock = acquire_instance_lock(path, false);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().outer(), fmt::format("{} lässt sich nicht öffnen", path.string()));
    // Two links: the context checked above and the system's cause beneath it.
    EXPECT_EQ(lock.error().chain.size(), 2u);
}

TEST(InstanceLock, FolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    // A regular file cannot have children, so creating "f/sub" fails before the lock file comes
    // into play, and the message names the folder.
    write_file(dir.path() / "f", "x");
    auto lock = acquire_instance_lock(dir.path() / "f" / "sub" / "vestrel.lock", false);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().outer(), fmt::format("Ordner {} lässt sich nicht anlegen", (dir.path() / "f" / "sub").string()));
}

// ---------------------------------------------------------------- clashes

int32_t signalled = 0;
// Both senders note the pid before answering, so a test can tell a signal that failed from one
// that was never tried.
bool signal_ok(int32_t pid) {
    signalled = pid;
    return true;
}
bool signal_fails(int32_t pid) {
    signalled = pid;
    return false;
}

// The defaults at the end describe a refusal without a signal; a case that omits them expects an
// error and an untouched `signalled`.
struct ClashCase {
    std::string name;
    LockMode mode;
    InstanceLock lock;
    bool (*sender)(int32_t);
    std::string text;       // error text, or the line of a window brought forward
    bool brought_forward = false;
    int32_t expect_signal = 0;  // 0: no signal sent
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class Clash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(Clash, ReactsByModeAndHolder) {
    const ClashCase& c = GetParam();
    signalled = 0;
    ClashOutcome out = lock_clash(c.lock, c.mode, c.sender);
    if (c.brought_forward) {
        ASSERT_TRUE(out.brought_to_front.has_value());
        EXPECT_EQ(*out.brought_to_front, c.text);
        // size() counts UTF-8 bytes: 57 characters, of which the ä takes two bytes and the dash
        // three, make 60, and one more is 61.
        EXPECT_EQ(out.brought_to_front->size() + 1, 61u);
        EXPECT_FALSE(out.error.has_value());
    } else {
        ASSERT_TRUE(out.error.has_value());
        EXPECT_EQ(out.error->full(), c.text);
    }
    EXPECT_EQ(signalled, c.expect_signal);
}

// The shape acquire_instance_lock returns for a held lock: no descriptor is owned, hence -1.
InstanceLock busy(int32_t pid, bool window) { return InstanceLock{true, window, pid, -1}; }

// A signal is expected only where Window mode meets a holder with a window and a positive pid.
// Pids 0 and -5 end in the "reagiert aber nicht" text without the sender being called, although
// signal_ok would have reported success. Run and Logo refuse whether or not the holder has a
// window.
INSTANTIATE_TEST_SUITE_P(
    InstanceLock, Clash,
    ::testing::Values(
        ClashCase{"WindowToWindow", LockMode::Window, busy(4711, true), signal_ok,
                  "vestrel läuft schon – das Fenster wird nach vorne geholt.", true, 4711},
        ClashCase{"WindowThatDoesNotAnswer", LockMode::Window, busy(4711, true), signal_fails,
                  "vestrel läuft schon (Prozess 4711), reagiert aber nicht", false, 4711},
        ClashCase{"WindowWithPidZeroGetsNoSignal", LockMode::Window, busy(0, true), signal_ok,
                  "vestrel läuft schon (Prozess 0), reagiert aber nicht"},
        ClashCase{"WindowWithNegativePidGetsNoSignal", LockMode::Window, busy(-5, true), signal_ok,
                  "vestrel läuft schon (Prozess -5), reagiert aber nicht"},
        ClashCase{"WindowToHeadless", LockMode::Window, busy(4711, false), signal_ok,
                  "vestrel läuft schon ohne Fenster (Prozess 4711) – beende das zuerst"},
        ClashCase{"RunToWindow", LockMode::Run, busy(12, true), signal_ok,
                  "vestrel läuft schon (Prozess 12) – zwei Instanzen würden sich um das Gerät streiten"},
        ClashCase{"RunToHeadless", LockMode::Run, busy(12, false), signal_ok,
                  "vestrel läuft schon (Prozess 12) – zwei Instanzen würden sich um das Gerät streiten"},
        ClashCase{"LogoToWindow", LockMode::Logo, busy(-1, true), signal_ok,
                  "vestrel läuft noch (Prozess -1) – beende es erst über das Menüleisten-Symbol"},
        ClashCase{"LogoToHeadless", LockMode::Logo, busy(12, false), signal_ok,
                  "vestrel läuft noch (Prozess 12) – beende es erst über das Menüleisten-Symbol"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return info.param.name; });

// To kill(), pid 0 means the caller's own process group and -1 every process it may signal. The
// real sender is called here, so it must refuse both before signalling, or the test run itself
// could be hit.
TEST(InstanceLock, BringToFrontNeverSignalsGroups) {
    EXPECT_FALSE(send_bring_to_front(0));
    EXPECT_FALSE(send_bring_to_front(-1));
}

}  // namespace
}  // namespace vestrel::app
