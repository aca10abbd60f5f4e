// The section "Belegung": the drawing of the device with its live key faces,
// pressed and selected rings and knob indicators, the saver and status lines,
// the brightness card and the newest notable log entries ("Zuletzt").
#pragma once

#include "gui/binding/file_choice.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"

#include <optional>
#include <string>

namespace vestrel::gui {

void device_view(SettingsWindow& w, const Snapshot& snap);

// The face a key shows in the view: the engine's overlay while its page is
// the edited one, else the key's live face on the edited page.
render::KeyFace preview_face(const SettingsWindow& w, const Snapshot& snap, uint8_t key);

// The texture of a key's face: the cached one while the face is unchanged,
// else a new one drawn with the preview font (the old one is released);
// none without a preview font and a cached face.
std::optional<ImTextureID> key_texture(SettingsWindow& w, uint8_t key, const render::KeyFace& face);

void status_line(SettingsWindow& w);
// The message line's look: a check or warning glyph and the text, red for an
// error.
void status_line_row(std::string_view text, bool error);
// Sets the status message (a result, or an error), made now.
void set_status(SettingsWindow& w, std::string text, bool error);
// The window's file dialogs; one that could not be shown sets the status
// message to the error.
FileChoice file_choice(SettingsWindow& w);
void brightness_card(SettingsWindow& w, const Snapshot& snap);
void recent_entries(const Snapshot& snap);

}  // namespace vestrel::gui
