#include "config/save.hpp"

#include "config/bindings.hpp"
#include "config/reader.hpp"
#include "config/store.hpp"
#include "config/writer.hpp"
#include "core/file_write.hpp"

#include "child_work.hpp"
#include "file_size_limit.hpp"
#include "folder_names.hpp"
#include "fs_test_util.hpp"
#include "pipe_without_writer.hpp"
#include "save_test_util.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::config {
namespace {

namespace fs = std::filesystem;

using testing::own_base;
using testing::read_base;
using testing::slurp;
using testing::TempDir;
using testing::write_file;
using test::dated_copies_in;
using test::names_in;
using test::temp_files_in;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// The save as the engine makes it, over a file the program read but did not
// write.
Status save(const Config& c, const fs::path& file) {
    auto saved = save_config_with_copy(c, file, read_base(file), kNow).saved;
    if (!saved) return std::move(saved).error();
    return {};
}

// The process's local time zone, for as long as it lives.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// A configuration with something in every section.
Config sample() {
    Config c;
    c.brightness = 75;
    c.homeassistant = {"http://ha:8123", "geheim"};
    c.keys["1"].label = "Stumm";
    c.keys["1"].action = action::Mute{};
    c.knobs["big"].cw = action::Volume{2};
    Page p;
    p.name = "Musik";
    p.apps = {"Music"};
    p.keys["2"].action = action::Media{MediaCommand::Next};
    c.pages = {p};
    return c;
}

TEST(Headers, ExactBytes) {
    EXPECT_EQ(kSaveHeader.size(), 216u);
    EXPECT_EQ(kBackupHeader.size(), 237u);
    EXPECT_EQ(kPageHeader.size(), 110u);
    EXPECT_EQ(kSaveHeader.substr(kSaveHeader.size() - 2), "\n\n");
    EXPECT_NE(kSaveHeader.find("`vestrel init --config beispiel.toml`\n"), std::string::npos);
}

TEST(SaveConfig, CreatesFolderAndReadsBack) {
    TempDir tmp;
    const fs::path file = tmp.path() / "neu" / "tief" / "config.toml";
    const Config c = sample();
    ASSERT_TRUE(save(c, file).ok());
    const std::string text = slurp(file);
    EXPECT_EQ(text.substr(0, kSaveHeader.size()), kSaveHeader);
    EXPECT_EQ(text.substr(kSaveHeader.size()), *serialize_config(c));
    EXPECT_TRUE(temp_files_in(file.parent_path()).empty());

    auto back = load_config(file);
    ASSERT_TRUE(back.ok()) << back.error().full();
    Config want = c;
    want.config_dir = file.parent_path();
    EXPECT_EQ(*back, want);
}

TEST(SaveConfig, BareFileNameInWorkingFolder) {
    TempDir tmp;
    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    auto st = save(sample(), "c.toml");
    fs::current_path(old);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "c.toml"));
}

// A configuration loaded, edited and saved keeps every value.
TEST(SaveConfig, LoadEditSaveKeepsEveryValue) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    fs::copy_file(fs::path(VESTREL_CASES_DIR) / "full_example.toml", file);
    auto loaded = load_config(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    Config c = *loaded;
    c.keys["6"].label = "Neu \"mit\" Zeichen\t\\";
    add_page(c);
    rename_page(c, 1, c.pages[0].name + " 2");
    ASSERT_TRUE(save(c, file).ok());
    auto again = load_config(file);
    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(*again, c);
}

TEST(SaveConfig, ReplacesAndKeepsPermissionBits) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "brightness = 1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(save(sample(), file).ok());
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(load_config(file)->brightness, 75);
}

TEST(SaveConfig, NewFileIsOwnerOnly) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const mode_t old_mask = ::umask(0);
    auto st = save(sample(), file);
    ::umask(old_mask);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(mode_of(file), 0600u);
}

// The names the next temporary files take beside `file` (".{name}.tmp-{pid}-{n}"):
// a temporary file written there now takes the first, and is removed.
std::vector<fs::path> next_temp_names(const fs::path& file, int count) {
    auto probe = write_temp_file(file, "", NewFileMode{});
    EXPECT_TRUE(probe.ok());
    if (!probe) return {};
    fs::remove(probe->path);
    const std::string name = probe->path.filename().string();
    const size_t dash = name.rfind('-');
    const unsigned long n = std::stoul(name.substr(dash + 1));
    std::vector<fs::path> names;
    for (int k = 1; k <= count; ++k) names.push_back(file.parent_path() / (name.substr(0, dash + 1) + std::to_string(n + k)));
    return names;
}

