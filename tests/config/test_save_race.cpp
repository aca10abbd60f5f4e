// Saving while an editor saves too: this program puts its own rename and
// exchange in front of the system's (rename_seams.hpp), so that an editor's
// save lands at the last moment before the save replaces the file, as a slow
// disk makes it happen, or the file system refuses the exchange, or a rename
// or an exchange fails.
#include "config/save.hpp"

#include "config/store.hpp"
#include "core/file_stamp.hpp"

#include "file_size_limit.hpp"
#include "folder_names.hpp"
#include "fs_test_util.hpp"
#include "rename_seams.hpp"
#include "save_test_util.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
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

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

Config sample() {
    Config c;
    c.brightness = 75;
    return c;
}

using test::dated_copies_in;
using test::names_in;
using test::RenameSeams;
using test::temp_files_in;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A text written by hand, larger than the size limit the tests set for the
// copy of it: with the limit its copy cannot be written.
const std::string kByHand = "# von Hand, mit langen Notizen\n" + std::string(8000, '#') + "\nbrightness = 1\n";
constexpr rlim_t kTooSmallForTheCopy = 4096;

// An editor saves its own text as most do: a new file renamed over the file.
void editor_saves(const fs::path& file, const std::string& text) {
    const fs::path swap = file.parent_path() / "editor.swp";
    write_file(swap, text);
    ASSERT_EQ(std::rename(swap.c_str(), file.c_str()), 0);
}

// The file was written by the program; an editor saves its own text into it
// (as most do: a new file renamed over it) right before the save replaces
// it. The editor's text is an outside change the window has not shown: it
// stays in place, and nothing is saved.
TEST(SaveRace, AnEditorsSaveRightBeforeTheFileIsReplacedStays) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "the file system exchanges" : "no exchange: a plain rename");
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        Config before = sample();
        before.brightness = 40;
        const std::string own = *config_file_text(before);
        write_file(file, own);
        const std::string editors = "# vom Editor gespeichert\nbrightness = 5\n";
        RenameSeams seams(file, exchange);
        seams.before([&] {
            write_file(tmp.path() / "editor.swp", editors);
            ASSERT_EQ(std::rename((tmp.path() / "editor.swp").c_str(), file.c_str()), 0);
        });
        auto outcome = save_config_with_copy(sample(), file, own_base(own), kNow);
        ASSERT_FALSE(outcome.saved.ok());
        EXPECT_EQ(outcome.saved.error().full(), file.string() + " wurde außerhalb geändert");
        EXPECT_TRUE(outcome.changed_outside);
        EXPECT_EQ(outcome.put_back, exchange) << "taken out by the exchange and put back";
        EXPECT_FALSE(seams.pending()) << "the editor saved";
        EXPECT_EQ(seams.exchanges(), exchange ? 2 : 0);
        EXPECT_EQ(slurp(file), editors);
        EXPECT_TRUE(dated_copies_in(tmp.path()).empty());
        EXPECT_TRUE(temp_files_in(tmp.path()).empty());
    }
}

// An editor saves right after the save put its file in place: the save's
// account of what it wrote does not fit the file there.
TEST(SaveRace, AnEditorsSaveRightAfterTheSaveDoesNotPassForIt) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "the file system exchanges" : "no exchange: a plain rename");
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const std::string own = *config_file_text(Config{});
        write_file(file, own);
        RenameSeams seams(file, exchange);
        seams.after([&] {
            write_file(tmp.path() / "editor.swp", *config_file_text(sample()));
            ASSERT_EQ(std::rename((tmp.path() / "editor.swp").c_str(), file.c_str()), 0);
        });
        auto saved = save_config_with_copy(sample(), file, own_base(own), kNow).saved;
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_FALSE(seams.pending()) << "the editor saved";
        EXPECT_EQ(slurp(file), saved->text) << "the same bytes, yet another file";
        EXPECT_FALSE(same_but_change_time(file_stamp(file)->end, saved->written));
    }
}

