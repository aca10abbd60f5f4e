// Requests that other threads (the engine's change notifier, the SIGUSR1
// listener) and the menu handler leave for the window's main thread: repaint,
// bring the window to the front, and quit. Posting sets a flag and wakes the
// event loop; once the window is torn down the loop is no longer woken. The
// window's loop and frame take the flags on the main thread, where GLFW may be
// called.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vestrel::gui {

class WindowRequests {
public:
    // The loop's waker (glfwPostEmptyEvent); called on the posting thread.
    void set_waker(std::function<void()> wake);
    // No more wakes; waits for a wake in progress.
    void shut_down();

    void post_repaint();
    void post_bring_to_front();
    void post_quit();

    bool take_repaint() { return repaint_.exchange(false); }
    bool take_bring_to_front() { return bring_to_front_.exchange(false); }
    bool take_quit() { return quit_.exchange(false); }

private:
    void wake();
    std::mutex mutex_;
    std::function<void()> waker_;
    bool alive_ = true;
    std::atomic<bool> repaint_{false};
    std::atomic<bool> bring_to_front_{false};
    std::atomic<bool> quit_{false};
};

// The repaint notifier (the engine's change notifier in window mode), the
// bring-to-front callback and the menu's quit callback (the window's frame
// takes the request: it quits, or asks first while changes are unsaved):
// thread-safe, return at once.
std::function<void()> repaint_notifier(std::shared_ptr<WindowRequests> requests);
std::function<void()> bring_to_front_callback(std::shared_ptr<WindowRequests> requests);
std::function<void()> quit_request_callback(std::shared_ptr<WindowRequests> requests);

}  // namespace vestrel::gui
