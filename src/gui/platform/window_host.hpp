// Seam: what the window's frame code asks of the native window and its event
// loop.
//   does: show, hide and focus the window, repaint now or after a delay, tell
//         whether the user asked to close it in this frame and cancel that,
//         close it for good
//   does not: draw, own the ImGui context, talk to the engine
// GLFW: run_gui.cpp (the product, main thread only); tests: a fake that
// records the commands.
#pragma once

#include <chrono>

namespace vestrel::gui {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void set_visible(bool visible) = 0;
    virtual void focus() = 0;
    // Another frame soon, without input.
    virtual void request_repaint() = 0;
    // A frame no later than `delay` from now.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // The user asked to close the window (title-bar button, shortcut) and the
    // request stands.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    // Closes the window for good, as a close that goes ahead: the loop ends
    // after this frame.
    virtual void close_for_good() = 0;
};

}  // namespace vestrel::gui
