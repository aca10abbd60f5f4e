// Starting programs: argument lists without a shell, captured output, exit
// codes and their error texts, a program that writes a lot, a missing one.
#include "system/process.hpp"

#include "script_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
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

// The descriptors a child finds open: only its standard streams and what the
// test process itself passes on (none of the pipes made for other children).
TEST_F(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
    std::set<int> inheritable = {0, 1, 2};
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(fd);
    }
    // ls runs as a child of the shell, so it lists the shell's descriptors.
    auto r = run_process("/bin/sh", {"-c", "ls /proc/$$/fd; true"});
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::istringstream lines(*r);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(inheritable.contains(std::stoi(line))) << "descriptor " << line << " leaked";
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

}  // namespace
}  // namespace vestrel::system
