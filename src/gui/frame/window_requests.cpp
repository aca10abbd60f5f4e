/*
 * Carries requests to the main loop as atomic flags, each set before the wake so that the woken
 * loop finds it. Several posts before a take merge into one.
 */
#include "gui/frame/window_requests.hpp"

#include <utility>

namespace vestrel::gui {

void WindowRequests::set_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(wake);
}

void WindowRequests::shut_down() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    waker_ = nullptr;
}

void WindowRequests::wake() {
    std::lock_guard lock(mutex_);
    // Called with the mutex held, which is what makes shut_down wait; the waker must therefore not
    // call back into wake, set_waker or shut_down.
    if (alive_ && waker_) waker_();
}

void WindowRequests::post_repaint() {
    repaint_ = true;
    wake();
}

void WindowRequests::post_bring_to_front() {
    bring_to_front_ = true;
    wake();
}

void WindowRequests::post_quit() {
    quit_ = true;
    wake();
}

std::function<void()> repaint_notifier(std::shared_ptr<WindowRequests> requests) {
    return [requests] { requests->post_repaint(); };
}

std::function<void()> bring_to_front_callback(std::shared_ptr<WindowRequests> requests) {
    return [requests] { requests->post_bring_to_front(); };
}

std::function<void()> quit_request_callback(std::shared_ptr<WindowRequests> requests) {
    return [requests] { requests->post_quit(); };
}

}  // namespace vestrel::gui
