// What the engine does with each GuiCommand and EngineEvent, how it notices
// that the configuration file changed on disk, and how a new configuration
// is applied, whether from the window or from the file.
#pragma once

#include "engine/engine.hpp"

namespace vestrel::engine {

// The display test lasts this long.
inline constexpr milliseconds kDisplayTest{4000};

enum class CommandOutcome : uint8_t {
    GoOn = 0,           // keep going
    EndConnection = 1,  // end the device connection (Release, Reconnect)
    Stop = 2,           // stop the engine (Quit)
};

// ApplyConfig applies the window's configuration and saves it, also when it
// equals the engine's (the window's way to try a failed save again); a failed
// save is published as `save_error` until one succeeds, a kept copy of the
// replaced bytes as `save_copy`. What the save wrote is not loaded again,
// nor the file a failed save put back; a file put in its place while the
// save ended (an editor's save) is. While the file has an error, an
// ApplyConfig that is not the error frame's overwrite is neither applied nor
// saved. Each ApplyConfig is counted as answered (`apply_configs_answered`)
// together with its outcome.
CommandOutcome handle_gui_command(Engine& engine, GuiCommand command);

void handle_engine_message(Engine& engine, EngineEvent event);

// Loads the configuration file again when its stamp changed: device, inode,
// size, modification or change time, of the file or of a link to it.
void poll_config_reload(Engine& engine);

// Makes the configuration current; false when it equals the current one
// (then nothing is done).
bool apply_config(Engine& engine, config::Config config);

}  // namespace vestrel::engine
