// Saving when the disk refuses to flush, or takes its time: this program puts
// its own fsync in front of the system's, which fails for folders or for
// files while a test asks it to, or lets an editor save while a folder is
// flushed. A flush that fails before the rename fails the save and keeps the
// old file; one of the folder after the rename does not undo the save.
#include "config/save.hpp"

#include "config/store.hpp"

#include "folder_names.hpp"
#include "fs_test_util.hpp"
#include "rename_seams.hpp"
#include "save_test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <functional>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Refuse { Nothing, Folders, Files };
std::atomic<Refuse> g_refuse{Refuse::Nothing};
std::atomic<int> g_refused{0};
// Runs once, right after the next flush of a folder; from the test's own
// thread.
std::function<void()> g_after_folder_flush;

}  // namespace

extern "C" int fsync(int fd) {
    struct stat st {};
    const Refuse refuse = g_refuse.load();
    if (refuse != Refuse::Nothing && ::fstat(fd, &st) == 0 &&
        S_ISDIR(st.st_mode) == (refuse == Refuse::Folders)) {
        ++g_refused;
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    static const Fsync system_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    const int result = system_fsync(fd);
    if (g_after_folder_flush && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        auto work = std::move(g_after_folder_flush);
        g_after_folder_flush = nullptr;
        work();
    }
    return result;
}

namespace vestrel::config {
namespace {

namespace fs = std::filesystem;

using testing::slurp;
using testing::TempDir;
using testing::write_file;

class RefusedFlush {
public:
    explicit RefusedFlush(Refuse what) {
        g_refused = 0;
        g_refuse = what;
    }
    ~RefusedFlush() { g_refuse = Refuse::Nothing; }
    RefusedFlush(const RefusedFlush&) = delete;
    RefusedFlush& operator=(const RefusedFlush&) = delete;
};

Config sample() {
    Config c;
    c.brightness = 75;
    return c;
}

// The save as the engine makes it, over a file written by hand.
Status save(const Config& c, const fs::path& file) {
    auto saved = save_config_with_copy(c, file, testing::read_base(file), std::chrono::system_clock::now()).saved;
    if (!saved) return std::move(saved).error();
    return {};
}

TEST(SaveFlush, FolderThatCannotBeFlushedAfterTheRename) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "brightness = 1\n");
    Status st;
    {
        RefusedFlush refuse(Refuse::Folders);
        st = save(sample(), file);
        ASSERT_GT(g_refused.load(), 0) << "the folder was not flushed, so nothing was refused";
    }
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(slurp(file).substr(0, kSaveHeader.size()), kSaveHeader);
    EXPECT_EQ(load_config(file)->brightness, 75);
    EXPECT_TRUE(test::temp_files_in(tmp.path()).empty());
}

TEST(SaveFlush, FileThatCannotBeFlushedKeepsTheOldFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    write_file(file, "brightness = 1\n");
    Status st;
    {
        RefusedFlush refuse(Refuse::Files);
        st = save(sample(), file);
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), file.string() + " lässt sich nicht schreiben: " + system_error_text(EIO));
    EXPECT_EQ(slurp(file), "brightness = 1\n");
    EXPECT_EQ(test::names_in(tmp.path()), std::vector<std::string>{"config.toml"});
}

// Without an exchange the file is read and kept in a copy, whose flush takes
// a while, before the rename: an editor's save meanwhile (in place, or by a
// rename) is no text the window has shown, and stays; nothing is saved. The
// same bytes written again are read again and saved over, in one copy.
TEST(SaveFlush, AnEditorsSaveWhileTheCopyIsFlushedIsNotReplaced) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    const std::string by_hand = "# von Hand\nbrightness = 1\n";
    const std::string editors = "# vom Editor\nbrightness = 5\n";
    struct Case {
        const char* name;
        bool in_place;  // else by a rename
        bool same_bytes;
    };
    const Case cases[] = {
        {"saved in place", true, false},
        {"saved by a rename", false, false},
        {"the same bytes written again in place", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        write_file(file, by_hand);
        const std::string written_again = c.same_bytes ? by_hand : editors;
        const vestrel::test::RenameSeams seams(file, /*exchange=*/false);
        g_after_folder_flush = [&] {
            if (c.in_place) {
                write_file(file, written_again);
            } else {
                write_file(tmp.path() / "editor.swp", written_again);
                ASSERT_EQ(::rename((tmp.path() / "editor.swp").c_str(), file.c_str()), 0);
            }
        };
        const auto outcome = save_config_with_copy(sample(), file, testing::read_base(file), now);
        EXPECT_FALSE(g_after_folder_flush) << "the editor saved";
        g_after_folder_flush = nullptr;
        const fs::path copy = save_copy_path(file, now);
        EXPECT_EQ(slurp(copy), by_hand);
        EXPECT_EQ(test::dated_copies_in(tmp.path()), std::vector<std::string>{copy.filename().string()});
        EXPECT_TRUE(test::temp_files_in(tmp.path()).empty());
        EXPECT_FALSE(outcome.put_back);
        if (c.same_bytes) {
            ASSERT_TRUE(outcome.saved.ok()) << outcome.saved.error().full();
            EXPECT_EQ(outcome.saved->copy, copy);
            EXPECT_EQ(slurp(file), outcome.saved->text);
            EXPECT_FALSE(outcome.changed_outside);
            continue;
        }
        ASSERT_FALSE(outcome.saved.ok());
        EXPECT_EQ(outcome.saved.error().full(), file.string() + " wurde außerhalb geändert");
        EXPECT_TRUE(outcome.changed_outside);
        EXPECT_EQ(slurp(file), editors);
    }
}

}  // namespace
}  // namespace vestrel::config
