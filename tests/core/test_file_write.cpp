// Whole files written: through a temporary file that takes the target's
// place only once it is whole (owner-only where they hold tokens, keeping the
// bits of a file they replace otherwise), new files that never replace
// anything, and two files exchanged in one step.
#include "core/file_write.hpp"

#include "file_size_limit.hpp"
#include "folder_names.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {
namespace {

namespace fs = std::filesystem;

struct Files : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vestrel-write-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(Files, PrivateFilesAreOwnerOnlyAlsoWhenTheyExisted) {
    fs::path fresh = dir / "neu.toml";
    ASSERT_TRUE(write_private_file(fresh, "token = \"geheim\"\n").ok());
    EXPECT_EQ(read(fresh), "token = \"geheim\"\n");
    EXPECT_EQ(mode_of(fresh), 0600u);
    fs::path old = dir / "alt.toml";
    std::ofstream(old) << "a much longer older text that must go away completely";
    fs::permissions(old, fs::perms(0644));
    ASSERT_TRUE(write_private_file(old, "kurz").ok());
    EXPECT_EQ(read(old), "kurz");
    EXPECT_EQ(mode_of(old), 0600u);
    Status st = write_private_file(dir / "gibt-es-nicht" / "x.toml", "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(fmt::format("{:#}", st.error()), "No such file or directory");
}

TEST_F(Files, ANewFileGetsItsBitsUnderTheMaskAnOldOneKeepsItsOwn) {
    const mode_t old_mask = ::umask(022);
    fs::path fresh = dir / "neu.plist";
    Status st = write_file(fresh, "eins", 0666);
    fs::path old = dir / "alt.toml";
    std::ofstream(old) << "ein längerer alter Text";
    fs::permissions(old, fs::perms(0640));
    Status again = write_file(old, "zwei", 0600);
    ::umask(old_mask);
    ASSERT_TRUE(st.ok()) << st.error().full();
    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(read(fresh), "eins");
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(read(old), "zwei");
    EXPECT_EQ(mode_of(old), 0640u);
    EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"alt.toml", "neu.plist"})) << "no temporary file stays";
}

// A write that fails has not touched the file it was to replace, and leaves
// nothing behind: part way, as the disk is full for the process, or at once,
// as the file (or the one at a link's end) is read-only though its folder
// would let a new file take its place; as an open for writing refuses such a
// file, also where root could write it.
TEST_F(Files, AWriteThatFailsLeavesTheOldFileWhole) {
    struct Writer {
        const char* name;
        std::function<Status(const fs::path&, std::string_view)> write;
    };
    const Writer writers[] = {
        {"write_file", [](const fs::path& p, std::string_view b) { return write_file(p, b, 0666); }},
        {"write_private_file", [](const fs::path& p, std::string_view b) { return write_private_file(p, b); }},
    };
    struct Cause {
        const char* name;
        mode_t bits;
        std::optional<rlim_t> size_limit;
        bool through_link;
        int err;
    };
    const Cause causes[] = {
        {"the disk is full", 0640, 4096, false, EFBIG},
        {"the file is read-only", 0444, std::nullopt, false, EACCES},
        {"the file at the link's end is read-only", 0444, std::nullopt, true, EACCES},
    };
    for (const Writer& w : writers) {
        for (const Cause& c : causes) {
            SCOPED_TRACE(fmt::format("{}, {}", w.name, c.name));
            const fs::path old = dir / "sicherung.toml";
            const std::string before = "# die Sicherung von gestern\nbrightness = 40\n";
            std::ofstream(old) << before;
            fs::permissions(old, fs::perms(c.bits));
            std::vector<std::string> want = {"sicherung.toml"};
            if (c.through_link) {
                fs::create_symlink("sicherung.toml", dir / "verweis.toml");
                want.push_back("verweis.toml");
            }
            Status st;
            {
                std::optional<test::FileSizeLimit> full;
                if (c.size_limit) full.emplace(*c.size_limit);
                st = w.write(c.through_link ? dir / "verweis.toml" : old, std::string(64 * 1024, '#'));
            }
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().full(), system_error_text(c.err));
            EXPECT_EQ(read(old), before);
            EXPECT_EQ(mode_of(old), c.bits);
            EXPECT_EQ(test::names_in(dir), want);
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
    }
}

