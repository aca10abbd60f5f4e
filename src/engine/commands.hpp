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

// ApplyConfig saves the window's configuration, also when it equals the
// engine's (the window's way to try a failed save again), and applies it
// unless the file held other bytes than the save stands on. A failed save is
// published as `save_error` until one succeeds, a kept copy of the replaced
// bytes as `save_copy`. What the save wrote is not loaded again, nor the
// file a failed save put back; a file put in its place while the save ended
// (an editor's save) is. While the file has an error, an ApplyConfig that is
// not the error frame's overwrite is neither applied nor saved. Nor is one
// made on a text the file no longer holds: one the window made before it
// showed the latest reload, one whose save found an outside change
// (`save_error_outside`), and every one after that until the engine has
// read the file (at the first look once it has been still, kFileStill from
// then), whose text then goes to the window even when it equals the
// engine's. Each ApplyConfig is counted as answered (`apply_configs_answered`)
// together with its outcome.
CommandOutcome handle_gui_command(Engine& engine, GuiCommand command);

void handle_engine_message(Engine& engine, EngineEvent event);

// How long a changed file must stay unchanged before it is read: an
// editor that saves in place (truncate, then write) is rarely caught
// half-way, and a reload still follows the save at once.
inline constexpr milliseconds kFileStill{100};

// Loads the configuration file again when its stamp changed (device, inode,
// size, modification or change time, of the file or of a link to it) and
// has stayed the same for kFileStill: the look that sees a new stamp notes
// it, a look at least kFileStill later that sees the same stamp reads the
// file, and what was read is taken only when the stamp is still the same
// after the read. A reload that changes the configuration is offered to the
// window (`reloaded_config`, counted in `reloaded_config_changes`).
void poll_config_reload(Engine& engine);

// When the next look at the file is due for a change seen and not read yet;
// none when there is none.
std::optional<SteadyTime> next_file_look(const Engine& engine);

// Makes the configuration current; false when it equals the current one
// (then nothing is done).
bool apply_config(Engine& engine, config::Config config);

}  // namespace vestrel::engine
