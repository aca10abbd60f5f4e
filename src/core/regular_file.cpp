/*
 * Files are judged by their open descriptor, not by their name, so a name that changes hands after
 * the opening cannot alter what was checked. The size check and the whole-file read build on that
 * one opening and keep using its descriptor. Reading a part works on a handle the caller already
 * holds and applies no limit of its own.
 */
#include "core/regular_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

namespace {

// What a file that is not a regular one is, for the refusal.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "eine benannte Pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "ein Gerät";
    return "etwas anderes";
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // The source is left with -1, so its destructor closes nothing.
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::string file_limit_text(uint64_t limit) {
    constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    // Only exact multiples take the larger unit, so nothing is rounded: 2048 gives "2 kB", but
    // 1536 gives "1536 Bytes".
    if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MB", limit / kMiB);
    if (limit >= kKiB && limit % kKiB == 0) return fmt::format("{} kB", limit / kKiB);
    return fmt::format("{} Bytes", limit);
}

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(system_error(errno));
    // From here on the handle owns the descriptor, so each refusal below closes it.
    FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(system_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("keine normale Datei, sondern {}", kind_of(st.st_mode)));
    // Non-blocking mode mattered only for the opening; the other status flags stay as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(system_error(errno));
    return file;
}

namespace {

std::string too_large(uint64_t limit) { return fmt::format("die Datei ist größer als {}", file_limit_text(limit)); }

}  // namespace

Result<SizedFile> open_regular_file_within(const std::filesystem::path& path, uint64_t limit) {
    VTRY(FileHandle file, open_regular_file(path));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(system_error(errno));
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > limit) return fail(too_large(limit));
    return SizedFile{std::move(file), size};
}

Result<size_t> read_file_at(const FileHandle& file, uint64_t offset, void* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // After a short read both buffer and offset move on: with 60 of 100 bytes read, the next
        // call asks for 40 at offset + 60.
        const ssize_t n = ::pread(file.get(), static_cast<char*>(out) + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t limit) {
    VTRY(SizedFile file, open_regular_file_within(path, limit));
    std::string data;
    // The size only spares reallocations; the loop reads to the actual end, since the file may
    // change meanwhile.
    data.reserve(static_cast<size_t>(file.size));
    char buf[65536];
    for (;;) {
        // One byte past the limit tells a file that grew beyond it.
        const uint64_t room = limit - std::min<uint64_t>(limit, data.size());
        // With a limit of 10 and 10 bytes read, room is 0 and one byte is requested: none means
        // the end, one makes 11 and is refused.
        const size_t want = room >= sizeof buf ? sizeof buf : static_cast<size_t>(room) + 1;
        const ssize_t n = ::read(file.handle.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > limit) return fail(too_large(limit));
    }
    return data;
}

}  // namespace vestrel
