// The product binary's window mode as a whole, under an Xvfb server of its
// own: the window opens, a second start's SIGUSR1 leaves it running, closing
// it as a user would ends the process with status 0, and SIGTERM (for which
// the window mode sets up nothing) ends it as the system's default does.
// Without a display: process_test.cpp.
#include "app/example_config.hpp"

#include "app_test_util.hpp"
#include "child_process.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <thread>

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;
using vestrel::testing::ChildOptions;
using vestrel::testing::ChildProcess;
using vestrel::testing::Finished;
using vestrel::testing::run_to_end;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::Xvfb;

const std::filesystem::path kVestrel = VESTREL_BIN;

// A client of the test's own on the server: finds the program's window by
// its title and asks it to close as a window manager would.
class XClient {
public:
    explicit XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // The mapped top-level window with that title, polled until the limit.
    Window wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Window w = find(DefaultRootWindow(dpy_), title)) return w;
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    void send_delete(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

private:
    Window find(Window parent, const std::string& title) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy_, parent, &root, &up, &children, &count)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attrs{};
            if (XFetchName(dpy_, children[i], &name) && name) {
                if (title == name && XGetWindowAttributes(dpy_, children[i], &attrs) &&
                    attrs.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(name);
            }
            if (!found) found = find(children[i], title);
        }
        if (children) XFree(children);
        return found;
    }

    Display* dpy_;
};

class WindowMode : public ::testing::Test {
protected:
    Xvfb server;  // goes last, after the client and the program

    void SetUp() override {
        if (display().empty()) GTEST_SKIP() << "Xvfb is not available";
    }
    const std::string& display() const { return server.display(); }
    ChildOptions opts(std::optional<std::string> display_value) const {
        return {home.path(),
                {{"HOME", home.path().string()}, {"DISPLAY", std::move(display_value)}, {"WAYLAND_DISPLAY", std::nullopt}}};
    }
    // Starts the window mode and waits for its window (`window`).
    std::unique_ptr<ChildProcess> start_window() {
        x = std::make_unique<XClient>(display());
        EXPECT_TRUE(x->ok());
        auto p = std::make_unique<ChildProcess>(kVestrel, std::vector<std::string>{}, opts(display()));
        if (x->ok()) window = x->wait_for_window("vestrel", vestrel::testing::kWaitLimit);
        EXPECT_NE(window, 0u) << p->out() << p->err();
        return p;
    }

    std::unique_ptr<XClient> x;
    Window window = 0;

    TempDir home;
    std::filesystem::path config = home.path() / ".config" / "vestrel" / "config.toml";
    std::filesystem::path lock = home.path() / ".config" / "vestrel" / "vestrel.lock";
};

TEST_F(WindowMode, OpensSurvivesSigusr1AndEndsWithStatusZeroWhenClosed) {
    auto p = start_window();
    ASSERT_NE(window, 0u);
    // First start: the example is written and the lock names a window.
    EXPECT_EQ(slurp(config), example_config_text());
    EXPECT_EQ(slurp(lock), fmt::format("{} window", p->pid()));

    // A second start brings the window forward and leaves it running.
    const Finished second = run_to_end(kVestrel, {}, opts(display()));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "vestrel läuft schon – das Fenster wird nach vorne geholt.\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(p->running());

    // Closing the window quits: the engine stops and the process ends.
    x->send_delete(window);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(WindowMode, SigtermEndsItWithTheDefaultAction) {
    auto p = start_window();
    ASSERT_NE(window, 0u);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace vestrel::app
