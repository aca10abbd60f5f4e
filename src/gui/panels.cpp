// The sections' panels as far as they exist: each shows its heading, and the
// error frame where a broken configuration file concerns it. Their rows come
// with the sections' own files.
#include "gui/panels.hpp"

#include "gui/widgets.hpp"

namespace vestrel::gui {

void binding_inspector(SettingsWindow&, const Snapshot&) {}

void audio_panel(SettingsWindow& w, const Snapshot&) {
    page_heading("Audio");
    config_error_frame(w);
}

}  // namespace vestrel::gui