// A file (left by a save cut short, or someone else's) under the name the
// next temporary file would take is left as it is: the save takes another
// name, and its file gets its own bits, not the other file's.
TEST(SaveConfig, AFileUnderTheNextTemporaryNameIsLeftAlone) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const fs::path stale = next_temp_names(file, 1).at(0);
    write_file(stale, std::string(100000, '#'));
    ASSERT_EQ(::chmod(stale.c_str(), 0666), 0);
    ASSERT_TRUE(save(sample(), file).ok());
    EXPECT_EQ(slurp(file).substr(0, kSaveHeader.size()), kSaveHeader);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(load_config(file).ok());
    EXPECT_EQ(slurp(stale), std::string(100000, '#'));
    EXPECT_EQ(mode_of(stale), 0666u);
}

// Symbolic links under the names the next temporary files would take are
// not followed: the file one points to keeps its content and mode, and a
// missing one is not created.
TEST(SaveConfig, LinksUnderTheNextTemporaryNamesAreNotFollowed) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const fs::path other = tmp.path() / "fremd.txt";
    write_file(other, "fremd\n");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    const fs::path missing = tmp.path() / "angelegt.txt";
    const std::vector<fs::path> next = next_temp_names(file, 2);
    ASSERT_EQ(next.size(), 2u);
    fs::create_symlink(other, next[0]);
    fs::create_symlink(missing, next[1]);
    auto st = save(sample(), file);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(slurp(other), "fremd\n");
    EXPECT_EQ(mode_of(other), 0644u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    EXPECT_TRUE(fs::is_symlink(next[0]));
    EXPECT_TRUE(fs::is_symlink(next[1]));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(load_config(file)->brightness, 75);
}

TEST(SaveConfig, SymlinkKeepsTheLinkAndReplacesItsTarget) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "dotfiles");
    fs::create_directories(tmp.path() / "cfg");
    const fs::path target = tmp.path() / "dotfiles" / "vestrel.toml";
    write_file(target, "brightness = 1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const fs::path link = tmp.path() / "cfg" / "config.toml";
    fs::create_symlink("../dotfiles/vestrel.toml", link);  // relative to the link's folder

    ASSERT_TRUE(save(sample(), link).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../dotfiles/vestrel.toml"));
    EXPECT_EQ(load_config(target)->brightness, 75);
    EXPECT_EQ(mode_of(target), 0604u);
    EXPECT_TRUE(temp_files_in(tmp.path() / "cfg").empty());
    EXPECT_TRUE(temp_files_in(tmp.path() / "dotfiles").empty());
}

TEST(SaveConfig, SymlinkChainAndDanglingLink) {
    TempDir tmp;
    const fs::path real = tmp.path() / "real.toml";
    const fs::path mid = tmp.path() / "mid.toml";
    const fs::path link = tmp.path() / "config.toml";
    fs::create_symlink(real, mid);  // real does not exist yet
    fs::create_symlink("mid.toml", link);
    ASSERT_TRUE(save(sample(), link).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(mid));
    EXPECT_TRUE(fs::is_regular_file(real));
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(load_config(link)->brightness, 75);
}

TEST(SaveConfig, SymlinkLoopFails) {
    TempDir tmp;
    const fs::path a = tmp.path() / "a.toml";
    const fs::path b = tmp.path() / "b.toml";
    fs::create_symlink(b, a);
    fs::create_symlink(a, b);
    auto st = save(sample(), a);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().full().find("lässt sich nicht schreiben: Too many levels of symbolic links"),
              std::string::npos)
        << st.error().full();
    EXPECT_TRUE(fs::is_symlink(a));
    EXPECT_TRUE(fs::is_symlink(b));
}

TEST(SaveConfig, FileWhereTheFolderShouldBe) {
    TempDir tmp;
    write_file(tmp.path() / "f", "x");
    const fs::path file = tmp.path() / "f" / "s" / "c.toml";
    auto st = save(sample(), file);
    ASSERT_FALSE(st.ok());
    ASSERT_EQ(st.error().chain.size(), 2u);
    EXPECT_EQ(st.error().outer(), "Ordner " + (tmp.path() / "f" / "s").string() + " lässt sich nicht anlegen");
    EXPECT_EQ(slurp(tmp.path() / "f"), "x");
}

