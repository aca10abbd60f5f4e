// Starting programs: argument lists without a shell, captured output, exit
// codes and their error texts, a program that writes a lot, a missing one.
#include "system/process.hpp"

#include "core/exec_lock.hpp"

#include "script_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vestrel::system {
namespace {

using vestrel::testing::ScriptDir;

class ProcessTest : public ::testing::Test {
protected:
    ScriptDir dir;
};

TEST_F(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
    const auto prog = dir.recorder("prog", "echo done");
    const std::vector<std::string> args = {"a b", "$HOME", "`id`", "x;y", "\"q\"", "'s'", "*", ""};
    auto r = run_process(prog, args);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "done");
    EXPECT_EQ(dir.args_of("prog"), args);
}

TEST_F(ProcessTest, OutputIsDecodedLossilyAndTrimmed) {
    const auto prog = dir.script("prog", "printf '  \\n\\tGer\\344t \\342\\200\\203\\n\\n'");
    auto r = run_process(prog, {});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Ger\uFFFDt");
}

TEST_F(ProcessTest, StandardErrorOfASuccessIsNotTheResult) {
    const auto prog = dir.script("prog", "echo out; echo err >&2");
    EXPECT_EQ(*run_process(prog, {}), "out");
}

struct FailureCase {
    const char* name;
    const char* body;
    const char* error;  // "{}" stands for the program path
};

TEST_F(ProcessTest, FailuresGiveTrimmedStandardErrorElseAGenericText) {
    const FailureCase cases[] = {
        {"stderr", "echo out; printf '  kaputt\\n' >&2; exit 3", "kaputt"},
        {"silent", "echo nur stdout; exit 1", "{} meldet einen Fehler"},
        {"blank", "printf ' \\n ' >&2; exit 1", "{} meldet einen Fehler"},
        {"signal", "kill -9 $$", "{} meldet einen Fehler"},
        {"signalWithText", "echo weg >&2; kill -TERM $$", "weg"},
    };
    for (const auto& c : cases) {
        const auto prog = dir.script(c.name, c.body);
        auto r = run_process(prog, {});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().full(), fmt::format(fmt::runtime(c.error), prog)) << c.name;
    }
}

// While a device node is being opened (not yet close-on-exec) no program
// starts; the start waits for the open to finish.
TEST(ProcessStart, WaitsWhileADeviceIsBeingOpened) {
    std::unique_lock opening(exec_lock());
    auto started = std::async(std::launch::async, [] { return run_process("/bin/sh", {"-c", "echo up"}); });
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    opening.unlock();
    auto out = started.get();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "up");
}

TEST_F(ProcessTest, AProgramThatCannotStart) {
    const auto missing = dir.file("fehlt");
    auto r = run_process(missing, {"x"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain, (std::vector<std::string>{missing + " ließ sich nicht starten",
                                                         "No such file or directory"}));

    dir.write("nicht-ausfuehrbar", "#!/bin/sh\necho hi\n");
    auto denied = run_process(dir.file("nicht-ausfuehrbar"), {});
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().outer(), dir.file("nicht-ausfuehrbar") + " ließ sich nicht starten");
    EXPECT_EQ(denied.error().root_cause(), "Permission denied");

    auto detached = spawn_detached(missing, {});
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().full(), missing + " ließ sich nicht starten: No such file or directory");
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // 1 MiB on standard error first, then 1 MiB on standard output: a reader
    // that waited on one stream only would hang on the other's full pipe.
    const auto prog = dir.script("prog",
                                 "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                 "head -c 1048576 /dev/zero | tr '\\0' o\n");
    auto r = run_process(prog, {});
    ASSERT_TRUE(r.ok()) << r.error().full().substr(0, 200);
    EXPECT_EQ(r->size(), 1048576u);
    EXPECT_EQ(r->find_first_not_of('o'), std::string::npos);

    const auto failing = dir.script("failing",
                                    "head -c 1048576 /dev/zero | tr '\\0' o\n"
                                    "head -c 1048576 /dev/zero | tr '\\0' e >&2\nexit 1");
    auto f = run_process(failing, {});
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().full().size(), 1048576u);
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
    const auto prog = dir.script("prog", "cat; echo ende");
    EXPECT_EQ(*run_process(prog, {}), "ende");

    const auto detached = dir.script("detached", "cat > \"$DIR/in\"; touch \"$DIR/done\"");
    ASSERT_TRUE(spawn_detached(detached, {}).ok());
    ASSERT_TRUE(dir.wait_for("done"));
    EXPECT_EQ(dir.read("in"), "");
}

// The descriptors of ours a child may find open: its standard streams and
// what the test process itself passes on (none of the pipes made for other
// children).
std::set<int> inheritable_descriptors() {
    std::set<int> fds = {0, 1, 2};
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
    }
    return fds;
}

// The list printed by the descriptor lister, as numbers.
std::set<int> descriptor_list(const std::string& text) {
    std::set<int> fds;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) fds.insert(std::stoi(line));
    return fds;
}

void expect_only_inheritable(const std::set<int>& seen, const std::set<int>& inheritable) {
    for (int fd : {0, 1, 2}) EXPECT_TRUE(seen.contains(fd)) << "standard stream " << fd << " missing";
    for (int fd : seen) EXPECT_TRUE(inheritable.contains(fd)) << "descriptor " << fd << " leaked";
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
    const auto inheritable = inheritable_descriptors();
    auto r = run_process(VESTREL_LIST_DESCRIPTORS, {});
    ASSERT_TRUE(r.ok()) << r.error().full();
    expect_only_inheritable(descriptor_list(*r), inheritable);

    ASSERT_TRUE(spawn_detached(VESTREL_LIST_DESCRIPTORS, {dir.file("detached")}).ok());
    ASSERT_TRUE(dir.wait_for("detached"));
    expect_only_inheritable(descriptor_list(dir.read("detached")), inheritable);
}

