// The panels of the sections beside the device view: the binding inspector
// and the sections "Audio", "Dienste", "Gerät" and "Allgemein". Each is drawn
// with the window and the frame's snapshot.
#pragma once

#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"

namespace vestrel::gui {

void binding_inspector(SettingsWindow& w, const Snapshot& snap);
void audio_panel(SettingsWindow& w, const Snapshot& snap);
void services_panel(SettingsWindow& w, const Snapshot& snap);
void device_panel(SettingsWindow& w, const Snapshot& snap);
void general_panel(SettingsWindow& w, const Snapshot& snap);

}  // namespace vestrel::gui