// What stands at the path and is no file cannot be kept: it stays as it is,
// and nothing is written.
TEST(SaveConfig, WhatIsNoFileAtThePathIsLeftAlone) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "ordner.toml";
    fs::create_directories(folder / "inhalt");
    auto st = save(sample(), folder);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), folder.string() + " lässt sich nicht lesen: Is a directory");
    EXPECT_TRUE(fs::is_directory(folder / "inhalt"));

    const fs::path pipe_path = tmp.path() / "pipe.toml";
    {
        const vestrel::test::PipeWithoutWriter pipe(pipe_path);
        auto refused = save(sample(), pipe_path);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().full(),
                  pipe_path.string() + " lässt sich nicht lesen: keine normale Datei, sondern eine benannte Pipe");
    }
    EXPECT_EQ(fs::symlink_status(pipe_path).type(), fs::file_type::fifo);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"ordner.toml", "pipe.toml"}));
}

// A file nobody may write is not saved over, not even by root: the program
// says why, and the file, its bits and its folder stay as they were.
TEST(SaveConfig, AFileNobodyMayWriteIsNotSavedOver) {
    struct Case {
        const char* name;
        mode_t bits;
        bool through_link;
    };
    const Case cases[] = {
        {"read-only for all", 0444, false},
        {"read-only for its owner", 0400, false},
        {"a link to a read-only file, as in a Nix store", 0444, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir tmp;
        const fs::path file = tmp.path() / "vestrel.toml";
        write_file(file, "brightness = 1\n");
        ASSERT_EQ(::chmod(file.c_str(), k.bits), 0);
        const fs::path path = k.through_link ? tmp.path() / "config.toml" : file;
        if (k.through_link) fs::create_symlink("vestrel.toml", path);
        const auto names_before = names_in(tmp.path());
        auto st = save(sample(), path);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().full(), file.string() + " lässt sich nicht schreiben: die Datei ist schreibgeschützt");
        EXPECT_EQ(slurp(file), "brightness = 1\n");
        EXPECT_EQ(mode_of(file), k.bits);
        EXPECT_EQ(names_in(tmp.path()), names_before);
    }
}

// A folder the user may not write to is named, and why, in words; the file
// in it stays as it was, and nothing is added.
TEST(SaveConfig, AFolderThatCannotBeWrittenIsNamed) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "vestrel";
    fs::create_directories(folder);
    const fs::path file = folder / "config.toml";
    write_file(file, "brightness = 1\n");
    // The file itself may be written by anyone: only the folder refuses.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const auto outcome = vestrel::testing::in_child(
        [&] {
            auto st = save(sample(), file);
            return st.ok() ? std::string("gespeichert") : st.error().full();
        },
        vestrel::testing::ChildUser::Ordinary);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text,
              file.string() + " lässt sich nicht schreiben: der Ordner " + folder.string() + " ist schreibgeschützt");
    EXPECT_EQ(slurp(file), "brightness = 1\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"config.toml"});
}

// A configuration large enough to pass a small size limit.
Config large_sample() {
    Config c = sample();
    c.keys["2"].label = std::string(8000, 'x');
    return c;
}

// A text that cannot be written whole (the disk is full for it) leaves the
// file as it was and no temporary file.
TEST(SaveConfig, ATextThatCannotBeWrittenLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "brightness = 1\n");
    Status st;
    {
        const vestrel::test::FileSizeLimit full(2048);
        st = save(large_sample(), file);
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), file.string() + " lässt sich nicht schreiben: " + system_error_text(EFBIG));
    EXPECT_EQ(slurp(file), "brightness = 1\n");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.toml"});
}

TEST(SaveConfig, WriterFailureWritesNothing) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    Config c = sample();
    c.font = fs::path(std::string("/x/\xff.ttf"));
    auto st = save(c, file);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(),
              "Belegung lässt sich nicht als TOML schreiben: path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// Actions nested deeper than the reader reads are not saved: the file that
// would not load at the next start is never written, the old one stays.
TEST(SaveConfig, NestingTheReaderRefusesKeepsTheOldFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "brightness = 1\n");
    Config c = sample();
    Action deep = action::Mute{};
    for (int i = 0; i < 150; ++i) deep = action::Sequence{{deep}};
    c.pages[0].keys["2"].double_ = deep;
    auto st = save(c, file);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(),
              "Belegung lässt sich nicht als TOML schreiben: „pages.1.keys.2.double“ ist zu tief verschachtelt – "
              "so ließe sich die Datei nicht wieder einlesen");
    EXPECT_EQ(slurp(file), "brightness = 1\n");
    EXPECT_TRUE(temp_files_in(tmp.path()).empty());
}

