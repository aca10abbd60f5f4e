// CoreAudioBackend: the AudioBackend written against the audio object
// properties: which elements are read and written, the main volume before the
// channels, the mean of the channels, the mute answer, the system-sound
// device set with the default output, and the error texts with their status.
// It keeps no state and asks the audio objects afresh on every call.
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_objects.hpp"

#include <memory>

namespace vestrel::audio {

class CoreAudioBackend final : public AudioBackend {
public:
    explicit CoreAudioBackend(std::shared_ptr<AudioObjects> objects);

    std::vector<AudioDevice> list_output_devices() override;
    std::optional<DeviceId> default_output_device() override;
    Status set_default_output_device(DeviceId id) override;
    std::optional<float> output_volume(DeviceId id) override;
    Status set_output_volume(DeviceId id, float volume) override;
    MuteState output_muted(DeviceId id) override;
    Status set_output_mute(DeviceId id, bool muted) override;

    std::vector<AudioDevice> list_input_devices() override;
    std::optional<DeviceId> default_input_device() override;
    Status set_default_input_device(DeviceId id) override;
    std::optional<float> input_volume(DeviceId id) override;
    Status set_input_volume(DeviceId id, float volume) override;
    MuteState input_muted(DeviceId id) override;
    Status set_input_mute(DeviceId id, bool muted) override;

    // The operations of both directions; scope is scope::kOutput or kInput.
    std::vector<AudioDevice> list_devices(uint32_t scope);
    std::optional<float> device_volume(DeviceId id, uint32_t scope);
    Status set_device_volume(DeviceId id, uint32_t scope, float volume);
    MuteState device_muted(DeviceId id, uint32_t scope);
    Status set_device_mute(DeviceId id, uint32_t scope, bool muted);

    // The device's name, decoded with invalid UTF-8 replaced; none when it
    // cannot be read.
    std::optional<std::string> device_name(DeviceId id);

private:
    std::shared_ptr<AudioObjects> objects_;
};

// The platform's backend: CoreAudio on macOS, elsewhere the same rules on an
// in-memory model without any device.
std::unique_ptr<AudioBackend> platform_audio_backend();

// v clamped into 0.0-1.0; NaN counts as 0.0.
float clamp_volume(float v);

}  // namespace vestrel::audio
