// What a file is right now, to notice that it changed: device, inode, size,
// modification and change time, of the file at the end of a link chain and
// of the name itself. A file replaced by one with the same modification time
// (a switched symbolic link, `cp -p`, `rsync -t`) or rewritten in place
// within the same second and size still gives another stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace vestrel {

// One file's identity and times, as stat or lstat gives them.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    int64_t ctime_sec = 0;
    int64_t ctime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStamp {
    FileIdentity end;   // the file a read gets (links followed)
    FileIdentity name;  // the name itself: a symbolic link, or the file again
    bool operator==(const FileStamp&) const = default;
};

// None when the file (at the end of the link chain) cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The identity in what stat, lstat or fstat gave.
FileIdentity file_identity(const struct stat& st);
// The identity of an open file (fstat); none when it cannot be looked at.
std::optional<FileIdentity> file_identity(int fd);

// Whether two identities are of the same file with the same size and
// modification time: all but the change time, which a rename or an exchange
// moves without changing a byte.
bool same_but_change_time(const FileIdentity& a, const FileIdentity& b);
// The same for both identities of two stamps.
bool same_but_change_time(const FileStamp& a, const FileStamp& b);

}  // namespace vestrel
