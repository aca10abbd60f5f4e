#include "engine/clocks.hpp"

#include <sys/stat.h>

namespace vestrel::engine {

namespace {

class SystemClocks final : public Clocks {
public:
    SteadyTime monotonic() const override { return std::chrono::steady_clock::now(); }
    WallTime wall() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<Clocks> system_clocks() {
    static const std::shared_ptr<Clocks> clocks = std::make_shared<SystemClocks>();
    return clocks;
}

TimeStamp to_time_stamp(WallTime t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t sec = ns / 1'000'000'000;
    int64_t nsec = ns % 1'000'000'000;
    if (nsec < 0) {
        nsec += 1'000'000'000;
        --sec;
    }
    return {sec, nsec};
}

std::optional<TimeStamp> file_mtime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#if defined(__APPLE__)
    return TimeStamp{static_cast<int64_t>(st.st_mtimespec.tv_sec), static_cast<int64_t>(st.st_mtimespec.tv_nsec)};
#else
    return TimeStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
#endif
}

}  // namespace vestrel::engine