// No copy, no save: when the copy cannot be written (the disk is full for
// it), the file is as it was, whether it had been exchanged already (and goes
// back) or was to be renamed over; nothing else is left in the folder.
TEST(SaveRace, WithoutItsCopyNothingIsSaved) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "the file system exchanges" : "no exchange: a plain rename");
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const std::string by_hand = "# von Hand, mit langen Notizen\n" + std::string(8000, '#') + "\nbrightness = 1\n";
        write_file(file, by_hand);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        RenameSeams seams(file, exchange);
        Result<SavedConfig> saved = Error::msg("nicht versucht");
        {
            const vestrel::test::FileSizeLimit full(4096);
            saved = save_config_with_copy(sample(), file, read_base(file), kNow).saved;
        }
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().full(), "Kopie " + save_copy_path(file, kNow).string() +
                                            " lässt sich nicht schreiben: " + system_error_text(EFBIG));
        EXPECT_EQ(seams.exchanges(), exchange ? 2 : 0) << "out and back in";
        EXPECT_EQ(slurp(file), by_hand);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), {}), 1);
    }
}

// A rename that fails leaves the file unchanged and removes the temporary
// file with the new text.
TEST(SaveRace, AFailedRenameRemovesTheTempFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const std::string own = *config_file_text(Config{});
    write_file(file, own);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    RenameSeams seams(file, false);
    seams.fail_renames(EIO);
    auto saved = save_config_with_copy(sample(), file, own_base(own), kNow).saved;
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().full(), file.string() + " lässt sich nicht schreiben: " + system_error_text(EIO));
    EXPECT_EQ(slurp(file), own);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.toml"});
}

// The new text waits beside the file at the end of a link, under a
// temporary name of the one rule (".{name}.tmp-{pid}-{n}"), and nothing else
// stands beside it; afterwards that name is gone.
TEST(SaveRace, TheNewTextWaitsUnderATemporaryNameBesideTheFile) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "dotfiles");
    fs::create_directories(tmp.path() / "cfg");
    const fs::path target = tmp.path() / "dotfiles" / "vestrel.toml";
    const std::string own = *config_file_text(Config{});
    write_file(target, own);
    const fs::path link = tmp.path() / "cfg" / "config.toml";
    fs::create_symlink("../dotfiles/vestrel.toml", link);
    // The file at the end of the link, named as the link leads to it.
    RenameSeams seams(link.parent_path() / "../dotfiles/vestrel.toml", true);
    std::vector<std::string> waiting;
    seams.before([&] { waiting = temp_files_in(target.parent_path()); });
    auto saved = save_config_with_copy(sample(), link, own_base(own), kNow).saved;
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    ASSERT_EQ(waiting.size(), 1u);
    const std::string prefix = ".vestrel.toml.tmp-" + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(waiting[0].starts_with(prefix)) << waiting[0];
    EXPECT_EQ(waiting[0].find_first_not_of("0123456789", prefix.size()), std::string::npos) << waiting[0];
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"vestrel.toml"});
    EXPECT_EQ(names_in(link.parent_path()), std::vector<std::string>{"config.toml"});
}

