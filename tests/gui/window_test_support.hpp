// What the tests of the real window under Xvfb share: whether such a test
// can run here, the display it draws on, its pictures and items, and a fake
// engine on its own thread
// that records what the window sends.
#pragma once

#include "gui/frame/engine_link.hpp"
#include "gui/frame/run_gui.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/ui_context.hpp"
#include "render/image.hpp"
#include "xvfb_server.hpp"

#include <imgui_internal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vestrel::gui::test {

// Why a test of the real window cannot run here (no Xvfb server, no
// xdotool to move the pointer), or nothing when it can.
std::optional<std::string> missing_for_window(const vestrel::testing::Xvfb& xvfb);

// Whether xdotool is there to move the pointer and press keys.
bool has_xdotool();

// Points this process at the server's display, with software OpenGL and no
// Wayland, for the rest of the process.
void use_display(const vestrel::testing::Xvfb& xvfb);

// Saves a picture of the window as NAME.png in the tests' output folder,
// where one is set.
void save_picture(const std::string& name, const render::RgbImage& img);

inline Rgba pixel(const render::RgbImage& img, float x, float y) {
    size_t i = (size_t(y) * img.width + size_t(x)) * 3;
    return Rgba{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], 255};
}

// Where the frame drew the item with this id.
inline std::optional<ImRect> item(const UiContext& ui, std::string_view id) {
    for (const auto& [name, rect] : ui.items) {
        if (name == id) return rect;
    }
    return std::nullopt;
}

// Where the frame drew this control of the device view.
inline std::optional<ImRect> control(const SettingsWindow& w, config::ControlId c) {
    for (const auto& [id, rect] : w.control_targets) {
        if (id == c) return rect;
    }
    return std::nullopt;
}

// Wakes the window's loop (an empty event) every 100 ms once the time is up,
// until the run closes the window: a loop that stopped drawing fails its test
// instead of hanging it.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    explicit Watchdog(Clock::duration limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool expired() const { return Clock::now() >= deadline_; }
    // No more wake-ups: the window is about to close (GLFW goes away then).
    void closing();

private:
    void watch();
    Clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::thread thread_;
};

// Steps of a script, each taken once the loop rests after the one before.
struct Script {
    size_t step = 0;
    // Runs `steps[step]` on a resting frame; the step returns whether it is
    // done (a step that waits for a state returns false until it sees it).
    bool operator()(FrameView& v, const std::vector<std::function<bool(FrameView&)>>& steps) {
        if (!v.idle || step >= steps.size()) return step >= steps.size();
        if (steps[step](v)) ++step;
        return step >= steps.size();
    }
};

// A click of the left button at `p` in the window, by xdotool.
void click(const FrameView& v, ImVec2 p);
// A click on the widget noted under `id`, `from_right` pixels left of its
// right end when given (for a text field), else in its middle; false while
// there is none.
bool click_item(const FrameView& v, std::string_view id, float from_right = 0.0f);

// Runs the window of `launch` as the scripted tests do: the widgets note
// where they were drawn, there is no menu bar (closing quits), and `step`
// sees every frame until it returns true; the window then closes. When the
// watchdog's `limit` is up first, the test fails and the window closes.
// Returns the launcher's result.
Status run_scripted_window(GuiLaunch launch, const std::function<bool(FrameView&)>& step,
                           std::chrono::seconds limit = std::chrono::seconds(60));

// Writes `toml` to `file` as an editor saves it and runs the window on that
// file with the engine of `start_engine` until `step` says it is done (at
// most 90 s); the test fails when the window cannot run.
void run_window_on_file(const std::filesystem::path& file, const std::string& toml, EngineStarter start_engine,
                        const std::function<bool(FrameView&)>& step);

// A fake engine on its own thread: records every command and answers Quit
// with the end report, as the engine thread does. Ends by itself when no
// command comes for `patience`.
struct RecordingEngine {
    explicit RecordingEngine(std::chrono::seconds patience = std::chrono::seconds(60),
                             std::function<void(engine::SharedState&)> initial_state = {})
        : patience(patience), initial_state(std::move(initial_state)) {}
    ~RecordingEngine();
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    EngineStarter starter();
    std::vector<engine::GuiCommand> seen();
    // The configurations sent with ApplyConfig, in order.
    std::vector<config::Config> applied();

    std::chrono::seconds patience;
    // Applied to the shared state when the window starts the engine.
    std::function<void(engine::SharedState&)> initial_state;
    std::mutex mutex;
    std::vector<engine::GuiCommand> commands;
    std::optional<engine::EngineShared> shared;
    std::thread thread;
};

}  // namespace vestrel::gui::test
