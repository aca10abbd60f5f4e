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
#include <string>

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
using test::RenameSeams;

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
        EXPECT_FALSE(fs::exists(save_temp_path(file)));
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

// A rename that fails leaves the file unchanged and the temporary file with
// the new text in place (the next save replaces it).
TEST(SaveRace, AFailedRenameLeavesTheTempFile) {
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
    const fs::path t = save_temp_path(file);
    ASSERT_TRUE(fs::is_regular_file(t));
    EXPECT_EQ(slurp(t), *config_file_text(sample()));
    struct stat st {};
    ASSERT_EQ(::stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The copy cannot be written and the file does not go back (the second
// exchange fails): the new text stays in place, and the replaced text, which
// would wait under the temporary name for the next save to remove it, gets
// a dated copy's name. The error says so.
TEST(SaveRace, AFileThatDoesNotGoBackLeavesItsTextInACopy) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    const std::string by_hand = "# von Hand, mit langen Notizen\n" + std::string(8000, '#') + "\nbrightness = 1\n";
    write_file(file, by_hand);
    RenameSeams seams(file, true);
    seams.fail_exchange(2, EIO);
    Result<SavedConfig> saved = Error::msg("nicht versucht");
    {
        const vestrel::test::FileSizeLimit full(4096);
        saved = save_config_with_copy(sample(), file, read_base(file), kNow).saved;
    }
    ASSERT_FALSE(saved.ok());
    const fs::path copy = save_copy_path(file, kNow);
    EXPECT_EQ(saved.error().full(), file.string() + " ist dennoch ersetzt, die vorige Datei liegt in " + copy.string() +
                                        ": Kopie " + copy.string() + " lässt sich nicht schreiben: " +
                                        system_error_text(EFBIG));
    EXPECT_EQ(seams.exchanges(), 1);
    EXPECT_EQ(slurp(file), *config_file_text(sample()));
    EXPECT_EQ(slurp(copy), by_hand);
    EXPECT_FALSE(fs::exists(save_temp_path(file)));

    // The next save keeps that copy.
    ASSERT_TRUE(save_config_with_copy(Config{}, file, read_base(file), kNow + std::chrono::seconds(1)).saved.ok());
    EXPECT_EQ(slurp(copy), by_hand);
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
