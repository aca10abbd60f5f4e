// A file's stamp stays the same while nothing happens to it and changes with
// every replacement, also one that keeps the modification time.
#include "core/file_stamp.hpp"

#include "fs_test_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {
namespace {

namespace fs = std::filesystem;

struct Stamps : ::testing::Test {
    config::testing::TempDir tmp;
    // Initialised from tmp, so it has to be declared after it.
    fs::path dir = tmp.path();
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before a stamp is taken.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

// Every file's modification time is this one.
void set_old_mtime(const fs::path& p) {
    // Access time first, then modification time. With AT_SYMLINK_NOFOLLOW a link gets the time
    // itself and not the file it points to.
    const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(Stamps, NothingHappenedNothingChanged) {
    const fs::path file = dir / "config.toml";
    EXPECT_EQ(file_stamp(file), std::nullopt);
    write(file, "brightness = 60\n");
    const auto first = file_stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(file_stamp(file), first);
    std::ifstream(file).get();  // reading changes nothing
    EXPECT_EQ(file_stamp(file), first);
}

TEST_F(Stamps, AReplacementWithTheSameTimeChangesTheStamp) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& config)> replace;
    };
    const Case cases[] = {
        {"a link switched to a link to the same file",
         [&](const fs::path& config) {
             // The rename replaces the link itself; the file at its end stays the same, so only
             // the link can give the change away.
             fs::create_symlink("a.toml", dir / "neu.lnk");
             set_old_mtime(dir / "neu.lnk");
             fs::rename(dir / "neu.lnk", config);
         }},
        {"a file renamed over it, as rsync -t does",
         [&](const fs::path& config) {
             write(dir / "b.toml", "brightness = 61\n");
             set_old_mtime(dir / "b.toml");
             // The link stays and its target becomes another file with an equal size and time.
             fs::rename(dir / "b.toml", dir / "a.toml");
             (void)config;
         }},
        {"rewritten in place with as many bytes and its time put back",
         [&](const fs::path& config) {
             const int fd = ::open((dir / "a.toml").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Both texts have 16 bytes and the file is not replaced, so name, size and
             // modification time all match afterwards. What is left is the change time, which the
             // system sets itself and utimensat cannot put back.
             ASSERT_EQ(::write(fd, "brightness = 61\n", 16), 16);
             ::close(fd);
             set_old_mtime(dir / "a.toml");
             (void)config;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same link and file, without leftovers of the one before.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path config = dir / "config.toml";
        write(dir / "a.toml", "brightness = 60\n");
        set_old_mtime(dir / "a.toml");
        fs::create_symlink("a.toml", config);
        set_old_mtime(config);
        const auto before = file_stamp(config);
        ASSERT_TRUE(before);
        // The change time counts in the system's clock ticks: let one pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.replace(config);
        const auto after = file_stamp(config);
        ASSERT_TRUE(after);
        // Shows that the time really was kept, so the difference below must come from something
        // else in the stamp.
        EXPECT_EQ(after->end.mtime_sec, before->end.mtime_sec);
        EXPECT_NE(after, before);
    }
}

}  // namespace
}  // namespace vestrel
