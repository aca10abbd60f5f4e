// Whole files written: through a temporary file (named by one rule, removed
// when it cannot be written whole) that takes the target's place only once
// it is whole (owner-only where they hold tokens, keeping the
// bits of a file they replace otherwise), new files that never replace
// anything, and two files exchanged in one step.
#include "core/file_write.hpp"

#include "core/file_stamp.hpp"

#include "child_work.hpp"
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

// Every temporary file is named ".{name}.tmp-{pid}-{n}" beside its target,
// under a name nothing stands under: a file, a link to a file or a link to
// nowhere under the next names is neither written nor followed nor removed.
TEST_F(Files, ATemporaryFileTakesANameNothingStandsUnder) {
    const fs::path target = dir / "config.toml";
    auto first = write_temp_file(target, "eins", NewFileMode{0600, true});
    ASSERT_TRUE(first.ok()) << first.error().full();
    const std::string prefix = ".config.toml.tmp-" + std::to_string(::getpid()) + "-";
    const std::string name = first->path.filename().string();
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_EQ(first->path.parent_path(), dir);
    EXPECT_EQ(read(first->path), "eins");
    EXPECT_EQ(mode_of(first->path), 0600u);
    EXPECT_EQ(file_stamp(first->path)->end, first->written);
    const unsigned long n = std::stoul(name.substr(prefix.size()));
    const auto next = [&](unsigned long k) { return dir / (prefix + std::to_string(n + k)); };

    std::ofstream(next(1)) << "fremd";
    std::ofstream(dir / "ziel.txt") << "ziel";
    fs::create_symlink(dir / "ziel.txt", next(2));
    fs::create_symlink(dir / "nirgends.txt", next(3));
    auto second = write_temp_file(target, "zwei", NewFileMode{0644, false});
    ASSERT_TRUE(second.ok()) << second.error().full();
    EXPECT_EQ(second->path, next(4));
    EXPECT_EQ(read(second->path), "zwei");
    EXPECT_EQ(read(next(1)), "fremd");
    EXPECT_EQ(read(dir / "ziel.txt"), "ziel");
    EXPECT_TRUE(fs::is_symlink(next(2)));
    EXPECT_TRUE(fs::is_symlink(next(3)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nirgends.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// A temporary file that cannot be written whole (the disk is full for the
// process) is removed: nothing is left in the folder.
TEST_F(Files, ATemporaryFileThatCannotBeWrittenWhollyIsRemoved) {
    Result<TempFile> full = Error::msg("nicht versucht");
    {
        test::FileSizeLimit limit(1024);
        full = write_temp_file(dir / "config.toml", std::string(8192, '#'), NewFileMode{0600, true});
    }
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().full(), system_error_text(EFBIG));
    EXPECT_TRUE(test::names_in(dir).empty());
}

// A folder where the user may not create a file is named, and why, in
// words: by every writer, and nothing is left in it.
TEST_F(Files, AFolderThatRefusesNewFilesIsNamed) {
    const fs::path locked = dir / "gesperrt";
    fs::create_directories(locked);
    std::ofstream(locked / "alt.toml") << "alt";
    // The file itself may be written by anyone: only the folder refuses.
    ASSERT_EQ(::chmod((locked / "alt.toml").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const auto outcome = testing::in_child(
        [&] {
            std::string texts;
            const auto add = [&](const Status& st) { texts += (st.ok() ? std::string("geschrieben") : st.error().full()) + "\n"; };
            add(write_file(locked / "neu.toml", "neu", 0666));
            add(write_file(locked / "alt.toml", "neu", 0666));
            add(write_private_file(locked / "neu.toml", "neu"));
            auto temp = write_temp_file(locked / "alt.toml", "neu", NewFileMode{0600, true});
            add(temp ? Status{} : Status{temp.error()});
            return texts;
        },
        testing::ChildUser::Ordinary);
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    const std::string refused = "der Ordner " + locked.string() + " ist schreibgeschützt\n";
    EXPECT_EQ(outcome.text, refused + refused + refused + refused);
    EXPECT_EQ(test::names_in(locked), std::vector<std::string>{"alt.toml"});
    EXPECT_EQ(read(locked / "alt.toml"), "alt");
}

// A temporary file takes its target's name over whatever stands there, or
// only where nothing stands (not even a dangling link); when it cannot, it
// is removed and the target is as it was.
TEST_F(Files, ATemporaryFileGoesInPlace) {
    enum class There { Nothing, File, DanglingLink };
    struct Case {
        const char* name;
        Placing how;
        There there;
        bool placed;
    };
    const Case cases[] = {
        {"over a file", Placing::Replace, There::File, true},
        {"where nothing stands", Placing::Replace, There::Nothing, true},
        {"only where nothing stands, and nothing does", Placing::WhereNothingStands, There::Nothing, true},
        {"only where nothing stands, but a file does", Placing::WhereNothingStands, There::File, false},
        {"only where nothing stands, but a link does", Placing::WhereNothingStands, There::DanglingLink, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / "config.toml";
        if (c.there == There::File) std::ofstream(target) << "alt";
        if (c.there == There::DanglingLink) fs::create_symlink(dir / "nirgends.toml", target);
        auto temp = write_temp_file(target, "neu", NewFileMode{0600, true});
        ASSERT_TRUE(temp.ok()) << temp.error().full();
        const Status st = put_in_place(temp->path, target, c.how);
        if (c.placed) {
            ASSERT_TRUE(st.ok()) << st.error().full();
            EXPECT_EQ(read(target), "neu");
            EXPECT_EQ(file_stamp(target)->end.inode, temp->written.inode);
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().full(), system_error_text(EEXIST));
            if (c.there == There::File) EXPECT_EQ(read(target), "alt");
            if (c.there == There::DanglingLink) EXPECT_TRUE(fs::is_symlink(target));
        }
        EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"config.toml"}) << "no temporary file stays";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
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