// The save stops after the exchange (its copy cannot be written, or the file
// it took out was an outside change) while an editor's save has come in its
// place: right after the exchange, or right before the exchange back. The
// editor's file stays in place; the file the save took out is kept in a
// dated copy, readable by its owner only; nothing is saved, and the file at
// the path is an outside change.
TEST(SaveRace, AnEditorsSaveBeforeThePutBackStays) {
    struct Case {
        const char* name;
        bool copy_fails;         // else the file taken out was changed outside
        bool before_the_putback;  // else right after the exchange
    };
    const Case cases[] = {
        {"the copy fails, the editor saves right after the exchange", true, false},
        {"the copy fails, the editor saves right before the exchange back", true, true},
        {"an outside change, the editor saves again right after the exchange", false, false},
        {"an outside change, the editor saves again right before the exchange back", false, true},
    };
    const std::string editors = "# vom Editor gespeichert\nbrightness = 5\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const std::string own = *config_file_text(Config{});
        // What the save takes out: text it read (its copy fails), or an
        // outside change to text it wrote.
        const std::string taken_out = c.copy_fails ? kByHand : "# zuerst vom Editor\nbrightness = 2\n";
        write_file(file, taken_out);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const FileBase base = c.copy_fails ? read_base(file) : own_base(own);
        RenameSeams seams(file, true);
        seams.after([&] {
            if (c.before_the_putback) {
                seams.before([&] { editor_saves(file, editors); });
            } else {
                editor_saves(file, editors);
            }
        });
        SaveOutcome outcome{Error::msg("nicht versucht")};
        {
            std::optional<vestrel::test::FileSizeLimit> full;
            if (c.copy_fails) full.emplace(kTooSmallForTheCopy);
            outcome = save_config_with_copy(sample(), file, base, kNow);
        }
        EXPECT_FALSE(seams.pending()) << "the editor saved";
        ASSERT_FALSE(outcome.saved.ok());
        const fs::path copy = save_copy_path(file, kNow);
        std::string error = file.string() + " wurde außerhalb geändert, die vorige Datei liegt in " + copy.string();
        if (c.copy_fails) error += ": Kopie " + copy.string() + " lässt sich nicht schreiben: " + system_error_text(EFBIG);
        EXPECT_EQ(outcome.saved.error().full(), error);
        EXPECT_TRUE(outcome.changed_outside);
        EXPECT_FALSE(outcome.put_back);
        // The file in place is looked at before the exchange back: an
        // editor's save found there is not moved at all; one that comes right
        // before the exchange back goes back in place at once.
        EXPECT_EQ(seams.exchanges(), c.before_the_putback ? 3 : 1);
        EXPECT_EQ(slurp(file), editors);
        EXPECT_EQ(slurp(copy), taken_out);
        EXPECT_EQ(mode_of(copy), 0600u);
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"config.toml", copy.filename().string()}));
    }
}

// An editor's save comes in right before the exchange back, and cannot go
// back in place (the third exchange fails): the file the save took out is in
// place again, and the editor's text, under the temporary name, is kept in
// a dated copy, which the error names.
TEST(SaveRace, AnEditorsSaveThatCannotGoBackInPlaceIsKeptInACopy) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const std::string own = *config_file_text(Config{});
    const std::string first = "# zuerst vom Editor\nbrightness = 2\n";
    const std::string editors = "# dann vom Editor\nbrightness = 5\n";
    write_file(file, first);
    RenameSeams seams(file, true);
    seams.after([&] { seams.before([&] { editor_saves(file, editors); }); });
    seams.fail_exchange(3, EIO);
    const SaveOutcome outcome = save_config_with_copy(sample(), file, own_base(own), kNow);
    EXPECT_FALSE(seams.pending()) << "the editor saved";
    ASSERT_FALSE(outcome.saved.ok());
    const fs::path copy = save_copy_path(file, kNow);
    EXPECT_EQ(outcome.saved.error().full(),
              file.string() + " wurde außerhalb geändert, die geänderte Datei liegt in " + copy.string());
    EXPECT_TRUE(outcome.changed_outside);
    EXPECT_FALSE(outcome.put_back);
    EXPECT_EQ(slurp(file), first);
    EXPECT_EQ(slurp(copy), editors);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"config.toml", copy.filename().string()}));
}

