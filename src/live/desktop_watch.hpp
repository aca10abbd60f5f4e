// Seam: what the live poller's watchers read of the desktop, the frontmost
// application (pages that come forward with their applications) and whether
// the screen is locked (displays off while the Mac is locked).
//   does: answer one read at a time; a read may block (the poller runs it on
//         the runtime's pool for blocking jobs, never on a worker)
//   does not: notify changes, cache, decide what a change means
// macOS: desktop_watch_mac.cpp (the system bridge's reads through lsappinfo
// and ioreg). Elsewhere: a DesktopStandIn that knows no front application and
// leaves the lock unknown. Tests drive a DesktopStandIn of their own.
#pragma once

#include "system/programs.hpp"
#include "vocab/live_state.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vestrel::live {

class DesktopWatch {
public:
    virtual ~DesktopWatch() = default;
    // The frontmost application's name; none when it cannot be read.
    virtual std::optional<std::string> front_app() = 0;
    // 0 unlocked, 1 locked, 2 unknown (kScreen* in live_state.hpp).
    virtual uint8_t screen_locked() = 0;
};

// The platform's reads, with these programs where the platform runs any.
std::shared_ptr<DesktopWatch> platform_desktop_watch(const system::SystemPrograms& programs);

// A desktop of our own: it answers what it was last told and counts the
// reads. Any thread.
class DesktopStandIn final : public DesktopWatch {
public:
    std::optional<std::string> front_app() override;
    uint8_t screen_locked() override;

    void set_front_app(std::optional<std::string> name);
    void set_screen_lock(uint8_t state);

    int front_app_reads() const { return front_reads_.load(); }
    int screen_lock_reads() const { return lock_reads_.load(); }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> front_app_;
    uint8_t screen_lock_ = kScreenUnknown;
    std::atomic<int> front_reads_{0};
    std::atomic<int> lock_reads_{0};
};

}  // namespace vestrel::live