// Copies are named for the local time of the save, with a number from the
// second copy of the same second on.
TEST(SaveCopyPath, Table) {
    const LocalTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto winter = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'533'875));  // 18:57:55 UTC
    const auto summer = std::chrono::system_clock::time_point(std::chrono::seconds(1'782'907'205));  // 12:00:05 UTC
    struct Row {
        const char* path;
        std::chrono::system_clock::time_point time;
        unsigned n;
        const char* copy;
    };
    const Row rows[] = {
        {"/a/b/config.toml", winter, 1, "/a/b/config.vor-speichern-2026-12-17-195755.toml"},
        {"config.toml", winter, 2, "config.vor-speichern-2026-12-17-195755-2.toml"},
        {"/a/x", summer, 1, "/a/x.vor-speichern-2026-07-01-140005.toml"},
        {"/a/b.c.toml", summer, 12, "/a/b.c.vor-speichern-2026-07-01-140005-12.toml"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(save_copy_path(r.path, r.time, r.n), fs::path(r.copy)) << r.path << " " << r.n;
    }
}

// What a save keeps of the file it replaces: nothing of a missing file or of
// the bytes the program itself wrote; bytes it read but did not write, byte
// for byte, in a new owner-only copy. Bytes it has not read (an outside
// change) it does not replace at all. The single copy of earlier versions is
// never touched.
TEST(SaveWithCopy, KeepsEveryTextItDidNotWriteAndReplacesNoneItHasNotRead) {
    const Config c = sample();
    const std::string own = *config_file_text(c);
    Config other = sample();
    other.brightness = 20;
    const std::string writer_form = *config_file_text(other);
    const std::string by_hand = "# von Hand, mit Kommentar\nbrightness = 75  # hell\n";
    enum Outcome { kNoCopy, kCopy, kChanged };
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::optional<std::string> known;   // what the program wrote or read there
        bool known_own;                     // written by the program
        Outcome outcome;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, false, kNoCopy},
        {"no file, something known", std::nullopt, own, true, kNoCopy},
        {"written by the program", own, own, true, kNoCopy},
        {"written by hand and read", by_hand, by_hand, false, kCopy},
        {"in the writer's form, read but not written", own, own, false, kCopy},
        {"in the writer's form, but not what was written", writer_form, own, true, kChanged},
        {"changed after the program wrote it", by_hand, own, true, kChanged},
        {"changed after the program read it", by_hand, writer_form, false, kChanged},
        {"made where there was none", by_hand, std::nullopt, false, kChanged},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const fs::path undated = tmp.path() / "config.vor-speichern.toml";
        write_file(undated, "eine ältere Kopie");
        ASSERT_EQ(::chmod(undated.c_str(), 0644), 0);
        if (k.before) write_file(file, *k.before);
        const FileBase base{k.known ? file_digest(*k.known) : std::nullopt, k.known_own};
        auto outcome = save_config_with_copy(c, file, base, kNow);
        EXPECT_EQ(outcome.changed_outside, k.outcome == kChanged);
        auto& saved = outcome.saved;
        if (k.outcome == kChanged) {
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error().full(), file.string() + " wurde außerhalb geändert");
            EXPECT_EQ(slurp(file), *k.before) << "the outside change stays";
            EXPECT_TRUE(dated_copies_in(tmp.path()).empty());
            EXPECT_TRUE(temp_files_in(tmp.path()).empty());
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_EQ(saved->text, own);
        EXPECT_EQ(slurp(file), own);
        EXPECT_EQ(slurp(undated), "eine ältere Kopie");
        EXPECT_EQ(mode_of(undated), 0644u);
        const fs::path copy = save_copy_path(file, kNow);
        if (k.outcome == kCopy) {
            EXPECT_EQ(saved->copy, copy);
            EXPECT_EQ(slurp(copy), *k.before);
            EXPECT_EQ(mode_of(copy), 0600u);
            EXPECT_EQ(dated_copies_in(tmp.path()), (std::vector<std::string>{copy.filename().string()}));
        } else {
            EXPECT_EQ(saved->copy, std::nullopt);
            EXPECT_TRUE(dated_copies_in(tmp.path()).empty());
        }
        EXPECT_TRUE(temp_files_in(tmp.path()).empty());
    }
}

