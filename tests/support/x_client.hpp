// A client of the test's own on an X server (Xvfb): finds a program's window
// by its title and asks it to close as a window manager would. Where windows
// reach an X server only (not on macOS).
#pragma once

#include <chrono>
#include <string>

struct _XDisplay;

namespace vestrel::testing {

class XClient {
public:
    using WindowId = unsigned long;

    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The mapped top-level window with that title, polled until the limit;
    // 0 when there is none by then.
    WindowId wait_for_window(const std::string& title, std::chrono::milliseconds limit);

    // WM_DELETE_WINDOW, as a window manager sends it when the user closes the
    // window.
    void send_delete(WindowId w);

    // A click of the first button at a point of the window (window
    // coordinates), then WM_DELETE_WINDOW, sent together: the window takes
    // both in one go, as when a click and the close come within a frame.
    void send_click_then_delete(WindowId w, int x, int y);

private:
    WindowId find(WindowId parent, const std::string& title);
    _XDisplay* dpy_;
};

}  // namespace vestrel::testing
