// The window launcher the command line calls for the window mode: writes the
// example configuration when the file is missing, loads it, opens the
// settings window with its menu-bar icon (hidden at first with
// `start_hidden`), builds the engine and starts the engine thread; returns
// when the window mode ends. When the native window cannot be opened the
// error reads "Fenster ließ sich nicht öffnen: {}".
#pragma once

#include "core/error.hpp"

#include <filesystem>

namespace vestrel::gui {

Status run_gui(const std::filesystem::path& config_path, bool start_hidden);

}  // namespace vestrel::gui