// What the program keeps of bytes is their SHA-256: a change of the last
// byte of a large text or of its length tells them apart.
TEST(FileDigest, IsTheSha256OfAllTheBytes) {
    EXPECT_EQ(file_digest("abc")->sha256,
              (std::array<uint8_t, 32>{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                       0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                       0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
    const std::string large(3 << 20, 'x');
    std::string last = large;
    last.back() = 'y';
    EXPECT_NE(file_digest(large), file_digest(last));
    EXPECT_NE(file_digest(large), file_digest(large + "\n"));
    EXPECT_EQ(file_digest(large), file_digest(std::string(3 << 20, 'x')));
    EXPECT_NE(file_digest(""), file_digest(std::string(1, '\0')));
}

// A configuration of several pages: only the very bytes a save writes for it
// are its saved form, whatever differs and wherever it differs.
TEST(SavedForm, OnlyTheBytesASaveWritesAreIt) {
    Config c = sample();
    for (int i = 2; i <= 5; ++i) {
        Page p;
        p.name = "Seite " + std::to_string(i);
        p.keys["1"].label = "Taste " + std::to_string(i);
        p.knobs["left"].press = action::Sequence{{action::Mute{}, action::Delay{100}}};
        c.pages.push_back(std::move(p));
    }
    const std::string saved = *config_file_text(c);
    const size_t last_page = saved.rfind("[[pages]]");
    ASSERT_NE(last_page, std::string::npos);
    std::string changed_last_page = saved;
    changed_last_page[changed_last_page.size() - 5] ^= 1;
    Config other = c;
    other.pages[4].keys["1"].label = "Taste 6";
    struct Case {
        const char* name;
        std::string text;
        bool saved_form;
    };
    const Case cases[] = {
        {"as a save writes it", saved, true},
        {"a byte changed in the last page", changed_last_page, false},
        {"without the last page", saved.substr(0, last_page), false},
        {"a line end more", saved + "\n", false},
        {"without the header", *serialize_config(c), false},
        {"with the header, arrays on one line",
         std::string(kSaveHeader) + *serialize_config(c, WriterSettings{.pretty = false}), false},
        {"a save of another configuration", *config_file_text(other), false},
        {"a save with fewer pages", *config_file_text(sample()), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(is_saved_form(c, *file_digest(k.text)), k.saved_form);
    }
    // A configuration the writer refuses has no saved form.
    Config deep;
    Action a = action::Mute{};
    for (int i = 0; i < 200; ++i) a = action::Sequence{{a}};
    deep.pages.push_back(Page{"Tief", {}, {}, {}, {}});
    deep.pages[0].keys["1"].action = a;
    EXPECT_FALSE(is_saved_form(deep, *file_digest(std::string(kSaveHeader) + "brightness = 60\n")));
}

// The copy holds the bytes of the file at the end of a link, and lies
// beside the path the program was given.
TEST(SaveWithCopy, ALinksTargetIsKeptBesideTheLink) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "dotfiles");
    fs::create_directories(tmp.path() / "cfg");
    const fs::path target = tmp.path() / "dotfiles" / "vestrel.toml";
    write_file(target, "# meins\nbrightness = 1\n");
    const fs::path link = tmp.path() / "cfg" / "config.toml";
    fs::create_symlink("../dotfiles/vestrel.toml", link);
    auto saved = save_config_with_copy(sample(), link, read_base(link), kNow).saved;
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    const fs::path copy = save_copy_path(link, kNow);
    EXPECT_EQ(copy.parent_path(), tmp.path() / "cfg");
    EXPECT_EQ(saved->copy, copy);
    EXPECT_EQ(slurp(copy), "# meins\nbrightness = 1\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(load_config(target)->brightness, 75);
    EXPECT_TRUE(dated_copies_in(tmp.path() / "dotfiles").empty());
}

// The file is looked at for its copy only once the new text is on the disk,
// right before it is replaced, so that an editor's save during the writing
// is in the copy: a save whose text cannot be written has not looked yet.
TEST(SaveWithCopy, TheFileIsLookedAtOnlyOnceTheNewTextIsWritten) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "# von Hand\nbrightness = 1\n");
    Result<SavedConfig> saved = Error::msg("nicht versucht");
    {
        const vestrel::test::FileSizeLimit full(2048);
        saved = save_config_with_copy(large_sample(), file, read_base(file), kNow).saved;
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().full(), file.string() + " lässt sich nicht schreiben: " + system_error_text(EFBIG));
    EXPECT_TRUE(dated_copies_in(tmp.path()).empty());
    EXPECT_EQ(slurp(file), "# von Hand\nbrightness = 1\n");
}

// Each save over text the program did not write keeps it in a copy of its
// own; of the file's dated copies the newest ten stay, ordered by their time
// and then their number within the second. Nothing else in the folder is
// removed: not the single copy of earlier versions, not another file's
// copies, nor what only looks like a copy.
TEST(SaveCopies, TheNewestTenOfTheFilesOwnCopiesStay) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    const fs::path file = dir / "config.toml";
    const auto t0 = kNow;
    const auto t1 = kNow + std::chrono::seconds(1);
    const fs::path oldest = save_copy_path(file, t0 - std::chrono::hours(24 * 365));
    write_file(oldest, "vom letzten Jahr");
    const std::vector<std::string> others = {
        "config.vor-speichern.toml",
        "config.vor-speichern-notizen.toml",
        save_copy_path(dir / "andere.toml", t0).filename().string(),
        save_copy_path(file, t0).filename().string() + ".bak",
    };
    for (const std::string& name : others) write_file(dir / name, "fremd");
    const fs::path folder_like_a_copy = save_copy_path(file, t0 - std::chrono::hours(48));
    fs::create_directories(folder_like_a_copy);
    const fs::path link_like_a_copy = save_copy_path(file, t0 - std::chrono::hours(47));
    fs::create_symlink(oldest, link_like_a_copy);

    // One save in the first second, eleven in the next.
    std::vector<std::pair<fs::path, std::string>> made;
    for (int i = 0; i < 12; ++i) {
        const auto t = i == 0 ? t0 : t1;
        const std::string text = fmt::format("# Fassung {}\nbrightness = {}\n", i, i);
        write_file(file, text);
        auto saved = save_config_with_copy(sample(), file, read_base(file), t).saved;
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        ASSERT_TRUE(saved->copy);
        const unsigned n = i == 0 ? 1 : static_cast<unsigned>(i);
        EXPECT_EQ(*saved->copy, save_copy_path(file, t, n));
        made.emplace_back(*saved->copy, text);
    }

    std::vector<std::string> want = others;
    for (size_t i = 2; i < made.size(); ++i) {
        want.push_back(made[i].first.filename().string());
        EXPECT_EQ(slurp(made[i].first), made[i].second);
    }
    want.push_back(folder_like_a_copy.filename().string());
    want.push_back(link_like_a_copy.filename().string());
    want.push_back("config.toml");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir), want) << "the copy of last year, the first second's and the next second's first go";
    for (const std::string& name : others) EXPECT_EQ(slurp(dir / name), "fremd") << name;
    EXPECT_TRUE(fs::is_directory(folder_like_a_copy));
    EXPECT_TRUE(fs::is_symlink(link_like_a_copy));
}

