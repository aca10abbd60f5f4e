/*
 * Checks the property list for start at login in both directions: the text produced for a program
 * path, and the path read back from such text. The text functions are compared against literal
 * strings first; writing, reading and removing then work on real files in temporary folders.
 * Writing escapes the path and reading undoes it, so the round trip holds only while both sides
 * agree on the same entities. The failure cases compare the German messages, and some also look at
 * what is left on disk.
 */
#include "app/launch_agent.hpp"
#include "config/store.hpp"

#include "app_test_util.hpp"
#include "file_size_limit.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <ostream>

namespace vestrel::app {
namespace {

using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

// A property list as other tools may write it, the program's text put in as
// it stands (escaped or not).
std::string plist_for(std::string_view program) {
    // Laid out differently from launch_agent_plist, without indentation and with key and string
    // sharing a line, so the reader cannot rely on our own spacing. The Label string comes first,
    // which catches a reader that takes the first string in the file.
    return std::string(
               "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>Label</key><string>io.vestrel.app</string>\n"
               "<key>ProgramArguments</key>\n<array>\n<string>") +
           std::string(program) + "</string>\n<string>--hidden</string>\n</array>\n</dict></plist>\n";
}

TEST(LaunchAgent, PathFollowsHomeAndLabel) {
    vestrel::testing::ScopedEnv home("HOME", "/Users/anna");
    EXPECT_EQ(launch_agent_path(), "/Users/anna/Library/LaunchAgents/io.vestrel.app.plist");
    vestrel::testing::ScopedEnv none("HOME", nullptr);
    // Without HOME the path is relative, just as for the instance lock.
    EXPECT_EQ(launch_agent_path(), "Library/LaunchAgents/io.vestrel.app.plist");
}

TEST(LaunchAgent, WholeFile) {
    // Compared as a whole, white space included, so any change to the template has to be repeated
    // here. launchd takes the first string of ProgramArguments as the program and passes on the
    // rest, so "--hidden" must follow the path. RunAtLoad is what starts the agent at login.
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

// `path` is the plain path handed in, `written` the text expected between the string tags.
struct EscapeCase {
    std::string path;
    std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.path; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ExecutablePathInTheFile) {
    const std::string plist = launch_agent_plist(GetParam().path);
    // The indentation and both tags are part of the search, so only a complete element matches,
    // not a path that merely contains the expected text.
    EXPECT_NE(plist.find("        <string>" + GetParam().written + "</string>\n"), std::string::npos) << plist;
}

// An ampersand is escaped even where it already looks like an entity: "&lt;" in a path becomes
// "&amp;lt;" and so reads back unchanged. Quotes need no escaping in element text. The byte ff is
// not valid UTF-8 and turns into U+FFFD (ef bf bd), so such a path does not survive the round
// trip; the umlaut is valid and stays.
INSTANTIATE_TEST_SUITE_P(LaunchAgent, Escape,
                         ::testing::Values(EscapeCase{"/a&b/<c>/v", "/a&amp;b/&lt;c&gt;/v"},
                                           EscapeCase{"/x/&lt;/v", "/x/&amp;lt;/v"},
                                           EscapeCase{"/it's \"q\"/v", "/it's \"q\"/v"},
                                           EscapeCase{"/bad\xff/v", "/bad\xef\xbf\xbd/v"},
                                           EscapeCase{"/Programme/Überall/v", "/Programme/Überall/v"}));

TEST(LaunchAgent, ReadBackTable) {
    struct Case {
        std::string text;
        // Empty text and nullopt are different answers: an empty string element is a program named
        // "", while a missing key, an array without strings or an unclosed string means none was
        // found.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {plist_for("/Applications/vestrel.app/Contents/MacOS/vestrel"),
         "/Applications/vestrel.app/Contents/MacOS/vestrel"},
        {plist_for("/Users/a&amp;b/&lt;x&gt;/vestrel"), "/Users/a&b/<x>/vestrel"},
        // "&amp;lt;" is an escaped "&lt;": "&amp;" is undone last, so it stays "&lt;".
        {plist_for("/x/&amp;lt;"), "/x/&lt;"},
        {plist_for(""), ""},
        {"<key>ProgramArguments</key><array></array>", std::nullopt},
        {"<key>ProgramArguments</key><string>/no/end", std::nullopt},
        {"<key>Label</key><string>io.vestrel.app</string>", std::nullopt},  // the key is missing
        {"", std::nullopt},
        // Only the first string after the key counts.
        {"<string>/before</string><key>ProgramArguments</key><string>/a</string><string>/b</string>", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_agent_program(c.text), c.want) << c.text;
}

TEST(LaunchAgent, UnescapeOrder) {
    EXPECT_EQ(unescape_xml("&lt;&gt;&amp;"), "<>&");
    // Undoing "&amp;" first would produce "&gt;" and then turn that into ">", which was never in
    // the path.
    EXPECT_EQ(unescape_xml("&amp;gt;"), "&gt;");
    // Quotes are written as they stand, so this entity has no counterpart on the writing side and
    // passes through.
    EXPECT_EQ(unescape_xml("&quot;"), "&quot;");
}

// What the window shows as the registered program: the file written here
// reads back as the program it starts; a missing file or a folder in its
// place as none.
TEST(LaunchAgent, ReadBackOfTheWrittenFile) {
    TempDir tmp;
    const std::filesystem::path agent = tmp.path() / "LaunchAgents" / "io.vestrel.app.plist";
    EXPECT_EQ(read_launch_agent_program(agent), std::nullopt);
    // The path holds all three characters that get escaped, so reading it back unchanged covers
    // both directions at once.
    ASSERT_TRUE(write_launch_agent(agent, "/Volumes/A & <B>/vestrel").ok());
    EXPECT_EQ(read_launch_agent_program(agent), "/Volumes/A & <B>/vestrel");
    // The file has to go first: create_directories cannot make a folder where a regular file has
    // the name.
    std::filesystem::remove(agent);
    std::filesystem::create_directories(agent);
    EXPECT_EQ(read_launch_agent_program(agent), std::nullopt);
}

TEST(LaunchAgent, WritesIntoAMissingFolderAndReplaces) {
    TempDir dir;
    const auto file = dir.path() / "Library" / "LaunchAgents" / "io.vestrel.app.plist";
    // The first call has to create both Library and LaunchAgents; the second finds them, along
    // with a file to replace.
    ASSERT_TRUE(write_launch_agent(file, "/old/vestrel").ok());
    ASSERT_TRUE(write_launch_agent(file, "/new/vestrel").ok());
    EXPECT_EQ(slurp(file), launch_agent_plist("/new/vestrel"));
}

// A write that fails part way (the disk full, a quota) leaves the file that
// was there whole: start at login keeps starting the program it started.
TEST(LaunchAgent, AFailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    const auto file = dir.path() / "LaunchAgents" / "io.vestrel.app.plist";
    ASSERT_TRUE(write_launch_agent(file, "/old/vestrel").ok());
    // Declared outside the block so that the result outlives the size limit, whose scope covers
    // just the one write.
    Status st;
    {
        // The document is several hundred bytes long, so with 64 a write can begin but not finish,
        // and the system reports EFBIG.
        const vestrel::test::FileSizeLimit full(64);
        st = write_launch_agent(file, "/new/vestrel");
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), fmt::format("{} lässt sich nicht schreiben: {}", file.string(),
                                             config::system_error_text(EFBIG)));
    EXPECT_EQ(slurp(file), launch_agent_plist("/old/vestrel"));
    EXPECT_EQ(read_launch_agent_program(file), "/old/vestrel");
    // The earlier file is the only entry in the folder, so the failed attempt must not leave a
    // partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(LaunchAgent, RemoveIsFineWhenItWasNeverThere) {
    TempDir dir;
    const auto file = dir.path() / "LaunchAgents" / "io.vestrel.app.plist";
    // Not even the folder exists yet, and that counts as success too.
    EXPECT_TRUE(remove_launch_agent(file).ok());
    ASSERT_TRUE(write_launch_agent(file, "/v").ok());
    EXPECT_TRUE(remove_launch_agent(file).ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Only the file is removed. The folder stays, since agents of other programs live in
    // LaunchAgents as well.
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
}

TEST(LaunchAgent, FailuresCarryTheirContextAndCause) {
    TempDir dir;
    // A folder where the file belongs: writing and removing fail.
    const auto file = dir.path() / "io.vestrel.app.plist";
    // The entry inside matters: an empty folder could be deleted by an ordinary remove call, and
    // the removal below would then succeed.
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
    // Creating the folder comes before the file, so the error names the folder and not a.plist.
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
    // Of the modes set next, 0755 lets another user pass through the temporary folder, and 0555
    // allows entering and listing LaunchAgents but not creating anything in it.
    std::filesystem::create_directories(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    const auto outcome = vestrel::testing::in_child(
        [&] {
            // The result travels back as text and is judged by the parent. An unexpected success
            // returns a word of its own, so it shows up in the comparison below.
            auto w = write_launch_agent(folder / "a.plist", "/v");
            return w.ok() ? std::string("geschrieben") : w.error().full();
        },
        vestrel::testing::ChildUser::Ordinary);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    // The cause names the write-protected folder, which is what the user has to change, since
    // a.plist itself does not exist.
    EXPECT_EQ(outcome.text, fmt::format("{} lässt sich nicht schreiben: der Ordner {} ist schreibgeschützt",
                                        (folder / "a.plist").string(), folder.string()));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.plist"));
}

TEST(LaunchAgent, CurrentExecutableIsThisTest) {
    auto exe = current_executable();
    ASSERT_TRUE(exe.has_value());
    // Tied to the name of the test binary: renaming that target means changing this line.
    EXPECT_EQ(exe->filename(), "app_tests");
}

}  // namespace
}  // namespace vestrel::app
