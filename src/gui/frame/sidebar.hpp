// The sidebar (title, the five section rows, the device's connection status
// at the bottom) and the red frame that announces a configuration file with
// an error.
#pragma once

#include "engine/shared_state.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/widgets/palette.hpp"

#include <string>
#include <string_view>

namespace vestrel::gui {

using Snapshot = engine::SharedState;

inline constexpr float kSidebarWidth = 214.0f;

struct ConnectionStatus {
    std::string title;
    std::string detail;
    Rgba colour;
    bool operator==(const ConnectionStatus&) const = default;
};
ConnectionStatus connection_status_text(const engine::DeviceStatus& status, const Palette& p);

struct SectionRow {
    Section section;
    std::string_view symbol;
    std::string_view label;
};
inline constexpr SectionRow kSectionRows[] = {
    {Section::Belegung, "squares-four", "Belegung"},
    {Section::Audio, "speaker-high", "Audio"},
    {Section::Dienste, "cloud", "Dienste"},
    {Section::Geraet, "usb", "Gerät"},
    {Section::Allgemein, "gear-six", "Allgemein"},
};

// The error frame's fill and stroke, premultiplied: `red` times 0.16 and 0.5.
struct ErrorFrameColours {
    Rgba fill;
    Rgba stroke;
    bool operator==(const ErrorFrameColours&) const = default;
};
ErrorFrameColours error_frame_colours(const Palette& p);

void sidebar(SettingsWindow& w, const Snapshot& snap);
void sidebar_title();
void connection_status_block(const Snapshot& snap);

// Draws the frame while `config_error` is set, nothing otherwise.
void config_error_frame(SettingsWindow& w);

}  // namespace vestrel::gui
