// The sections' panels as far as they exist: each shows its heading, and the
// error frame where a broken configuration file concerns it. Their rows come
// with the sections' own files.
#include "gui/panels.hpp"

#include "gui/widgets.hpp"

namespace vestrel::gui {

void audio_panel(SettingsWindow& w, const Snapshot&) {
    page_heading("Audio");
    config_error_frame(w);
}

void services_panel(SettingsWindow& w, const Snapshot&) {
    page_heading("Dienste");
    config_error_frame(w);
}

void device_panel(SettingsWindow&, const Snapshot&) { page_heading("Gerät"); }

void general_panel(SettingsWindow& w, const Snapshot&) {
    page_heading("Allgemein");
    config_error_frame(w);
}

}  // namespace vestrel::gui
