// Saving when the disk refuses to flush: this program puts its own fsync in
// front of the system's, which fails for folders or for files while a test
// asks it to. A flush that fails before the rename fails the save and keeps
// the old file; one of the folder after the rename does not undo the save.
#include "config/save.hpp"

#include "config/store.hpp"

#include "fs_test_util.hpp"
#include "save_test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Refuse { Nothing, Folders, Files };
std::atomic<Refuse> g_refuse{Refuse::Nothing};
std::atomic<int> g_refused{0};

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
    return system_fsync(fd);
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
    EXPECT_FALSE(fs::exists(save_temp_path(file)));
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
    EXPECT_EQ(st.error().full(),
              save_temp_path(file).string() + " lässt sich nicht schreiben: " + system_error_text(EIO));
    EXPECT_EQ(slurp(file), "brightness = 1\n");
}

}  // namespace
}  // namespace vestrel::config
