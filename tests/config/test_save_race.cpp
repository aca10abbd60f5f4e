// Saving while an editor saves too: this program puts its own rename and
// exchange in front of the system's, so that an editor's save lands at the
// last moment before the save replaces the file, as a slow disk makes it
// happen, or the file system refuses the exchange, or the rename fails.
#include "config/save.hpp"

#include "config/store.hpp"

#include "file_size_limit.hpp"
#include "fs_test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs once, right before a rename or an exchange whose second name is this
// path (then the file is replaced).
std::string g_editor_target;
std::function<void()> g_editor;
// Whether the exchange is refused, as by a file system that has none.
std::atomic<bool> g_no_exchange{false};
// The error a rename onto the editor's target fails with; 0: none.
std::atomic<int> g_rename_error{0};
std::atomic<int> g_exchanges{0};

void editor_saves_before(const char* to) {
    if (!g_editor || g_editor_target != to) return;
    auto editor = std::move(g_editor);
    g_editor = nullptr;
    editor();
}

template <class Fn>
Fn system_call(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// glibc declares these as throwing nothing; the definitions say so too.
#if defined(__GLIBC__)
#define LIBC_NOTHROW noexcept
#else
#define LIBC_NOTHROW
#endif

extern "C" {

#if defined(__linux__)
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) LIBC_NOTHROW {
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn system_renameat2 = system_call<Fn>("renameat2");
    const bool exchange = (flags & RENAME_EXCHANGE) != 0;
    if (exchange) editor_saves_before(to);
    if (exchange && g_no_exchange) {
        errno = EINVAL;
        return -1;
    }
    const int result = system_renameat2(from_dir, from, to_dir, to, flags);
    if (exchange && result == 0) ++g_exchanges;
    return result;
}
#elif defined(__APPLE__)
int renamex_np(const char* from, const char* to, unsigned int flags) LIBC_NOTHROW {
    using Fn = int (*)(const char*, const char*, unsigned int);
    static const Fn system_renamex_np = system_call<Fn>("renamex_np");
    const bool exchange = (flags & RENAME_SWAP) != 0;
    if (exchange) editor_saves_before(to);
    if (exchange && g_no_exchange) {
        errno = ENOTSUP;
        return -1;
    }
    const int result = system_renamex_np(from, to, flags);
    if (exchange && result == 0) ++g_exchanges;
    return result;
}
#endif

int rename(const char* from, const char* to) LIBC_NOTHROW {
    using Fn = int (*)(const char*, const char*);
    static const Fn system_rename = system_call<Fn>("rename");
    editor_saves_before(to);
    if (const int err = g_rename_error.load(); err != 0 && g_editor_target == to) {
        errno = err;
        return -1;
    }
    return system_rename(from, to);
}

}  // extern "C"

namespace vestrel::config {
namespace {

namespace fs = std::filesystem;

using testing::slurp;
using testing::TempDir;
using testing::write_file;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

Config sample() {
    Config c;
    c.brightness = 75;
    return c;
}

// The seams as a test sets them, undone at its end.
class Seams {
public:
    explicit Seams(const fs::path& target, bool exchange) {
        g_editor_target = target.string();
        g_no_exchange = !exchange;
        g_exchanges = 0;
    }
    ~Seams() {
        g_editor = nullptr;
        g_editor_target.clear();
        g_no_exchange = false;
        g_rename_error = 0;
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;
};

// The file was written by the program; an editor saves its own text into it
// (as most do: a new file renamed over it) right before the save replaces
// it. The editor's text is what the save replaced, and it is kept.
TEST(SaveRace, AnEditorsSaveRightBeforeTheFileIsReplacedIsKept) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "the file system exchanges" : "no exchange: a plain rename");
        TempDir tmp;
        const fs::path file = tmp.path() / "config.toml";
        Config before = sample();
        before.brightness = 40;
        const std::string own = *config_file_text(before);
        write_file(file, own);
        const std::string editors = "# vom Editor gespeichert\nbrightness = 5\n";
        Seams seams(file, exchange);
        g_editor = [&] {
            write_file(tmp.path() / "editor.swp", editors);
            ASSERT_EQ(std::rename((tmp.path() / "editor.swp").c_str(), file.c_str()), 0);
        };
        auto saved = save_config_with_copy(sample(), file, file_digest(own), kNow);
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_FALSE(g_editor) << "the editor saved";
        EXPECT_EQ(g_exchanges.load(), exchange ? 1 : 0);
        EXPECT_EQ(slurp(file), *config_file_text(sample()));
        ASSERT_EQ(saved->copy, save_copy_path(file, kNow));
        EXPECT_EQ(slurp(*saved->copy), editors);
        EXPECT_FALSE(fs::exists(save_temp_path(file)));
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
        Seams seams(file, exchange);
        Result<SavedConfig> saved = Error::msg("nicht versucht");
        {
            const vestrel::test::FileSizeLimit full(4096);
            saved = save_config_with_copy(sample(), file, std::nullopt, kNow);
        }
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().full(), "Kopie " + save_copy_path(file, kNow).string() +
                                            " lässt sich nicht schreiben: " + system_error_text(EFBIG));
        EXPECT_EQ(g_exchanges.load(), exchange ? 2 : 0) << "out and back in";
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
    Seams seams(file, false);
    g_rename_error = EIO;
    auto saved = save_config_with_copy(sample(), file, file_digest(own), kNow);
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

}  // namespace
}  // namespace vestrel::config
