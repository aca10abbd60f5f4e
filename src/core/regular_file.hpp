// Files read safely: only regular files are read, they are opened without
// blocking (a named pipe or a device never holds the caller), and never more
// than a limit that the caller names for its kind of file is read. Every
// file the program reads goes through here: whole, or a part at a time
// (pictures, which may be large).
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace vestrel {

// An open file descriptor that closes itself.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& o) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens a regular file for reading: close-on-exec, without waiting for a
// writer and without becoming the controlling terminal. A folder fails with
// the system's text (EISDIR), a named pipe or a device with "keine normale
// Datei, sondern …" naming what it is. The descriptor comes back in blocking
// mode. The errors are causes: callers put their own text in front.
Result<FileHandle> open_regular_file(const std::filesystem::path& path);

// A regular file opened as above, with its size at the opening; one of more
// than `limit` bytes fails with "die Datei ist größer als {}" (the limit in
// MB, kB or bytes) without being read.
struct SizedFile {
    FileHandle handle;
    uint64_t size = 0;
};
Result<SizedFile> open_regular_file_within(const std::filesystem::path& path, uint64_t limit);

// Up to `count` bytes of a file from `offset` on into `out`, without moving
// the file's position: how many, fewer only where the file ends. Interrupted
// and partial reads are repeated; a failed read gives the system's text.
Result<size_t> read_file_at(const FileHandle& file, uint64_t offset, void* out, size_t count);

// The whole content of a regular file (opened as above) of at most `limit`
// bytes; a larger file fails with "die Datei ist größer als {}" (the limit in
// MB, kB or bytes) without being read. Interrupted reads are repeated; a
// failed read gives the system's text.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t limit);

// The limit as the refusal shows it: "64 MB", "4 kB" or "10 Bytes".
std::string file_limit_text(uint64_t limit);

}  // namespace vestrel
