#include "core/regular_file.hpp"

#include "process_resources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vestrel-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

using test::open_descriptors;

TEST_F(RegularFile, ReadsTheWholeFile) {
    std::string bytes;
    for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>(i * 7);  // more than one read's buffer
    auto read = read_regular_file(write("a.bin", bytes), 1 << 20);
    ASSERT_TRUE(read.ok()) << read.error().full();
    EXPECT_EQ(*read, bytes);

    auto empty = read_regular_file(write("empty", ""), 10);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
}

// What is no regular file is refused at once with what it is: a named pipe
// without a writer would otherwise hold the reader in `open` for ever, a
// device such as /dev/zero would be read until memory runs out.
TEST_F(RegularFile, RefusesWhatIsNoRegularFile) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    const std::pair<fs::path, std::string> table[] = {
        {fifo, "keine normale Datei, sondern eine benannte Pipe"},
        {"/dev/zero", "keine normale Datei, sondern ein Gerät"},
        {"/dev/null", "keine normale Datei, sondern ein Gerät"},
        {dir / "folder", "Is a directory"},
        {dir / "missing", "No such file or directory"},
        {write("file", "x") / "below", "Not a directory"},
    };
    const size_t before = open_descriptors();
    for (const auto& [path, cause] : table) {
        auto read = read_regular_file(path, 1 << 20);
        ASSERT_FALSE(read.ok()) << path;
        EXPECT_EQ(read.error().full(), cause) << path;
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(RegularFile, ALargerFileIsRefusedUnread) {
    auto at_limit = read_regular_file(write("ten", "0123456789"), 10);
    ASSERT_TRUE(at_limit.ok()) << at_limit.error().full();
    EXPECT_EQ(*at_limit, "0123456789");

    auto over = read_regular_file(write("eleven", "0123456789A"), 10);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().full(), "die Datei ist größer als 10 Bytes");

    // A sparse file of 1 GB: refused by its size, without reading a byte.
    const fs::path huge = dir / "huge";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    auto big = read_regular_file(huge, uint64_t(64) << 20);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().full(), "die Datei ist größer als 64 MB");
}

#ifdef __linux__
// A file whose size says nothing (the kernel's files report 0) is stopped by
// the limit while it is read.
TEST_F(RegularFile, TheLimitHoldsWhileReading) {
    auto status = read_regular_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.ok()) << status.error().full();
    ASSERT_GT(status->size(), 100u);
    auto cut = read_regular_file("/proc/self/status", 100);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().full(), "die Datei ist größer als 100 Bytes");
}
#endif

TEST(FileLimitText, WholeMegabytesKilobytesOrBytes) {
    const std::pair<uint64_t, const char*> table[] = {
        {uint64_t(64) << 20, "64 MB"}, {uint64_t(256) << 20, "256 MB"}, {4096, "4 kB"},
        {1536, "1536 Bytes"},          {10, "10 Bytes"},                {(uint64_t(1) << 20) + 1024, "1025 kB"},
    };
    for (const auto& [limit, text] : table) EXPECT_EQ(file_limit_text(limit), text) << limit;
}

// A file opened with its size is read a part at a time where asked, the
// last part shorter; a larger file is refused as a whole read refuses it.
TEST_F(RegularFile, APartIsReadWhereAsked) {
    std::string bytes;
    for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 13);
    auto file = open_regular_file_within(write("parts", bytes), 1 << 20);
    ASSERT_TRUE(file.ok()) << file.error().full();
    EXPECT_EQ(file->size, bytes.size());
    struct Row {
        uint64_t offset;
        size_t count, read;
    };
    const Row table[] = {{70'000, 20'000, 20'000}, {0, 10, 10}, {99'990, 100, 10}, {100'000, 5, 0}, {200'000, 5, 0}};
    for (const Row& r : table) {
        std::string part(r.count, '\0');
        auto n = read_file_at(file->handle, r.offset, part.data(), part.size());
        ASSERT_TRUE(n.ok()) << n.error().full();
        ASSERT_EQ(*n, r.read) << r.offset;
        EXPECT_EQ(part.substr(0, r.read), bytes.substr(std::min<size_t>(r.offset, bytes.size()), r.read)) << r.offset;
    }
    auto over = open_regular_file_within(write("over", "0123456789A"), 10);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().full(), "die Datei ist größer als 10 Bytes");
}

// The descriptor is not inherited by programs started meanwhile, and reads
// block as usual once the file is known to be a regular one.
TEST_F(RegularFile, TheOpenedFileIsCloseOnExecAndBlocking) {
    auto file = open_regular_file(write("a", "x"));
    ASSERT_TRUE(file.ok()) << file.error().full();
    EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(file->get(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
}  // namespace vestrel
