// Whole files written: in place (owner-only where they hold tokens, keeping
// the bits of a file they replace otherwise) and through a temporary file
// that is renamed over the target.
#include "core/file_write.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

TEST_F(Files, InPlaceANewFileGetsItsBitsUnderTheMaskAnOldOneKeepsItsOwn) {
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
}

// A symbolic link at the target is replaced, not followed: the file it
// points to keeps its bytes.
TEST_F(Files, ReplacingPutsANewFileInPlaceOfALink) {
    fs::path elsewhere = dir / "fremd.txt";
    std::ofstream(elsewhere) << "fremd";
    fs::path target = dir / "kopie.toml";
    fs::create_symlink(elsewhere, target);
    ASSERT_TRUE(replace_file(target, dir / "kopie.toml.tmp", "neu", NewFileMode{0600, true}).ok());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read(target), "neu");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read(elsewhere), "fremd");
    EXPECT_FALSE(fs::exists(dir / "kopie.toml.tmp"));
}

// A rename that fails leaves the target as it was and no temporary file.
TEST_F(Files, AFailedReplaceLeavesNothingBehind) {
    fs::path target = dir / "ordner";
    fs::create_directories(target / "inhalt");
    Status st = replace_file(target, dir / "ordner.tmp", "neu", NewFileMode{0600, true});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(target / "inhalt"));
    EXPECT_FALSE(fs::exists(dir / "ordner.tmp"));
}

}  // namespace
}  // namespace vestrel
