// What the window does in every frame around the panels: `window_logic`
// (the menu-bar icon, the hidden start, closing and quitting) and
// `main_window_update` (adopt a configuration the engine reloaded, take the
// snapshot, follow the engine's page, reload the preview font, lay out the
// sidebar and the section's panels, apply the appearance, check validity,
// and send `ApplyConfig` and `ShowPage`).
#pragma once

#include "config/records.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"

#include <optional>
#include <string>

namespace vestrel::gui {

void window_logic(SettingsWindow& w);
void main_window_update(SettingsWindow& w);

// The steps of `main_window_update`: the frame's start (adopt a reloaded
// configuration, take the snapshot, keep the before-copy, follow the engine's
// page, reload the preview font, put a changed appearance in force), the
// drawing of the sidebar, the section's panels and the dialogs, and the
// frame's end (appearance, validity, sending).
struct FrameStart {
    Snapshot snapshot;
    config::Config before;
};
FrameStart begin_frame(SettingsWindow& w);
void draw_window(SettingsWindow& w, const Snapshot& snap);
void end_frame(SettingsWindow& w, const config::Config& before);

// To be called whenever the whole configuration is replaced (a reload from
// disk, a loaded backup): ends the rename sessions at the next frame's start,
// and tells the text fields that their texts were replaced (a field being
// edited whose text changed then ends its edit, even right after a key).
void config_replaced(SettingsWindow& w);

// Whether the edited configuration may go to the engine: it is valid and the
// file has no error.
bool may_save(const SettingsWindow& w);

// Hands a copy of the edited configuration to the engine (ApplyConfig, with
// `overwrite_faulty_file` set only by the error frame's button) and keeps it
// as the last one sent.
void send_config(SettingsWindow& w, bool overwrite_faulty_file = false);

// The first failing check of the edited configuration, in this order: a
// cycle-list entry with a blank `match`, the MQTT servers, the page names.
std::optional<std::string> config_validity(const config::Config& cfg);

}  // namespace vestrel::gui