// A symbolic link stays: the file at its end gets the new text and keeps its
// bits; nothing else beside it is touched, not even a file named like a
// temporary one.
TEST_F(Files, AWriteThroughALinkReplacesTheFileAtItsEnd) {
    fs::create_directories(dir / "dotfiles");
    const fs::path end = dir / "dotfiles" / "seite.toml";
    std::ofstream(end) << "alt";
    fs::permissions(end, fs::perms(0604));
    std::ofstream(dir / "dotfiles" / "seite.toml.tmp") << "meins";
    const fs::path link = dir / "seite.toml";
    fs::create_symlink("dotfiles/seite.toml", link);
    ASSERT_TRUE(write_file(link, "neu", 0600).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(end), "neu");
    EXPECT_EQ(mode_of(end), 0604u);
    EXPECT_EQ(read(dir / "dotfiles" / "seite.toml.tmp"), "meins");
    EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"dotfiles", "seite.toml"}));
}

// What stands at the target and is no file stays as it was, and no
// temporary file is left.
TEST_F(Files, AFailedReplaceLeavesNothingBehind) {
    fs::path target = dir / "ordner";
    fs::create_directories(target / "inhalt");
    Status st = write_private_file(target, "neu");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), system_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(target / "inhalt"));
    EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"ordner"}));
}

// A new file is written only where nothing stands, not even a dangling
// link; what stands there keeps its bytes.
TEST_F(Files, ANewFileNeverReplacesAnything) {
    const fs::path fresh = dir / "kopie.toml";
    auto made = write_new_file(fresh, "eins", NewFileMode{0600, true});
    ASSERT_TRUE(made.ok()) << made.error().full();
    EXPECT_TRUE(*made);
    EXPECT_EQ(read(fresh), "eins");
    EXPECT_EQ(mode_of(fresh), 0600u);

    auto again = write_new_file(fresh, "zwei", NewFileMode{0600, true});
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(read(fresh), "eins");

    const fs::path dangling = dir / "verweis.toml";
    fs::create_symlink(dir / "nirgends.toml", dangling);
    auto through = write_new_file(dangling, "drei", NewFileMode{0600, true});
    ASSERT_TRUE(through.ok());
    EXPECT_FALSE(*through);
    EXPECT_FALSE(fs::exists(dir / "nirgends.toml"));

    // A write that fails removes what it created.
    Result<bool> full = false;
    {
        test::FileSizeLimit limit(1024);
        full = write_new_file(dir / "gross.toml", std::string(8192, '#'), NewFileMode{0600, true});
    }
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().full(), system_error_text(EFBIG));
    EXPECT_FALSE(fs::exists(dir / "gross.toml"));
}

TEST_F(Files, TwoFilesChangePlacesInOneStep) {
    const fs::path a = dir / "a.toml";
    const fs::path b = dir / "b.toml";
    std::ofstream(a) << "von a";
    std::ofstream(b) << "von b";
    auto swapped = exchange_files(a, b);
    ASSERT_TRUE(swapped.ok()) << swapped.error().full();
    ASSERT_TRUE(*swapped) << "the test folder's file system has an exchange";
    EXPECT_EQ(read(a), "von b");
    EXPECT_EQ(read(b), "von a");

    // Nothing to exchange with: nothing changes, and the caller renames.
    auto alone = exchange_files(a, dir / "fehlt.toml");
    ASSERT_TRUE(alone.ok()) << alone.error().full();
    EXPECT_FALSE(*alone);
    EXPECT_EQ(read(a), "von b");
    EXPECT_FALSE(fs::exists(dir / "fehlt.toml"));
}

}  // namespace
}  // namespace vestrel
