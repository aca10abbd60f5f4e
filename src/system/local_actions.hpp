// The eleven local actions, which act on the Mac directly and finish within
// one call (volume, mute, the audio device switches, shell, open, app,
// brightness, mic_mute), and the walk over the audio cycle lists.
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_state.hpp"
#include "config/records.hpp"
#include "core/error.hpp"
#include "system/programs.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::system {

// Carries out a local action and returns its German result text. Changes the
// soft-mute memory and the brightness (percent) in place. Any other kind
// fails with "diese Aktion braucht den laufenden Motor".
Result<std::string> run_local_action(const config::Action& action, const config::Config& config,
                                     audio::AudioBackend& backend, audio::SoftMute& soft_mute,
                                     uint8_t& brightness, const SystemPrograms& programs);

// The devices a cycle list walks through, in order: all devices for an empty
// list, else per entry the first device whose name contains its `match`,
// each device once.
std::vector<audio::AudioDevice> match_cycle_devices(const std::vector<config::OutputConfig>& entries,
                                                    const std::vector<audio::AudioDevice>& devices);

}  // namespace vestrel::system
