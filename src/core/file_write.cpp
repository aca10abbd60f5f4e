#include "core/file_write.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

namespace {

// Closes fd after a failure, keeping the failure's error number.
Error close_after(int fd, int err) {
    ::close(fd);
    return system_error(err);
}

// Creates a file that does not exist yet, without following a link there;
// -1 with errno on failure.
int open_new_file(const std::filesystem::path& path, NewFileMode mode) {
    const mode_t create_bits = mode.exact ? 0600 : mode.bits;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_bits);
}

// Gives the new file its bits, writes the content through to the disk and
// closes it; with `written`, what the file is then goes there.
Status fill_new_file(int fd, std::string_view content, NewFileMode mode, FileIdentity* written = nullptr) {
    // Exact bits, whatever the file-creation mask.
    if (mode.exact && ::fchmod(fd, mode.bits) != 0) return close_after(fd, errno);
    if (Status filled = write_all(fd, content); !filled) {
        ::close(fd);
        return filled;
    }
    if (::fsync(fd) != 0) return close_after(fd, errno);
    if (written) {
        const std::optional<FileIdentity> id = file_identity(fd);
        if (!id) return close_after(fd, errno);
        *written = *id;
    }
    if (::close(fd) != 0) return system_error(errno);
    return {};
}

// Why a folder refused a new file: in words where it is the folder's doing
// (no write permission for the user, a read-only volume), else the system's
// text.
Error cannot_create_in(const std::filesystem::path& folder, int err) {
    if (err != EACCES && err != EPERM && err != EROFS) return system_error(err);
    std::error_code ec;
    std::filesystem::path shown = folder.empty() ? std::filesystem::current_path(ec) : folder;
    if (ec) shown = ".";
    return Error::msg(fmt::format("der Ordner {} ist schreibgeschützt", unicode::utf8_lossy(shown.native())));
}

// The file system (or the kernel) has no exchange, or a name is missing.
bool no_exchange_here(int err) {
    switch (err) {
        case EINVAL:
        case ENOSYS:
        case ENOENT:
        case ENOTSUP:
            return true;
        default:
            return err == EOPNOTSUPP;  // the same number as ENOTSUP on Linux
    }
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, NewFileMode mode,
                        bool keep_bits) {
    VTRY(const std::filesystem::path target, link_chain_end(path));
    // A file made read-only is left alone, as an open for writing would.
    if (write_protected(target)) return system_error(EACCES);
    struct stat st;
    if (keep_bits && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = {st.st_mode & 07777, true};
    VTRY(const TempFile tmp, write_temp_file(target, bytes, mode));
    return put_in_place(tmp.path, target, Placing::Replace);
}

}  // namespace

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        if (n == 0) return Error::msg("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t new_bits) {
    return write_whole_file(path, bytes, NewFileMode{new_bits, false}, true);
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, NewFileMode{0600, true}, false);
}

Result<std::filesystem::path> link_chain_end(std::filesystem::path p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return system_error(errno);
        target.resize(static_cast<size_t>(n));
        std::filesystem::path next(target);
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return system_error(ELOOP);
}

namespace {

// The next temporary name beside `target`: ".{name}.tmp-{pid}-{n}".
std::filesystem::path next_temp_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = target;
    tmp.replace_filename("." + target.filename().native() + ".tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)));
    return tmp;
}

}  // namespace

Result<TempFile> write_temp_file(const std::filesystem::path& target, std::string_view content, NewFileMode mode) {
    for (int tries = 0; tries < 100; ++tries) {
        std::filesystem::path tmp = next_temp_name(target);
        const int fd = open_new_file(tmp, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return cannot_create_in(target.parent_path(), errno);
        FileIdentity written;
        if (Status filled = fill_new_file(fd, content, mode, &written); !filled) {
            ::unlink(tmp.c_str());
            return std::move(filled).error();
        }
        return TempFile{std::move(tmp), written};
    }
    return system_error(EEXIST);
}

Result<std::filesystem::path> link_under_temp_name(const std::filesystem::path& file) {
    for (int tries = 0; tries < 100; ++tries) {
        std::filesystem::path tmp = next_temp_name(file);
        if (::link(file.c_str(), tmp.c_str()) == 0) return tmp;
        if (errno != EEXIST) return system_error(errno);
    }
    return system_error(EEXIST);
}

Status put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& target, Placing how) {
    // Where nothing may stand: a second name for the file, which fails when
    // anything has come to stand under the target's name (the portable rename
    // that replaces nothing), then the temporary name goes.
    const bool placed = how == Placing::Replace ? ::rename(tmp.c_str(), target.c_str()) == 0
                                                : ::link(tmp.c_str(), target.c_str()) == 0;
    const int err = errno;
    if (how == Placing::WhereNothingStands || !placed) ::unlink(tmp.c_str());
    if (!placed) return system_error(err);
    sync_folder(target.parent_path());
    return {};
}

bool write_protected(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // Root may write any file: a file without a write bit is meant to be left
    // alone as well.
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

Result<bool> write_new_file(const std::filesystem::path& path, std::string_view content, NewFileMode mode) {
    const int fd = open_new_file(path, mode);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) return system_error(errno);
    if (Status filled = fill_new_file(fd, content, mode); !filled) {
        ::unlink(path.c_str());
        return std::move(filled).error();
    }
    return true;
}

Result<bool> exchange_files(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return true;
#else
    errno = ENOSYS;
#endif
    const int err = errno;
    if (no_exchange_here(err)) return false;
    return system_error(err);
}

void sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace vestrel
