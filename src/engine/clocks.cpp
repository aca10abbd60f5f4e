/*
 * Supplies the real clocks as one shared, stateless instance and splits wall times into whole
 * seconds and nanoseconds.
 */
#include "engine/clocks.hpp"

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
    // Division truncates toward zero, so times before the epoch need a borrow: -1.5 s gives -1 and
    // -500,000,000, which becomes -2 and 500,000,000.
    if (nsec < 0) {
        nsec += 1'000'000'000;
        --sec;
    }
    return {sec, nsec};
}

}  // namespace vestrel::engine
