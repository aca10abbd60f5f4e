/*
 * Copies stat results into plain fixed-width fields. Lookups by path and by descriptor share one
 * conversion, so an open file's identity compares directly with either half of a stamp.
 */
#include "core/file_stamp.hpp"

#include <sys/stat.h>

namespace vestrel {

FileIdentity file_identity(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
#if defined(__APPLE__)
    // macOS names the nanosecond timestamps differently from Linux.
    id.mtime_sec = st.st_mtimespec.tv_sec;
    id.mtime_nsec = st.st_mtimespec.tv_nsec;
    id.ctime_sec = st.st_ctimespec.tv_sec;
    id.ctime_nsec = st.st_ctimespec.tv_nsec;
#else
    id.mtime_sec = st.st_mtim.tv_sec;
    id.mtime_nsec = st.st_mtim.tv_nsec;
    id.ctime_sec = st.st_ctim.tv_sec;
    id.ctime_nsec = st.st_ctim.tv_nsec;
#endif
    return id;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat end {};
    struct stat name {};
    // A dangling link passes lstat but fails stat, so it gives no stamp.
    if (::stat(path.c_str(), &end) != 0 || ::lstat(path.c_str(), &name) != 0) return std::nullopt;
    return FileStamp{file_identity(end), file_identity(name)};
}

std::optional<FileIdentity> file_identity(int fd) {
    struct stat st {};
    // Asks the descriptor, so a path renamed or replaced since the open does not matter.
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return file_identity(st);
}

bool same_but_change_time(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec;
}

bool same_but_change_time(const FileStamp& a, const FileStamp& b) {
    return same_but_change_time(a.end, b.end) && same_but_change_time(a.name, b.name);
}

}  // namespace vestrel
