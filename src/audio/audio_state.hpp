// The soft-mute memory (devices without a mute control are muted through
// their volume), the muted state of a device, the percent of a volume, and
// audio_status, which gathers the AudioStatus for the key faces and the window.
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_status.hpp"

#include <cstdint>
#include <unordered_map>

namespace vestrel::audio {

// Below this volume a device in the soft-mute memory still counts as muted.
inline constexpr float kSoftMuteThreshold = 0.005f;

// Per direction: device id → the volume to restore. An entry means the device
// was muted by setting its volume to 0.
struct SoftMute {
    std::unordered_map<DeviceId, float> outputs;
    std::unordered_map<DeviceId, float> inputs;

    std::unordered_map<DeviceId, float>& of(Direction d) { return d == Direction::Output ? outputs : inputs; }
    const std::unordered_map<DeviceId, float>& of(Direction d) const {
        return d == Direction::Output ? outputs : inputs;
    }
    bool operator==(const SoftMute&) const = default;
};

// The whole percent nearest to v (clamped into 0.0-1.0) × 100, halves away
// from zero.
uint8_t volume_percent(float v);

// A device without mute control counts as muted when it is in the memory and
// its volume reads below the threshold.
bool is_soft_muted(AudioBackend& backend, Direction d, DeviceId id, const SoftMute& soft);

// Muted or not: the device's own mute answer, or for a device without mute
// control whether it is soft-muted.
bool is_muted(AudioBackend& backend, Direction d, DeviceId id, const SoftMute& soft);

// The default devices' names, the output's volume and mute, the microphone
// state; live values empty and blink phase false. Never fails.
AudioStatus audio_status(AudioBackend& backend, const SoftMute& soft);

}  // namespace vestrel::audio
