/*
 * Builds the window's state and ties it to the engine. Creation settles the theme, makes the
 * shared state and two channels, and starts the engine with one end of each; the window keeps the
 * other ends, with the shared state, in an `EngineLink`. The window object is made only once the
 * engine has started. At exit the same link is used to stop the engine.
 */
#include "gui/frame/settings_window.hpp"

#include "gui/frame/window_requests.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vestrel::gui {

Result<std::unique_ptr<SettingsWindow>> app_creator(WindowStart start, UiContext& ui, WindowPlatform platform,
                                                    const std::shared_ptr<WindowRequests>& requests,
                                                    const EngineStarter& start_engine) {
    // Only empty callbacks get a default, so a caller's own stay in use; null pointers such as
    // `host` are left null.
    if (!platform.load_font) {
        platform.load_font = [](const std::optional<std::filesystem::path>& f) { return render::load_label_font(f); };
    }
    if (!platform.print_error) {
        platform.print_error = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    }
    if (!platform.exit_process) platform.exit_process = [](int status) { end_process(status); };

    apply_appearance(ui.theme, start.config.appearance);
    engine::EngineShared shared = engine::engine_shared_new_gui(start.config.brightness, repaint_notifier(requests));
    std::function<void()> bring_to_front = bring_to_front_callback(requests);
    auto [command_tx, command_rx] = make_channel<engine::GuiCommand>();
    auto [ended_tx, ended_rx] = make_channel<EngineEnded>();

    // The configuration and its path are copied because the window takes the originals below; the
    // channel ends are moved, as each has one owner.
    Status started =
        start_engine(EngineThreadStart{start.config_path, start.config, std::move(start.config_file), shared,
                                       bring_to_front, std::move(command_rx), std::move(ended_tx)});
    if (!started) return fail(fmt::format("{:#}", started.error()));

    auto link = std::make_shared<EngineLink>();
    link->commands = std::move(command_tx);
    link->shared = shared;
    link->engine_ended = std::move(ended_rx);

    auto w = std::make_unique<SettingsWindow>();
    auto font = platform.load_font(start.config.font);
    // A font that fails to load does not end the creation: `preview_font` stays empty.
    if (font) w->preview_font.emplace(std::move(*font));
    w->preview_font_path = start.config.font;
    w->config = std::move(start.config);
    // Made from `w->config`, since `start.config` has been moved from. Both being equal, the
    // window starts without unsaved changes.
    w->saved_config = std::make_shared<const config::Config>(w->config);
    w->config_path = std::move(start.config_path);
    w->config_error = std::move(start.config_error);
    w->started_empty = w->config_error.has_value();
    w->engine_shared = shared;
    w->engine_link = std::move(link);
    w->requests = requests;
    w->applied_appearance = w->config.appearance;
    w->hidden_frames = start.hidden ? 2 : 0;
    w->platform = std::move(platform);
    return w;
}

void on_window_exit(SettingsWindow& window) {
    if (window.engine_link) stop_engine_and_wait(*window.engine_link);
}

}  // namespace vestrel::gui
