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
// page, reload the preview font), the drawing of the sidebar and the
// section's panels, and the frame's end (appearance, validity, sending).
struct FrameStart {
    Snapshot snapshot;
    config::Config before;
};
FrameStart begin_frame(SettingsWindow& w);
void draw_window(SettingsWindow& w, const Snapshot& snap);
void end_frame(SettingsWindow& w, const config::Config& before);

// To be called whenever the whole configuration is replaced (a reload from
// disk, a loaded backup): drops the edits of active text fields and ends the
// rename sessions at the next frame's start.
void config_replaced(SettingsWindow& w);

// The first failing check of the edited configuration, in this order: a
// cycle-list entry with a blank `match`, the MQTT servers, the page names.
std::optional<std::string> config_validity(const config::Config& cfg);

}  // namespace vestrel::gui