// Children started at the same time from several threads: none finds the
// pipes made for another.
TEST_F(ProcessTest, ConcurrentStartsShareNoPipes) {
    const auto inheritable = inheritable_descriptors();
    std::vector<std::set<int>> seen(4 * 8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&seen, t] {
            for (size_t i = 0; i < 8; ++i) {
                auto r = run_process(VESTREL_LIST_DESCRIPTORS, {});
                if (r.ok()) seen[t * 8 + i] = descriptor_list(*r);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& s : seen) expect_only_inheritable(s, inheritable);
}

// A program that leaves something running in the background which keeps its
// output open: the caller gets the program's result when the program ends.
// The background part waits for the test's "go" (at most a few seconds) and
// then leaves "late"; a caller that waited for the pipes would see "late".
TEST_F(ProcessTest, ReturnsWhenTheProgramEndsNotWhenItsPipesClose) {
    const std::string holder =
        "( i=0; while [ ! -e \"$DIR/go\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done;"
        " touch \"$DIR/late\" ) &\n";
    struct Case {
        const char* name;
        const char* body;
        bool ok;
        size_t size;  // of the result, or of the error text
    };
    const Case cases[] = {
        {"short", "echo hi", true, 2},
        // More than a pipe holds: read while the program runs, the rest after.
        {"long", "head -c 200000 /dev/zero | tr '\\0' o", true, 200000},
        {"failing", "echo out; head -c 100000 /dev/zero | tr '\\0' e >&2; exit 3", false, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("go"));
        std::filesystem::remove(dir.file("late"));
        auto r = run_process(dir.script(c.name, holder + c.body), {});
        EXPECT_FALSE(dir.exists("late")) << "waited for the background part";
        dir.write("go", "");
        ASSERT_TRUE(dir.wait_for("late"));
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().full()).substr(0, 200);
        EXPECT_EQ(r.ok() ? r->size() : r.error().full().size(), c.size);
    }
}

TEST_F(ProcessTest, DetachedStartReturnsBeforeTheProgramEnds) {
    const auto prog = dir.recorder("prog", "while [ ! -e \"$DIR/go\" ]; do sleep 0.01; done; touch \"$DIR/done\"");
    ASSERT_TRUE(spawn_detached(prog, {"eins", "zwei drei"}).ok());
    EXPECT_FALSE(dir.exists("done")) << "the program waits for us, so we did not wait for it";
    dir.write("go", "");
    ASSERT_TRUE(dir.wait_for("done"));
    EXPECT_EQ(dir.args_of("prog"), (std::vector<std::string>{"eins", "zwei drei"}));
}

TEST_F(ProcessTest, ExitCodeOnly) {
    const auto prog = dir.recorder("prog", "echo sollte nicht stören; exit \"$1\"");
    EXPECT_EQ(run_for_exit_code(prog, {"0"}), 0);
    EXPECT_EQ(run_for_exit_code(prog, {"3"}), 3);
    EXPECT_EQ(run_for_exit_code(dir.file("fehlt"), {}), std::nullopt);
    EXPECT_EQ(run_for_exit_code(dir.script("killed", "kill -9 $$"), {}), std::nullopt);
}

// The child runs in our environment with the changes: a set name replaces
// ours (also one we do not have), a removed one is gone, the rest is ours.
TEST_F(ProcessTest, TheChildsEnvironmentIsOursWithTheChanges) {
    setenv("VESTREL_T_KEEP", "bleibt", 1);
    setenv("VESTREL_T_SET", "alt", 1);
    setenv("VESTREL_T_GONE", "weg", 1);
    unsetenv("VESTREL_T_NEW");
    const auto prog = dir.script("env", "env | grep '^VESTREL_T_' | LC_ALL=C sort");
    auto r = run_to_end(prog, {},
                        {{"VESTREL_T_SET", "neu=1"}, {"VESTREL_T_GONE", std::nullopt}, {"VESTREL_T_NEW", "Küche"}});
    unsetenv("VESTREL_T_KEEP");
    unsetenv("VESTREL_T_SET");
    unsetenv("VESTREL_T_GONE");
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->out, "VESTREL_T_KEEP=bleibt\nVESTREL_T_NEW=Küche\nVESTREL_T_SET=neu=1\n");
}

// Its output and exit code come as they were, bytes that are no UTF-8 and
// white space included.
TEST_F(ProcessTest, RunToEndKeepsTheOutputAndTheExitCode) {
    const auto prog = dir.script("prog", "printf ' /tmp/K\\344se \\n'; printf 'kaputt\\n' >&2; exit \"$1\"");
    auto r = run_to_end(prog, {"5"});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->out, " /tmp/K\xE4se \n");
    EXPECT_EQ(r->err, "kaputt\n");
    EXPECT_EQ(r->exit_code, 5);
    auto killed = run_to_end(dir.script("killed", "kill -9 $$"), {});
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->exit_code, std::nullopt);
    EXPECT_FALSE(run_to_end(dir.file("fehlt"), {}).ok());
}

}  // namespace
}  // namespace vestrel::system
