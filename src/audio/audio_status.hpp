// AudioStatus: the audio state gathered for the key faces and the window,
// with the live values and the blink phase the engine adds.
#pragma once

#include "vocab/live_value.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vestrel::audio {

enum class MicState : uint8_t { Live, Muted, None };

struct AudioStatus {
    std::optional<std::string> output;  // name of the default output device
    std::optional<std::string> input;   // name of the default input device
    bool volume_known = false;
    uint8_t volume = 0;  // percent of the default output device, 0-100
    bool output_muted = false;
    MicState mic = MicState::None;
    live::LiveValues live_values;  // empty as gathered; the engine fills it
    bool blink_phase = false;      // false as gathered; the engine sets it
    bool operator==(const AudioStatus&) const = default;
};

}  // namespace vestrel::audio
