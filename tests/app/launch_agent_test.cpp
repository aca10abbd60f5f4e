#include "app/launch_agent.hpp"
#include "config/store.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

namespace vestrel::app {
namespace {

using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

TEST(LaunchAgent, PathFollowsHomeAndLabel) {
    vestrel::testing::ScopedEnv home("HOME", "/Users/anna");
    EXPECT_EQ(launch_agent_path(), "/Users/anna/Library/LaunchAgents/io.vestrel.app.plist");
    vestrel::testing::ScopedEnv none("HOME", nullptr);
    EXPECT_EQ(launch_agent_path(), "Library/LaunchAgents/io.vestrel.app.plist");
}

TEST(LaunchAgent, WholeFile) {
    EXPECT_EQ(launch_agent_plist("/Applications/Vestrel.app/Contents/MacOS/vestrel"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>io.vestrel.app</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/Applications/Vestrel.app/Contents/MacOS/vestrel</string>\n"
              "        <string>--hidden</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "    <key>ProcessType</key>\n"
              "    <string>Interactive</string>\n"
              "</dict>\n"
              "</plist>\n");
}

struct EscapeCase {
    std::string path;
    std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.path; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ExecutablePathInTheFile) {
    const std::string plist = launch_agent_plist(GetParam().path);
    EXPECT_NE(plist.find("        <string>" + GetParam().written + "</string>\n"), std::string::npos) << plist;
}

INSTANTIATE_TEST_SUITE_P(LaunchAgent, Escape,
                         ::testing::Values(EscapeCase{"/a&b/<c>/v", "/a&amp;b/&lt;c&gt;/v"},
                                           EscapeCase{"/x/&lt;/v", "/x/&amp;lt;/v"},
                                           EscapeCase{"/it's \"q\"/v", "/it's \"q\"/v"},
                                           EscapeCase{"/bad\xff/v", "/bad\xef\xbf\xbd/v"},
                                           EscapeCase{"/Programme/Überall/v", "/Programme/Überall/v"}));

TEST(LaunchAgent, WritesIntoAMissingFolderAndReplaces) {
    TempDir dir;
    const auto file = dir.path() / "Library" / "LaunchAgents" / "io.vestrel.app.plist";
    ASSERT_TRUE(write_launch_agent(file, "/old/vestrel").ok());
    ASSERT_TRUE(write_launch_agent(file, "/new/vestrel").ok());
    EXPECT_EQ(slurp(file), launch_agent_plist("/new/vestrel"));
}

TEST(LaunchAgent, RemoveIsFineWhenItWasNeverThere) {
    TempDir dir;
    const auto file = dir.path() / "LaunchAgents" / "io.vestrel.app.plist";
    EXPECT_TRUE(remove_launch_agent(file).ok());
    ASSERT_TRUE(write_launch_agent(file, "/v").ok());
    EXPECT_TRUE(remove_launch_agent(file).ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
}

TEST(LaunchAgent, FailuresCarryTheirContextAndCause) {
    TempDir dir;
    // A folder where the file belongs: writing and removing fail.
    const auto file = dir.path() / "io.vestrel.app.plist";
    std::filesystem::create_directories(file / "inside");
    auto w = write_launch_agent(file, "/v");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().outer(), fmt::format("{} lässt sich nicht schreiben", file.string()));
    EXPECT_EQ(w.error().chain.size(), 2u);
    auto r = remove_launch_agent(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outer(), fmt::format("{} lässt sich nicht entfernen", file.string()));
    EXPECT_EQ(r.error().chain.size(), 2u);
    // A file where the folder belongs.
    write_file(dir.path() / "plain", "x");
    auto f = write_launch_agent(dir.path() / "plain" / "LaunchAgents" / "a.plist", "/v");
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().outer(),
              fmt::format("Ordner {} lässt sich nicht anlegen", (dir.path() / "plain" / "LaunchAgents").string()));
}

// As an ordinary user also where the tests run as the superuser, who writes
// into every folder.
TEST(LaunchAgent, ReadOnlyFolder) {
    TempDir dir;
    const auto folder = dir.path() / "LaunchAgents";
    std::filesystem::create_directories(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    const auto outcome = vestrel::testing::in_child(
        [&] {
            auto w = write_launch_agent(folder / "a.plist", "/v");
            return w.ok() ? std::string("geschrieben") : w.error().full();
        },
        vestrel::testing::ChildUser::Ordinary);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text, fmt::format("{} lässt sich nicht schreiben: {}", (folder / "a.plist").string(),
                                        config::system_error_text(EACCES)));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.plist"));
}

TEST(LaunchAgent, CurrentExecutableIsThisTest) {
    auto exe = current_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "app_tests");
}

}  // namespace
}  // namespace vestrel::app
