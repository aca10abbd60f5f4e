// The window mode's launcher as cli_main takes it: the settings window
// (gui::run_gui) with the engine built on the given HID layer and audio
// backend (window_engine_starter) and the example configuration written
// only where nothing exists yet. Quitting from the window ends the process
// through the window's own end (gui::end_process); an error is returned.
#pragma once

#include "app/cli_main.hpp"

namespace vestrel::app {

WindowLauncher window_launcher(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                               std::function<std::unique_ptr<audio::AudioBackend>()> audio);

}  // namespace vestrel::app
