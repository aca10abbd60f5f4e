// The key faces built from bindings, audio state, live values and action
// results: `live_value_face` decides what a display key shows on every
// refresh, `status_face` what flashes on a key after an action.
#pragma once

#include "audio/audio_status.hpp"
#include "config/records.hpp"
#include "render/key_face.hpp"
#include "vocab/live_value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vestrel::render {

// The colours of the faces.
namespace colours {
inline constexpr config::Rgb kDefaultBackground{0x1C, 0x1C, 0x1E};
inline constexpr config::Rgb kDefaultForeground{0xFF, 0xFF, 0xFF};
inline constexpr config::Rgb kUnbound{0x00, 0x00, 0x00};
inline constexpr config::Rgb kNothingYet{0x3A, 0x3A, 0x3C};
inline constexpr config::Rgb kMutedOrFailed{0xD7, 0x00, 0x15};
inline constexpr config::Rgb kSuccess{0x1F, 0x8A, 0x3B};
inline constexpr config::Rgb kToneZero{0xFF, 0x9F, 0x0A};
inline constexpr config::Rgb kToneBlue{0x0A, 0x84, 0xFF};
inline constexpr config::Rgb kBlinkBackground{0xFF, 0xFF, 0xFF};
inline constexpr config::Rgb kBlinkForeground{0x00, 0x00, 0x00};
}  // namespace colours

// Status kinds of status_face; any other value counts as success.
inline constexpr uint8_t kStatusFailure = 0;
inline constexpr uint8_t kStatusSuccess = 1;
inline constexpr uint8_t kStatusPending = 2;

// The face of a display key: black for a key without binding, its own look
// without `show`, else the live face of its kind. `source` is the key's live
// source as the live hub names it (`live_source_for`), none when it has none.
KeyFace live_value_face(const std::optional<config::KeyConfig>& key, const config::Config& config,
                        const audio::AudioStatus& status, const std::optional<live::LiveSource>& source);

// The same with the key's source found by `live_source_for`.
KeyFace live_value_face(const std::optional<config::KeyConfig>& key, const config::Config& config,
                        const audio::AudioStatus& status);

// The background of a live value by its tone (0 the key's own `bg`, else
// orange).
config::Rgb tone_background(uint8_t tone, const std::optional<config::Rgb>& key_bg);

// A result face: kind 0 failure ("x-circle" on red), 2 pending
// ("hourglass-medium" on grey), anything else success ("check-circle" on
// green); the text is the label.
KeyFace status_face(uint8_t kind, std::string_view text);

}  // namespace vestrel::render