// Copies dated later than now (the clock was ahead once) do not push out the
// copy a save just made: it stays, and the oldest of the others goes.
TEST(SaveCopies, TheCopyJustMadeStaysWhenOthersAreDatedLater) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    std::vector<fs::path> later;
    for (int i = 1; i <= 10; ++i) {
        later.push_back(save_copy_path(file, kNow + std::chrono::hours(24 * i)));
        write_file(later.back(), "aus der Zukunft");
    }
    write_file(file, "# von Hand\nbrightness = 1\n");
    auto saved = save_config_with_copy(sample(), file, read_base(file), kNow).saved;
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    ASSERT_EQ(saved->copy, save_copy_path(file, kNow));
    EXPECT_EQ(slurp(*saved->copy), "# von Hand\nbrightness = 1\n");
    EXPECT_FALSE(fs::exists(later.front()));
    for (size_t i = 1; i < later.size(); ++i) EXPECT_TRUE(fs::exists(later[i])) << later[i];
    EXPECT_EQ(dated_copies_in(tmp.path()).size(), kSaveCopiesKept);
}

// A copy's name carries the local time, which may go back (winter time, a
// flight west); its modification time does not. The newest copy here was
// made after a move west, so its name is dated before all the others: it
// stays, and the copy made longest ago goes.
TEST(SaveCopies, WhichCopyIsNewestTheirTimesTellNotTheirNames) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const auto made_at = [](const fs::path& p, int64_t sec) {
        const timespec times[2] = {{sec, 0}, {sec, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    };
    constexpr int64_t kDay = 1'790'000'000;
    std::vector<fs::path> east;
    for (int i = 1; i <= 9; ++i) {
        east.push_back(save_copy_path(file, kNow - std::chrono::hours(20 - i)));
        write_file(east.back(), "Fassung " + std::to_string(i));
        made_at(east.back(), kDay + i * 3600);
    }
    const fs::path west = save_copy_path(file, kNow - std::chrono::hours(30));
    write_file(west, "nach dem Flug");
    made_at(west, kDay + 10 * 3600);
    write_file(file, "# von Hand\nbrightness = 1\n");
    auto saved = save_config_with_copy(sample(), file, read_base(file), kNow).saved;
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_FALSE(fs::exists(east.front()));
    EXPECT_EQ(slurp(west), "nach dem Flug");
    for (size_t i = 1; i < east.size(); ++i) EXPECT_TRUE(fs::exists(east[i])) << east[i];
    EXPECT_EQ(dated_copies_in(tmp.path()).size(), kSaveCopiesKept);
}

class HomeGuard {
public:
    explicit HomeGuard(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", value, 1);
    }
    ~HomeGuard() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(ExportBackup, ResolvesPathsKeepsTokens) {
    HomeGuard home("/home/anna");
    Config c = sample();
    c.config_dir = "/a/b";
    c.font = "fonts/x.ttf";
    c.keys["1"].icon = "pics/x.png";
    c.keys["2"].icon = "~/x.png";
    c.keys["3"].icon = "/c/x.png";
    c.pages[0].keys["4"].icon = "p.png";
    auto text = export_backup(c);
    ASSERT_TRUE(text.ok()) << text.error().full();
    EXPECT_EQ(text->substr(0, kBackupHeader.size()), kBackupHeader);

    auto back = import_backup(*text, "/elsewhere");
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(back->config_dir, fs::path("/elsewhere"));
    EXPECT_EQ(*back->font, fs::path("/a/b/fonts/x.ttf"));
    EXPECT_EQ(*back->keys.at("1").icon, fs::path("/a/b/pics/x.png"));
    EXPECT_EQ(*back->keys.at("2").icon, fs::path("/home/anna/x.png"));
    EXPECT_EQ(*back->keys.at("3").icon, fs::path("/c/x.png"));
    EXPECT_EQ(*back->pages[0].keys.at("4").icon, fs::path("/a/b/p.png"));
    EXPECT_EQ(back->homeassistant.token, "geheim");

    // Nothing else changes.
    Config want = c;
    want.config_dir = "/elsewhere";
    want.font = back->font;
    want.keys["1"].icon = back->keys.at("1").icon;
    want.keys["2"].icon = back->keys.at("2").icon;
    want.pages[0].keys["4"].icon = back->pages[0].keys.at("4").icon;
    EXPECT_EQ(*back, want);
    EXPECT_EQ(c.keys.at("1").icon, fs::path("pics/x.png"));  // the original is untouched
}

TEST(ImportBackup, Failures) {
    auto page = export_page(sample(), 1);
    ASSERT_TRUE(page.ok());
    auto r = import_backup(*page, "/x");
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().chain.size(), 2u);
    EXPECT_EQ(r.error().outer(), "das ist keine vestrel-Config");
    EXPECT_EQ(r.error().root_cause(), read_config_text(*page).error().display());
    EXPECT_NE(r.error().root_cause().find("unknown field `name`"), std::string::npos);

    auto blank = import_backup("[[pages]]\nname = \" \"\n", "/x");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().full(), "das ist keine vestrel-Config: [[pages]]: Seite 2 hat keinen Namen");
}

