#include "core/file_write.hpp"

#include <cerrno>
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

Status write_in_place(const std::filesystem::path& path, std::string_view bytes, mode_t new_bits, bool owner_only) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_bits);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return system_error(errno);
    // An older file keeps its permission bits through O_TRUNC.
    if (owner_only && ::fchmod(fd, 0600) != 0) return close_after(fd, errno);
    if (Status written = write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
    return {};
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
    return write_in_place(path, bytes, new_bits, false);
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_in_place(path, bytes, 0600, true);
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

Status write_temp_file(const std::filesystem::path& tmp, std::string_view content, NewFileMode mode) {
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    const mode_t create_bits = mode.exact ? 0600 : mode.bits;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_bits);
    if (fd < 0) return system_error(errno);
    // Exact bits, whatever the file-creation mask.
    if (mode.exact && ::fchmod(fd, mode.bits) != 0) return close_after(fd, errno);
    if (Status written = write_all(fd, content); !written) {
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) return close_after(fd, errno);
    if (::close(fd) != 0) return system_error(errno);
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Status replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp, std::string_view content,
                    NewFileMode mode) {
    Status written = write_temp_file(tmp, content, mode);
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = system_error(errno);
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    sync_folder(target.parent_path());
    return {};
}

}  // namespace vestrel
