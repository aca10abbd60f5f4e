// Requests that other threads (the engine's change notifier, the SIGUSR1
// listener) and the menu handler leave for the window's main thread: repaint,
// and bring the window to the front. Posting sets a flag and wakes the event
// loop; once the window is torn down the loop is no longer woken. The window
// host takes the flags on the main thread, where GLFW may be called.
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

    bool take_repaint() { return repaint_.exchange(false); }
    bool take_bring_to_front() { return bring_to_front_.exchange(false); }

private:
    void wake();
    std::mutex mutex_;
    std::function<void()> waker_;
    bool alive_ = true;
    std::atomic<bool> repaint_{false};
    std::atomic<bool> bring_to_front_{false};
};

// The repaint notifier (the engine's change notifier in window mode) and the
// bring-to-front callback: thread-safe, return at once.
std::function<void()> repaint_notifier(std::shared_ptr<WindowRequests> requests);
std::function<void()> bring_to_front_callback(std::shared_ptr<WindowRequests> requests);

}  // namespace vestrel::gui