TEST(ExportPage, StartPageAndPages) {
    const Config c = sample();
    for (size_t n : {size_t{0}, size_t{2}, size_t{99}}) {
        auto text = export_page(c, n);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text->substr(0, kPageHeader.size()), kPageHeader);
        auto p = read_page_text(*text);
        ASSERT_TRUE(p.ok()) << p.error().display();
        EXPECT_EQ(p->name, "Start");
        EXPECT_TRUE(p->apps.empty());
        EXPECT_EQ(p->keys, c.keys);
        EXPECT_EQ(p->buttons, c.buttons);
        EXPECT_EQ(p->knobs, c.knobs);
    }
    auto text = export_page(c, 1);
    ASSERT_TRUE(text.ok());
    auto p = read_page_text(*text);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.pages[0]);
}

TEST(ExportPage, PathsUnchangedAndWriterFailure) {
    Config c = sample();
    c.config_dir = "/a";
    c.pages[0].keys["1"].icon = "rel.png";
    auto p = read_page_text(*export_page(c, 1));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p->keys.at("1").icon, fs::path("rel.png"));

    c.pages[0].keys["1"].icon = fs::path(std::string("\xfe"));
    auto bad = export_page(c, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().full(), "Seite lässt sich nicht als TOML schreiben: path contains invalid UTF-8 characters");
}