// The save stops after the exchange (its copy cannot be written, or the file
// it took out was an outside change), and the file does not go back (the
// second exchange fails): the new text stays in place, and the bytes it
// replaced are in a dated copy, readable by its owner only, which the
// outcome names. Stopped for its copy, the save is done after all and says
// why it had stopped; stopped for an outside change, it reports that change,
// with the copy that holds it and what the file holds now, and nothing is
// saved. The next save keeps that copy.
TEST(SaveRace, AFileThatDoesNotGoBackLeavesTheNewTextAndACopy) {
    for (const bool copy_fails : {true, false}) {
        SCOPED_TRACE(copy_fails ? "the copy fails" : "an outside change");
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const std::string own = *config_file_text(Config{});
        const std::string replaced = copy_fails ? kByHand : "# vom Editor\nbrightness = 2\n";
        write_file(file, replaced);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const FileBase base = copy_fails ? read_base(file) : own_base(own);
        RenameSeams seams(file, true);
        seams.fail_exchange(2, EIO);
        SaveOutcome outcome{Error::msg("nicht versucht")};
        {
            std::optional<vestrel::test::FileSizeLimit> full;
            if (copy_fails) full.emplace(kTooSmallForTheCopy);
            outcome = save_config_with_copy(sample(), file, base, kNow);
        }
        const fs::path copy = save_copy_path(file, kNow);
        EXPECT_FALSE(outcome.put_back);
        EXPECT_EQ(outcome.changed_outside, !copy_fails);
        const SavedConfig* in_place = nullptr;
        if (copy_fails) {
            ASSERT_TRUE(outcome.saved.ok()) << outcome.saved.error().full();
            EXPECT_FALSE(outcome.in_place);
            in_place = &*outcome.saved;
            ASSERT_TRUE(in_place->despite);
            EXPECT_EQ(in_place->despite->full(),
                      "Kopie " + copy.string() + " lässt sich nicht schreiben: " + system_error_text(EFBIG));
        } else {
            ASSERT_FALSE(outcome.saved.ok());
            EXPECT_EQ(outcome.saved.error().full(),
                      file.string() + " wurde außerhalb geändert, die geänderte Datei liegt in " + copy.string());
            ASSERT_TRUE(outcome.in_place);
            in_place = &*outcome.in_place;
            EXPECT_FALSE(in_place->despite);
        }
        EXPECT_EQ(in_place->copy, copy);
        EXPECT_EQ(seams.exchanges(), 1);
        EXPECT_EQ(slurp(file), in_place->text);
        EXPECT_EQ(slurp(file), *config_file_text(sample()));
        EXPECT_TRUE(same_but_change_time(file_stamp(file)->end, in_place->written));
        EXPECT_EQ(slurp(copy), replaced);
        EXPECT_EQ(mode_of(copy), 0600u);
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"config.toml", copy.filename().string()}));

        // The next save keeps that copy.
        ASSERT_TRUE(save_config_with_copy(Config{}, file, read_base(file), kNow + std::chrono::seconds(1)).saved.ok());
        EXPECT_EQ(slurp(copy), replaced);
    }
}

// A program writes the file in parts, through a descriptor it opened before
// the save (`{ head; sleep 1; tail; } > config.toml`), and is not done when
// a save replaces the file: the file it writes to is the save's copy, so
// its later bytes land there, and the save says what the copy was once it
// had named it; a write the save could not have read makes that fit no file.
TEST(SaveRace, AProgramStillWritingTheFileWritesToTheCopy) {
    struct Case {
        const char* name;
        bool exchange;
        bool copy_from_before;     // the newest dated copy holds these bytes already
        bool writes_before_rename;  // the program writes again right before the rename
    };
    const Case cases[] = {
        {"exchange", true, false, false},
        {"exchange, a save tried again finds its copy", true, true, false},
        {"rename", false, false, false},
        {"rename, the program writes right before it", false, false, true},
    };
    const std::string head = "# vom Generator\n[keys.1]\nlabel = \"Eins\"\n";
    const std::string middle = "[keys.2]\nlabel = \"Zwei\"\n";
    const std::string tail = "[keys.4]\nlabel = \"Vier\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        const FileBase base = read_base(file);
        fs::path expected_copy = save_copy_path(file, kNow);
        if (c.copy_from_before) {
            expected_copy = save_copy_path(file, kNow - std::chrono::minutes(1));
            write_file(expected_copy, head);
        }
        std::string written = head;
        RenameSeams seams(file, c.exchange);
        if (c.writes_before_rename) {
            // The refused exchange comes first, then the rename.
            seams.before([&] {
                seams.before([&] { ASSERT_EQ(::write(fd, middle.data(), middle.size()), ssize_t(middle.size())); });
            });
            written += middle;
        }
        const auto saved = save_config_with_copy(sample(), file, base, kNow).saved;
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_FALSE(seams.pending());
        EXPECT_EQ(slurp(file), saved->text);
        EXPECT_EQ(saved->copy, expected_copy);
        EXPECT_EQ(dated_copies_in(tmp.path()).size(), 1u);
        EXPECT_EQ(mode_of(expected_copy), 0600u);
        EXPECT_EQ(slurp(expected_copy), written);
        struct stat st {};
        ASSERT_EQ(::lstat(expected_copy.c_str(), &st), 0);
        ASSERT_TRUE(saved->copy_kept);
        EXPECT_EQ(*saved->copy_kept == file_identity(st), !c.writes_before_rename);
        EXPECT_EQ(*saved->copy_kept == FileIdentity{}, c.writes_before_rename);

        // The program goes on, and is done.
        ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
        ASSERT_EQ(::close(fd), 0);
        EXPECT_EQ(slurp(expected_copy), written + tail);
        EXPECT_EQ(slurp(file), saved->text);
        ASSERT_EQ(::lstat(expected_copy.c_str(), &st), 0);
        EXPECT_NE(*saved->copy_kept, file_identity(st));
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"config.toml", expected_copy.filename().string()}));
    }
}

