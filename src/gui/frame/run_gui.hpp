// The window mode's launcher: `run_gui` writes the example configuration when
// the file is missing, loads the configuration (a faulty file gives the empty
// one and an error text the window shows), opens the window on the calling
// (main) thread, builds the window with the engine through the given starter,
// and runs the event loop until the window closes for good.
//
// Errors: the example's own error, or "Fenster ließ sich nicht öffnen: {}"
// when the window system cannot open the window or the window cannot be
// built (the engine's error).
#pragma once

#include "core/error.hpp"
#include "gui/frame/engine_link.hpp"
#include "gui/platform/file_dialogs.hpp"
#include "gui/frame/launch_agent_files.hpp"
#include "gui/platform/menu_bar.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/platform/system_appearance.hpp"
#include "render/image.hpp"
#include "gui/widgets/ui_context.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vestrel::gui {

inline constexpr int kWindowWidth = 1180;  // points
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 1040;
inline constexpr int kWindowMinHeight = 660;

// After each drawn frame: the window, its framebuffer and a way to close it
// as the user would.
struct FrameView {
    uint64_t index = 0;
    SettingsWindow& window;
    const UiContext& ui;
    int window_x = 0, window_y = 0;  // the window's position on the screen
    std::function<render::RgbImage()> read_pixels;
    std::function<void()> request_close;
    // The loop sleeps after this frame until the next event or requested
    // time: the frame shows what the window settled on.
    bool idle = false;
};

// Parts that other platforms or the tests put in place of the defaults.
struct GuiHooks {
    std::function<std::unique_ptr<MenuSystem>()> make_menus;  // default: the platform's
    std::unique_ptr<SystemAppearance> appearance;             // default: the platform's
    std::function<void(FrameView&)> after_frame;
    bool note_items = false;  // the widgets note their rectangles for after_frame
    std::function<void(int)> exit_process;  // default: end_process
    std::function<std::unique_ptr<FileDialogs>()> make_dialogs;  // default: the platform's
};

struct GuiLaunch {
    std::filesystem::path config_path;
    bool hidden = false;
    std::function<Status(const std::filesystem::path&)> write_example_config;
    // Start at login's files (the application shell's operations).
    LaunchAgentFiles launch_agent;
    EngineStarter start_engine;
    GuiHooks hooks;
};

Status run_gui(GuiLaunch launch);

// The configuration the window starts with: the file's, or on failure the
// empty one and the load error as one line ("{:#}"); and what the one read
// saw of the file, which the engine starts from.
Result<WindowStart> prepare_window_start(const std::filesystem::path& config_path, bool hidden,
                                         const std::function<Status(const std::filesystem::path&)>& write_example);

}  // namespace vestrel::gui
