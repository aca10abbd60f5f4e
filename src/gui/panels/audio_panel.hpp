// The section "Audio": the Mac's output devices and microphones as the
// engine last saw them (the active one marked, the others switchable as a
// test run), and the two cycle lists `audio.outputs` and `audio.inputs` with
// each entry's search text, symbol, label and colour. List requests (move,
// remove, symbol picker) are collected while a list is drawn and carried out
// after it, in that order.
#pragma once

#include "audio/audio_backend.hpp"
#include "config/records.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"
#include "gui/widgets/value_fields.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr float kAudioMaxWidth = 800.0f;
inline constexpr config::Rgb kCycleEntryDefaultColour{0x1C, 0x1C, 0x1E};

enum class AudioKind : uint8_t { Outputs, Microphones };

// The texts and choices of one block.
struct AudioBlockTexts {
    std::string_view device_header;
    std::string_view no_devices;
    std::string_view cycle_header;
    std::string_view cycle_help;
    std::string_view empty_cycle;
};
const AudioBlockTexts& audio_block_texts(AudioKind kind);

// The kind's default symbol for a device name.
std::string default_audio_symbol(AudioKind kind, std::string_view name);

// The first device whose name contains the text (contains_ignore_case).
std::optional<audio::AudioDevice> entry_device(std::string_view match, std::span<const audio::AudioDevice> devices);

// The first entry whose `match` the device name contains.
std::optional<size_t> device_entry(std::string_view device_name, std::span<const config::OutputConfig> entries);

// The status line under an entry: "Trifft „{}“" in green with a device,
// "Gerade ist kein passendes Gerät angeschlossen" while none matches, "Suchtext
// fehlt – solange wird nichts gespeichert" in red for a blank match.
StatusText cycle_entry_status(const config::OutputConfig& entry, const std::optional<audio::AudioDevice>& device,
                              const Palette& p);

// One frame's requests of a cycle list.
struct CycleRequests {
    std::optional<size_t> move;    // i: swap entries i − 1 and i
    std::optional<size_t> remove;  // i: remove entry i
    std::optional<size_t> symbol;  // i: open the symbol picker for entry i
};
// Carries out the move, then the removal; out-of-range requests do nothing.
void apply_cycle_requests(std::vector<config::OutputConfig>& entries, const CycleRequests& r);

void audio_panel(SettingsWindow& w, const Snapshot& snap);

}  // namespace vestrel::gui
