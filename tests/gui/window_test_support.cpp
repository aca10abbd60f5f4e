/*
 * Runs the real window on a virtual X server and stands in for the engine behind it. A scripted
 * run hooks a callback into the frame loop that calls the test's step, or records a failure once
 * the watchdog's deadline has passed; either way the end is to quiet the watchdog first and then
 * ask the window to close. Clicks go through xdotool at screen positions worked out from the
 * window's origin and the rectangles noted while drawing. The recording engine receives commands
 * on a thread of its own and shares their list with the test under a mutex.
 */
#include "window_test_support.hpp"

#include "../render/test_support.hpp"
#include "gui_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// Mesa's software renderer keeps a few allocations for the life of the
// process and is unloaded at exit, which hides its name from the leak report.
// It is kept loaded here and its allocations are not counted as leaks.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name and reads one pattern per line; a leak is
    // dropped when a frame of its stack matches one.
    return "leak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libGL.so\nleak:libLLVM\nleak:libglapi.so\n";
}

namespace {
// Runs while the program's globals are initialised, before a test opens a window. A library that
// cannot be loaded yields a null handle, which is ignored, so the tests still start without it.
[[maybe_unused]] const bool kGlDriverPinned = [] {
    for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
    return true;
}();
}  // namespace

namespace vestrel::gui::test {

bool has_xdotool() { return std::system("command -v xdotool >/dev/null") == 0; }

std::optional<std::string> missing_for_window(const vestrel::testing::Xvfb& xvfb) {
    if (xvfb.display().empty()) return "Xvfb is not available";
    if (!has_xdotool()) return "xdotool is not available";
    return std::nullopt;
}

void use_display(const vestrel::testing::Xvfb& xvfb) {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

void save_picture(const std::string& name, const render::RgbImage& img) {
    const std::string dir = output_dir();
    if (dir.empty() || img.width == 0) return;
    std::filesystem::create_directories(dir);
    render::test::Picture pic =
        sorvalix::images::Image::blank(img.width, img.height, sorvalix::images::PixelLayout::Rgba8);
    // Source pixels take 3 bytes and target pixels 4: pixel 2 copies bytes 6 to 8 into 8 to 10 and
    // sets byte 11 to opaque.
    for (size_t i = 0, n = size_t(img.width) * img.height; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) pic.pixels[i * 4 + c] = img.pixels[i * 3 + c];
        pic.pixels[i * 4 + 3] = 255;
    }
    render::test::write_png(std::filesystem::path(dir) / (name + ".png"), pic);
}

// The thread member is declared last, so the mutex, the condition variable and the flag exist
// before watch() uses them.
Watchdog::Watchdog(Clock::duration limit) : deadline_(Clock::now() + limit), thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
    // Without this the join would wait forever, as watch() ends only on the flag.
    closing();
    thread_.join();
}

void Watchdog::closing() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    cv_.notify_all();
}

void Watchdog::watch() {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline_, [&] { return closing_; });
    while (!closing_) {
        // Posted with the mutex held, so closing() cannot return in the middle of a wake-up and
        // none follows it.
        glfwPostEmptyEvent();
        cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return closing_; });
    }
}

Status run_scripted_window(GuiLaunch launch, const std::function<bool(FrameView&)>& step,
                           std::chrono::seconds limit) {
    launch.hooks.note_items = true;
    launch.hooks.make_menus = [] { return platform_menu_system(); };
    Watchdog watchdog(limit);
    launch.hooks.after_frame = [&](FrameView& v) {
        bool done = false;
        if (watchdog.expired()) {
            ADD_FAILURE() << "the window did not get through the test in time (frame " << v.index << ")";
            done = true;
        } else {
            done = step(v);
        }
        if (done) {
            // Has to come before the close request: a wake-up must not reach GLFW while the window
            // is being torn down.
            watchdog.closing();
            v.request_close();
        }
    };
    return run_gui(std::move(launch));
}

void click(const FrameView& v, ImVec2 p) {
    std::system(fmt::format("xdotool mousemove {} {} click 1", v.window_x + int(p.x), v.window_y + int(p.y)).c_str());
}

bool click_item(const FrameView& v, std::string_view id, float from_right) {
    auto r = item(v.ui, id);
    if (!r) return false;
    // With a right edge at 300, a from_right of 10 clicks at x 290, at half the item's height.
    click(v, from_right > 0 ? ImVec2(r->Max.x - from_right, r->GetCenter().y) : r->GetCenter());
    return true;
}

void run_window_on_file(const std::filesystem::path& file, const std::string& toml, EngineStarter start_engine,
                        const std::function<bool(FrameView&)>& step) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // window opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << toml;
    GuiLaunch l;
    l.config_path = file;
    l.start_engine = std::move(start_engine);
    Status st = run_scripted_window(std::move(l), step, std::chrono::seconds(90));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
}

EngineStarter RecordingEngine::starter() {
    return [this](EngineThreadStart start) -> Status {
        shared = start.shared;
        // Done before the thread starts, so the first command already meets the prepared state.
        if (initial_state) shared->with_state(initial_state);
        thread = std::thread([this, rx = std::move(start.commands), ended = std::move(start.ended)]() mutable {
            while (auto cmd = rx.receive_for(patience)) {
                // Read before the command is moved into the list, after which its content can no
                // longer be relied on.
                bool quit = std::holds_alternative<engine::command::Quit>(*cmd);
                {
                    std::lock_guard lock(mutex);
                    commands.push_back(std::move(*cmd));
                }
                if (quit) {
                    ended.send(EngineEnded{});
                    return;
                }
            }
        });
        return {};
    };
}

std::vector<engine::GuiCommand> RecordingEngine::seen() {
    std::lock_guard lock(mutex);
    return commands;
}

std::vector<config::Config> RecordingEngine::applied() {
    std::lock_guard lock(mutex);
    std::vector<config::Config> out;
    for (const auto& c : commands) {
        if (auto* a = std::get_if<engine::command::ApplyConfig>(&c)) out.push_back(*a->config);
    }
    return out;
}

RecordingEngine::~RecordingEngine() {
    // A starter that was not run leaves no thread to join; otherwise this waits until Quit or
    // until `patience` runs out.
    if (thread.joinable()) thread.join();
}

}  // namespace vestrel::gui::test