std::string page_text(std::string_view name) {
    Page p;
    p.name = std::string(name);
    p.keys["1"].label = "x";
    return std::string(kPageHeader) + *serialize_page_document(p);
}

TEST(ImportPage, Naming) {
    struct Row {
        std::vector<std::string> existing;
        const char* imported;
        const char* name;
    };
    const Row rows[] = {
        {{}, "Musik", "Musik"},
        {{"Musik"}, " Musik ", "Musik 2"},
        {{"Musik", "Musik 2"}, "Musik", "Musik 3"},
        {{"MUSIK"}, "musik", "musik 2"},
        {{}, "next", "next 2"},
        {{}, "Previous", "Previous 2"},
        {{}, "", "Importiert"},
        {{"Importiert"}, " \t", "Importiert 2"},
        {{}, "Start", "Start (Kopie)"},
        {{}, " START ", "Start (Kopie)"},
        {{"Start (Kopie)"}, "start", "Start (Kopie) 2"},
        // the start test is ASCII only: the long s stays a name of its own
        {{}, "ſtart", "ſtart"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.imported);
        Config c;
        for (const std::string& n : r.existing) c.pages.push_back(Page{n, {}, {}, {}, {}});
        auto n = import_page(c, page_text(r.imported));
        ASSERT_TRUE(n.ok()) << n.error().full();
        EXPECT_EQ(*n, r.existing.size() + 1);
        ASSERT_EQ(c.pages.size(), r.existing.size() + 1);
        EXPECT_EQ(c.pages.back().name, r.name);
        EXPECT_EQ(c.pages.back().keys.at("1").label, "x");
    }
}

TEST(ImportPage, ExportedStartPageTwice) {
    Config c = sample();
    const std::string text = *export_page(c, 0);
    EXPECT_EQ(*import_page(c, text), 2u);
    EXPECT_EQ(c.pages.back().name, "Start (Kopie)");
    EXPECT_EQ(c.pages.back().keys, c.keys);
    EXPECT_EQ(*import_page(c, text), 3u);
    EXPECT_EQ(c.pages.back().name, "Start (Kopie) 2");
    EXPECT_FALSE(check_page_names(c));
}

TEST(ImportPage, Failures) {
    Config c = sample();
    const Config before = c;

    auto bad_key = import_page(c, "name = \"P\"\n[keys.7]\nlabel = \"x\"\n");
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error().full(), "[keys.7] gibt es nicht – erlaubt sind keys.1 bis keys.6");

    auto bad_knob = import_page(c, "name = \"P\"\n[knobs.mitte]\n");
    ASSERT_FALSE(bad_knob.ok());
    EXPECT_EQ(bad_knob.error().full(), "[knobs.mitte] gibt es nicht – erlaubt sind left, big und right");

    const char* not_pages[] = {"name = \n", "label = \"x\"\n", "brightness = 60\n", "name = 5\n"};
    for (const char* t : not_pages) {
        auto r = import_page(c, t);
        ASSERT_FALSE(r.ok()) << t;
        ASSERT_EQ(r.error().chain.size(), 2u);
        EXPECT_EQ(r.error().outer(), "das ist keine exportierte vestrel-Seite");
        EXPECT_EQ(r.error().root_cause(), read_page_text(t).error().display());
    }
    EXPECT_EQ(c, before);
}

// Names in find_page are compared untrimmed on the page side: a page " Musik "
// does not block an imported "Musik", and the copy then fails the page-name
// check that the window runs before it passes the configuration on.
TEST(ImportPage, UntrimmedExistingNameKnownGap) {
    Config c;
    c.pages.push_back(Page{" Musik ", {}, {}, {}, {}});
    auto n = import_page(c, page_text("Musik"));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(c.pages.back().name, "Musik");
    EXPECT_EQ(check_page_names(c), "Den Seitennamen „Musik“ gibt es doppelt");
}

}  // namespace
}  // namespace vestrel::config
