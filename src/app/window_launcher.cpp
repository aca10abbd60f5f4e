/*
 * Assembles the record of settings and callbacks with which gui::run_gui starts the window mode.
 * window_launcher holds on to the HID layer and the audio factory and builds a new record at each
 * call through window_launch, which makes the engine starter from those two and ties start at
 * login to the shell's LaunchAgent functions.
 */
#include "app/window_launcher.hpp"

#include "app/example_config.hpp"
#include "app/headless.hpp"
#include "app/launch_agent.hpp"

namespace vestrel::app {

namespace {

// The lambdas capture nothing, so the record can outlive this call, and the paths are looked up
// anew at each use.
gui::LaunchAgentFiles shell_launch_agent_files() {
    gui::LaunchAgentFiles files;
    files.agent_path = [] { return launch_agent_path(); };
    files.registered_program = [](const std::filesystem::path& agent) { return read_launch_agent_program(agent); };
    files.own_program = [] { return current_executable(); };
    files.write = [](const std::filesystem::path& agent, const std::filesystem::path& program) {
        return write_launch_agent(agent, program);
    };
    files.remove = [](const std::filesystem::path& agent) { return remove_launch_agent(agent); };
    return files;
}

}  // namespace

gui::GuiLaunch window_launch(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                             std::function<std::unique_ptr<audio::AudioBackend>()> audio,
                             const std::filesystem::path& config_path, bool hidden) {
    gui::GuiLaunch launch;
    launch.config_path = config_path;
    launch.hidden = hidden;
    // A file that appears in between is never written over.
    launch.write_example_config = [](const std::filesystem::path& path) {
        return write_example_config(path, /*exclusive=*/true);
    };
    launch.launch_agent = shell_launch_agent_files();
    launch.start_engine = window_engine_starter(std::move(hid), std::move(audio));
    return launch;
}

WindowLauncher window_launcher(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                               std::function<std::unique_ptr<audio::AudioBackend>()> audio) {
    return [hid = std::move(hid), audio = std::move(audio)](const std::filesystem::path& config_path, bool hidden) {
        // hid and audio are copied here, not moved, so the launcher can be called more than once.
        return gui::run_gui(window_launch(hid, audio, config_path, hidden));
    };
}

}  // namespace vestrel::app
