/*
 * Finds another program's window through the X server and sends it synthetic events. The
 * connection opened in the constructor is shared by all methods and closed in the destructor; the
 * others need ok() to hold first. A test gets a window from wait_for_window, which repeats the
 * recursive find from the root window, and passes it to one of the send methods. Both end in
 * send_delete, whose XFlush pushes out what is still buffered.
 */
#include "x_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace vestrel::testing {

XClient::XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
}

XClient::WindowId XClient::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (WindowId w = find(DefaultRootWindow(dpy_), title)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

void XClient::send_click_then_delete(WindowId w, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.window = w;
        ev.xbutton.root = DefaultRootWindow(dpy_);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        // X reports the button state from just before the event: none held at the press, button 1
        // at the release.
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(dpy_, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    send_delete(w);
}

void XClient::send_delete(WindowId w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window, whatever events it
    // selected.
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
}

// Depth first, so a window that a window manager put inside a frame is found too; `parent` itself
// is not tested.
XClient::WindowId XClient::find(WindowId parent, const std::string& title) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy_, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs{};
        if (XFetchName(dpy_, children[i], &name) && name) {
            // IsViewable needs all ancestors mapped as well.
            if (title == name && XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
        if (!found) found = find(children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace vestrel::testing
