#include "app/window_launcher.hpp"

#include "app/example_config.hpp"
#include "app/headless.hpp"
#include "gui/run_gui.hpp"

namespace vestrel::app {

WindowLauncher window_launcher(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                               std::function<std::unique_ptr<audio::AudioBackend>()> audio) {
    return [hid = std::move(hid), audio = std::move(audio)](const std::filesystem::path& config_path, bool hidden) {
        gui::GuiLaunch launch;
        launch.config_path = config_path;
        launch.hidden = hidden;
        // A file that appears in between is never written over.
        launch.write_example_config = [](const std::filesystem::path& path) {
            return write_example_config(path, /*exclusive=*/true);
        };
        launch.start_engine = window_engine_starter(hid, audio);
        return gui::run_gui(std::move(launch));
    };
}

}  // namespace vestrel::app
