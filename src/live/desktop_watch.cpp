/*
 * Keeps a settable front application and lock state under one mutex, handing out copies to
 * readers.
 */
#include "live/desktop_watch.hpp"

#include <utility>

namespace vestrel::live {

std::optional<std::string> DesktopStandIn::front_app() {
    // Counted before locking, so a read still waiting for the mutex already shows.
    ++front_reads_;
    std::lock_guard lock(mutex_);
    return front_app_;
}

uint8_t DesktopStandIn::screen_locked() {
    ++lock_reads_;
    std::lock_guard lock(mutex_);
    return screen_lock_;
}

void DesktopStandIn::set_front_app(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    front_app_ = std::move(name);
}

void DesktopStandIn::set_screen_lock(uint8_t state) {
    std::lock_guard lock(mutex_);
    screen_lock_ = state;
}

}  // namespace vestrel::live
