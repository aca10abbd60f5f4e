// The product binary's window mode as a whole, under an Xvfb server of its
// own: the window opens, a second start's SIGUSR1 leaves it running, closing
// it as a user would ends the process with status 0, and SIGTERM (for which
// the window mode sets up nothing) ends it as the system's default does.
#include "app/example_config.hpp"

#include "app_test_util.hpp"
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;
using vestrel::testing::ChildOptions;
using vestrel::testing::ChildProcess;
using vestrel::testing::Finished;
using vestrel::testing::run_to_end;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;

const std::filesystem::path kVestrel = VESTREL_BIN;

// An Xvfb server on a display number it picks itself; stopped at the end.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        // -terminate: the server also ends with its last client when a
        // failing test never gets to stop it.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-screen", "0", "1280x800x24",
                                         "-nolisten", "tcp", "-terminate"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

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
    void SetUp() override {
        if (display().empty()) GTEST_SKIP() << "Xvfb is not available";
    }
    const std::string& display() const { return server.display(); }
    ChildOptions opts(std::optional<std::string> display_value) const {
        return {home.path(),
                {{"HOME", home.path().string()}, {"DISPLAY", std::move(display_value)}, {"WAYLAND_DISPLAY", std::nullopt}}};
    }
    // Starts the window mode and waits for its window.
    std::unique_ptr<ChildProcess> start_window(XClient& x, Window& w) {
        auto p = std::make_unique<ChildProcess>(kVestrel, std::vector<std::string>{}, opts(display()));
        w = x.wait_for_window("vestrel", vestrel::testing::kWaitLimit);
        EXPECT_NE(w, 0u) << p->out() << p->err();
        return p;
    }

    Xvfb server;
    TempDir home;
    std::filesystem::path config = home.path() / ".config" / "vestrel" / "config.toml";
    std::filesystem::path lock = home.path() / ".config" / "vestrel" / "vestrel.lock";
};

TEST_F(WindowMode, OpensSurvivesSigusr1AndEndsWithStatusZeroWhenClosed) {
    XClient x(display());
    ASSERT_TRUE(x.ok());
    Window w = 0;
    auto p = start_window(x, w);
    ASSERT_NE(w, 0u);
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
    x.send_delete(w);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(WindowMode, SigtermEndsItWithTheDefaultAction) {
    XClient x(display());
    ASSERT_TRUE(x.ok());
    Window w = 0;
    auto p = start_window(x, w);
    ASSERT_NE(w, 0u);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 128 + SIGTERM);
}

TEST_F(WindowMode, WithoutDisplayTheWindowCannotOpen) {
    const Finished f = run_to_end(kVestrel, {}, opts(std::nullopt));
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(f.err.starts_with("Fehler: Fenster ließ sich nicht öffnen: ")) << f.err;
    EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << f.err;
    EXPECT_EQ(f.out, "");
}

}  // namespace
}  // namespace vestrel::app
