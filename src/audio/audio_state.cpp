/*
 * Works out what the key faces and the window show from single backend reads. audio_status asks
 * for each default device once and uses that id for the name, volume and mute, so one direction's
 * values belong to the same device even if the default changes meanwhile.
 */
#include "audio/audio_state.hpp"

#include "audio/core_audio_backend.hpp"

#include <cmath>

namespace vestrel::audio {

// For example 0.125 gives 12.5, which rounds to 13; NaN gives 0, because clamp_volume turns it
// into 0.0.
uint8_t volume_percent(float v) {
    // In 0..100 after the clamp, so the conversion is exact and safe.
    return static_cast<uint8_t>(std::round(clamp_volume(v) * 100.0f));
}

bool is_soft_muted(AudioBackend& backend, Direction d, DeviceId id, const SoftMute& soft) {
    // The memory is asked first: a device that was merely turned down to 0 does not count as
    // muted.
    if (!soft.of(d).contains(id)) return false;
    auto v = volume(backend, d, id);
    // A volume that cannot be read counts as not muted.
    return v && *v < kSoftMuteThreshold;
}

bool is_muted(AudioBackend& backend, Direction d, DeviceId id, const SoftMute& soft) {
    switch (mute_state(backend, d, id)) {
        case MuteState::Muted: return true;
        case MuteState::NotMuted: return false;
        case MuteState::NoMuteControl: break;
    }
    return is_soft_muted(backend, d, id, soft);
}

namespace {

std::optional<std::string> name_in_list(AudioBackend& backend, Direction d, std::optional<DeviceId> id) {
    if (!id) return std::nullopt;
    for (auto& dev : list_devices(backend, d)) {
        if (dev.id == *id) return std::move(dev.name);
    }
    return std::nullopt;
}

}  // namespace

AudioStatus audio_status(AudioBackend& backend, const SoftMute& soft) {
    AudioStatus st;
    const auto input = backend.default_input_device();
    if (!input) {
        st.mic = MicState::None;
    } else {
        st.mic = is_muted(backend, Direction::Input, *input, soft) ? MicState::Muted : MicState::Live;
    }
    st.input = name_in_list(backend, Direction::Input, input);

    const auto output = backend.default_output_device();
    st.output = name_in_list(backend, Direction::Output, output);
    if (output) {
        // When the read fails, volume_known stays false, which tells an unknown volume from a real
        // 0.
        if (auto v = backend.output_volume(*output)) {
            st.volume_known = true;
            st.volume = volume_percent(*v);
        }
        st.output_muted = is_muted(backend, Direction::Output, *output, soft);
    }
    return st;
}

}  // namespace vestrel::audio
