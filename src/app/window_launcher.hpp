// The window mode's launcher as cli_main takes it: the settings window
// (gui::run_gui) with the engine built on the given HID layer and audio
// backend (window_engine_starter), the example configuration written only
// where nothing exists yet, and start at login on the shell's LaunchAgent
// file for the running program. Quitting from the window ends the process
// through the window's own end (gui::end_process); an error is returned.
#pragma once

#include "app/cli_main.hpp"
#include "gui/frame/run_gui.hpp"

namespace vestrel::app {

// The record run_gui gets for a configuration path and the hidden flag;
// start at login in it is the LaunchAgent path under $HOME, the running
// program's executable, write_launch_agent and remove_launch_agent.
gui::GuiLaunch window_launch(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                             std::function<std::unique_ptr<audio::AudioBackend>()> audio,
                             const std::filesystem::path& config_path, bool hidden);

WindowLauncher window_launcher(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                               std::function<std::unique_ptr<audio::AudioBackend>()> audio);

}  // namespace vestrel::app
