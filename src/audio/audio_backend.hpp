// The audio device interface (AudioBackend) with its 14 operations, the
// device record and the mute answer, plus small helpers that pick the output
// or the input operations by direction.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::audio {

// A device id of 0 means that there is no device.
using DeviceId = uint32_t;

struct AudioDevice {
    std::string name;
    DeviceId id = 0;
    bool operator==(const AudioDevice&) const = default;
};

enum class MuteState : uint8_t { NotMuted = 0, Muted = 1, NoMuteControl = 2 };

// The program's whole view of the audio hardware. Volumes are 0.0-1.0.
// Reading operations never fail: what cannot be read is none, an empty list
// or NoMuteControl. Implementations keep no state between calls.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::vector<AudioDevice> list_output_devices() = 0;
    virtual std::optional<DeviceId> default_output_device() = 0;
    virtual Status set_default_output_device(DeviceId id) = 0;
    virtual std::optional<float> output_volume(DeviceId id) = 0;
    virtual Status set_output_volume(DeviceId id, float volume) = 0;
    virtual MuteState output_muted(DeviceId id) = 0;
    virtual Status set_output_mute(DeviceId id, bool muted) = 0;

    virtual std::vector<AudioDevice> list_input_devices() = 0;
    virtual std::optional<DeviceId> default_input_device() = 0;
    virtual Status set_default_input_device(DeviceId id) = 0;
    virtual std::optional<float> input_volume(DeviceId id) = 0;
    virtual Status set_input_volume(DeviceId id, float volume) = 0;
    virtual MuteState input_muted(DeviceId id) = 0;
    virtual Status set_input_mute(DeviceId id, bool muted) = 0;
};

// ---------------------------------------------------------------- by direction

enum class Direction : uint8_t { Output, Input };

inline std::vector<AudioDevice> list_devices(AudioBackend& b, Direction d) {
    return d == Direction::Output ? b.list_output_devices() : b.list_input_devices();
}
inline std::optional<DeviceId> default_device(AudioBackend& b, Direction d) {
    return d == Direction::Output ? b.default_output_device() : b.default_input_device();
}
inline Status set_default_device(AudioBackend& b, Direction d, DeviceId id) {
    return d == Direction::Output ? b.set_default_output_device(id) : b.set_default_input_device(id);
}
inline std::optional<float> volume(AudioBackend& b, Direction d, DeviceId id) {
    return d == Direction::Output ? b.output_volume(id) : b.input_volume(id);
}
inline Status set_volume(AudioBackend& b, Direction d, DeviceId id, float v) {
    return d == Direction::Output ? b.set_output_volume(id, v) : b.set_input_volume(id, v);
}
inline MuteState mute_state(AudioBackend& b, Direction d, DeviceId id) {
    return d == Direction::Output ? b.output_muted(id) : b.input_muted(id);
}
inline Status set_mute(AudioBackend& b, Direction d, DeviceId id, bool muted) {
    return d == Direction::Output ? b.set_output_mute(id, muted) : b.set_input_mute(id, muted);
}

}  // namespace vestrel::audio
