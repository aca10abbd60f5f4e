// What the test process holds open: descriptors and threads, counted before
// and after a stretch of work to show that nothing stays behind.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace vestrel::test {

inline size_t open_descriptors() {
    size_t n = 0;
    const long limit = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 0; fd < limit; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
    return n;
}

// The threads of this process where the system tells them cheaply.
inline std::optional<size_t> running_threads() {
#ifdef __linux__
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
#else
    return std::nullopt;
#endif
}

}  // namespace vestrel::test