// A configuration linked into another folder: the copy of a file that did
// not go back lies beside the link, as every copy does, where the next saves
// find it and count it among the copies they keep.
TEST(SaveRace, AFileThatDoesNotGoBackIsKeptBesideTheLink) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "dotfiles");
    fs::create_directories(tmp.path() / "cfg");
    const fs::path target = tmp.path() / "dotfiles" / "vestrel.toml";
    const fs::path link = tmp.path() / "cfg" / "config.toml";
    fs::create_symlink("../dotfiles/vestrel.toml", link);
    std::vector<fs::path> older;
    for (int i = 1; i <= 10; ++i) {
        older.push_back(save_copy_path(link, kNow - std::chrono::hours(11 - i)));
        write_file(older.back(), "Fassung " + std::to_string(i));
    }
    write_file(target, kByHand);
    // The file at the end of the link, named as the link leads to it.
    RenameSeams seams(link.parent_path() / "../dotfiles/vestrel.toml", true);
    seams.fail_exchange(2, EIO);
    SaveOutcome outcome{Error::msg("nicht versucht")};
    {
        const vestrel::test::FileSizeLimit full(kTooSmallForTheCopy);
        outcome = save_config_with_copy(sample(), link, read_base(link), kNow);
    }
    ASSERT_TRUE(outcome.saved.ok()) << outcome.saved.error().full();
    const fs::path copy = save_copy_path(link, kNow);
    EXPECT_EQ(copy.parent_path(), tmp.path() / "cfg");
    EXPECT_EQ(outcome.saved->copy, copy);
    EXPECT_EQ(slurp(copy), kByHand);
    EXPECT_EQ(names_in(tmp.path() / "dotfiles"), std::vector<std::string>{"vestrel.toml"});
    EXPECT_EQ(dated_copies_in(tmp.path() / "cfg").size(), kSaveCopiesKept);
    EXPECT_FALSE(fs::exists(older.front())) << "the oldest went";
    EXPECT_TRUE(fs::is_symlink(link));
}

// Without an exchange, a save whose rename fails has written its copy of the
// file already. Tried again and again, it writes no second one and removes
// none of the older copies: they go only once a save is done.
TEST(SaveRace, ASaveTriedAgainAfterFailedRenamesCostsNoCopy) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    std::vector<fs::path> older;
    for (int i = 1; i <= 10; ++i) {
        older.push_back(save_copy_path(file, kNow - std::chrono::hours(11 - i)));
        write_file(older.back(), "Fassung " + std::to_string(i));
    }
    const std::string by_hand = "# von Hand\nbrightness = 1\n";
    write_file(file, by_hand);
    RenameSeams seams(file, false);
    seams.fail_renames(EIO);
    for (int retry = 0; retry < 11; ++retry) {
        ASSERT_FALSE(save_config_with_copy(sample(), file, read_base(file), kNow).saved.ok());
    }
    EXPECT_EQ(slurp(file), by_hand);
    const fs::path copy = save_copy_path(file, kNow);
    EXPECT_EQ(slurp(copy), by_hand);
    EXPECT_EQ(dated_copies_in(tmp.path()).size(), older.size() + 1) << "one copy more, none gone";
    for (size_t i = 0; i < older.size(); ++i) EXPECT_EQ(slurp(older[i]), "Fassung " + std::to_string(i + 1));

    seams.fail_renames(0);
    auto saved = save_config_with_copy(sample(), file, read_base(file), kNow).saved;
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved->copy, copy);
    EXPECT_EQ(slurp(file), saved->text);
    EXPECT_EQ(dated_copies_in(tmp.path()).size(), kSaveCopiesKept);
    EXPECT_FALSE(fs::exists(older.front())) << "the oldest goes now";
}

}  // namespace
}  // namespace vestrel::config
