// What the action forms decide without drawing: the device drop-down's
// choices, the page drop-down's face and warning, the Home Assistant service
// presets, the OBS name row's known names, the names a file dialog's choice
// gives, and the hotkey recorder's step over one frame's key presses.
#pragma once

#include "audio/audio_backend.hpp"
#include "config/records.hpp"
#include "gui/platform/hotkey_recorder.hpp"
#include "vocab/service_types.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr float kFormComboWidth = 196.0f;
inline constexpr size_t kComboFaceChars = 26;
inline constexpr size_t kObsNameChoiceChars = 34;

// The configured `match` texts in order, then the Mac's device names that no
// match text covers (contains_ignore_case; an empty match covers nothing).
std::vector<std::string> device_choices(std::span<const config::OutputConfig> entries,
                                        std::span<const audio::AudioDevice> devices);

// The closed face of a device or server drop-down: the text shortened to 26
// characters, or "wählen" when it is empty.
std::string choice_face(const std::string& value);

// The page drop-down's face: "Nächste Seite" for exactly "next", "Vorige
// Seite" for exactly "previous", else the text shortened to 26 characters.
std::string page_face(const std::string& to);

// Whether the page drop-down warns "Diese Seite gibt es nicht mehr.".
bool page_target_missing(const config::Config& cfg, const std::string& to);

struct HaPreset {
    std::string_view label;
    std::string_view service;
};
inline constexpr std::array<HaPreset, 11> kHaPresets = {{
    {"Umschalten", "homeassistant.toggle"},
    {"Einschalten", "homeassistant.turn_on"},
    {"Ausschalten", "homeassistant.turn_off"},
    {"Szene aktivieren", "scene.turn_on"},
    {"Skript starten", "script.turn_on"},
    {"Knopf drücken", "button.press"},
    {"Schloss öffnen", "lock.unlock"},
    {"Schloss schließen", "lock.lock"},
    {"Rollladen öffnen", "cover.open_cover"},
    {"Rollladen schließen", "cover.close_cover"},
    {"Play/Pause", "media_player.media_play_pause"},
}};
// The preset whose service equals the text exactly, or none.
std::optional<size_t> ha_preset_of(std::string_view service);

// The OBS commands in the drop-down's order with their labels.
struct ObsCommandLabel {
    config::ObsCommand command;
    std::string_view label;
};
inline constexpr std::array<ObsCommandLabel, 5> kObsCommands = {{
    {config::ObsCommand::Scene, "Szene wechseln"},
    {config::ObsCommand::Record, "Aufnahme starten/stoppen"},
    {config::ObsCommand::Stream, "Stream starten/stoppen"},
    {config::ObsCommand::VirtualCam, "Virtuelle Kamera an/aus"},
    {config::ObsCommand::Mute, "Audioquelle stumm an/aus"},
}};
std::string_view obs_command_label(config::ObsCommand c);

// The names the OBS name row offers: the scene names (scene) or the input
// names that have a mute state (mute), plus the current name at the end
// when it is not empty and not among them.
std::vector<std::string> obs_name_choices(config::ObsCommand command, const live::ObsState& obs,
                                          const std::string& current);

// The OBS name after its field was drawn: absent when blank after trimming.
std::optional<std::string> obs_name_from_edit(std::string text);

// The OBS warnings of the name row and of the connection, in order.
std::vector<std::pair<std::string, bool>> obs_warnings(const config::action::Obs& a, const config::Config& cfg,
                                                       const live::ObsState& obs, bool connected);

// The app name of a chosen item: its file name without the extension
// (invalid UTF-8 replaced).
std::string app_name_of(const std::filesystem::path& chosen);

// What the hotkey recorder does with one frame's key presses while it
// records: Escape ends recording and keeps `keys`; a recordable first press
// sets `keys` and ends recording; anything else leaves both. Only the first
// press of the frame counts.
struct RecorderStep {
    bool recording = true;
    std::optional<std::string> keys;  // the new text, when one was recorded
    bool operator==(const RecorderStep&) const = default;
};
RecorderStep recorder_step(std::span<const KeyPress> presses);

// The hotkey field's check: the error text of a non-blank `keys` that is no
// hotkey ("{:#}"), else none.
std::optional<std::string> hotkey_warning(const std::string& keys);

}  // namespace vestrel::gui
