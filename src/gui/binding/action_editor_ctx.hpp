// What every action editor and action form reads besides the action it edits:
// the frame's snapshot of the engine's shared state, a read-only copy of the
// edited configuration taken at the frame's start, and the file dialogs.
#pragma once

#include "config/records.hpp"
#include "engine/shared_state.hpp"
#include "gui/binding/file_choice.hpp"

namespace vestrel::gui {

struct ActionEditorCtx {
    // The Mac's devices, the OBS state and names, the Home Assistant entities.
    const engine::SharedState& snapshot;
    // `audio.outputs`/`audio.inputs`, `mqtt.servers`, `obs.address` and the
    // page names as they were at the frame's start: an edit made in this
    // frame shows in checks against it on the next frame.
    const config::Config& config;
    // The window's native dialogs; a failed one is shown in the status line.
    FileChoice files;
};

}  // namespace vestrel::gui
