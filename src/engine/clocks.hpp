// The engine's two clocks (monotonic and wall), handed in so that tests can
// set the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace vestrel::engine {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

class Clocks {
public:
    virtual ~Clocks() = default;
    virtual SteadyTime monotonic() const = 0;
    virtual WallTime wall() const = 0;
};

// The system's steady and system clocks.
std::shared_ptr<Clocks> system_clocks();

// Seconds and nanoseconds since the Unix epoch; the nanoseconds are always
// 0 to 999,999,999 (a time before the epoch has negative seconds).
struct TimeStamp {
    int64_t sec = 0;
    int64_t nsec = 0;
    bool operator==(const TimeStamp&) const = default;
};

TimeStamp to_time_stamp(WallTime t);

}  // namespace vestrel::engine
