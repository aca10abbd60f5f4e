/*
 * Carries out one action per call: run_local_action tests the action's kind and hands it to a
 * helper, which works on the audio backend or starts a program and returns a German result or
 * error text. Output and input share the mute, cycle and set-device helpers; a DirectionTexts
 * constant tells them the direction and the wording. Volume and mute also share the caller's
 * SoftMute, which remembers the level of devices that are muted by setting their volume to 0.
 * Brightness is likewise the caller's value, changed in place.
 */
#include "system/local_actions.hpp"

#include "config/bindings.hpp"
#include "system/process.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace vestrel::system {

using audio::AudioBackend;
using audio::AudioDevice;
using audio::Direction;
using audio::MuteState;
using audio::SoftMute;

namespace {

// percent + delta in 64 bits, clamped into 0..100.
uint8_t add_percent(int64_t percent, int32_t delta) {
    // In 32 bits a delta near the int32_t limits could overflow the sum. 95 + 10 gives 100 and 5 -
    // 10 gives 0, so the cast to uint8_t loses nothing.
    return static_cast<uint8_t>(std::clamp<int64_t>(percent + int64_t{delta}, 0, 100));
}

std::string names_of(const std::vector<AudioDevice>& devices) {
    std::vector<std::string_view> names;
    names.reserve(devices.size());
    for (const auto& d : devices) names.push_back(d.name);
    return fmt::format("{}", fmt::join(names, ", "));
}

// The texts of one direction.
struct DirectionTexts {
    Direction dir;
    const char* no_device;        // no default device (mute)
    const char* cannot_mute;      // no mute control and no readable volume
    const char* unmuted;          // result after unmuting
    const char* muted;            // result after muting
    // This text and the next two are run-time format strings, which the compiler does not check:
    // keep one placeholder here and in nothing_to_cycle, and two in no_match, first the wanted
    // name, then the device list.
    const char* switched;         // "Ausgabe: {}"
    const char* nothing_to_cycle; // "keins der … (vorhanden: {})"
    const char* no_match;         // "kein … passt auf \"{}\" (vorhanden: {})"
};

constexpr DirectionTexts kOutput = {
    Direction::Output,
    "kein aktives Ausgabegerät gefunden",
    "das aktive Ausgabegerät lässt sich nicht stummschalten",
    "Ton an",
    "Ton aus",
    "Ausgabe: {}",
    "keins der Geräte aus [[audio.outputs]] ist angeschlossen (vorhanden: {})",
    "kein Ausgabegerät passt auf \"{}\" (vorhanden: {})",
};

constexpr DirectionTexts kInput = {
    Direction::Input,
    "kein Mikrofon gefunden",
    "dieses Mikrofon lässt sich nicht stummschalten",
    "Mikrofon an",
    "Mikrofon stumm",
    "Eingabe: {}",
    "keins der Mikrofone aus [[audio.inputs]] ist angeschlossen (vorhanden: {})",
    "kein Eingabegerät passt auf \"{}\" (vorhanden: {})",
};

// Restores a soft-muted device: the entry goes first, so it is gone even when
// setting the volume fails.
Result<float> soft_unmute(AudioBackend& backend, Direction dir, audio::DeviceId id, SoftMute& soft) {
    auto& map = soft.of(dir);
    // Needs an existing entry, so both callers ask is_soft_muted first. The level is copied out
    // before the erase drops it.
    const float saved = map.at(id);
    map.erase(id);
    VCHECK(audio::set_volume(backend, dir, id, saved));
    return saved;
}

// Raising the volume also ends a mute; lowering leaves the mute state alone. With a mute control
// the device is unmuted and the delta still applies, so 40 % and +5 give 45 %. A soft-muted device
// goes back to its saved level and the delta is not added, since its volume was set to 0 and
// counting from there would lose the old level.
Result<std::string> volume_action(AudioBackend& backend, SoftMute& soft, int32_t delta) {
    const auto output = backend.default_output_device();
    if (!output) return fail("kein aktives Ausgabegerät gefunden");
    if (delta > 0) {
        const MuteState state = backend.output_muted(*output);
        if (state == MuteState::Muted) {
            VCHECK(backend.set_output_mute(*output, false));
        } else if (state == MuteState::NoMuteControl &&
                   audio::is_soft_muted(backend, Direction::Output, *output, soft)) {
            VTRY(float saved, soft_unmute(backend, Direction::Output, *output, soft));
            return fmt::format("Lautstärke {} %", audio::volume_percent(saved));
        }
    }
    const auto current = backend.output_volume(*output);
    if (!current) return fail("das aktive Ausgabegerät hat keine regelbare Lautstärke");
    // The step is made in whole percent, so the text names the value that was set: 42 % and +5 set
    // 0.47 and report 47 %.
    const uint8_t next = add_percent(audio::volume_percent(*current), delta);
    VCHECK(backend.set_output_volume(*output, static_cast<float>(next) / 100.0f));
    return fmt::format("Lautstärke {} %", next);
}

// Toggles in one of three ways: by the device's own mute control, by restoring a soft-muted level,
// or, without a mute control, by remembering the volume and setting it to 0.
Result<std::string> mute_action(AudioBackend& backend, SoftMute& soft, const DirectionTexts& t) {
    const auto device = audio::default_device(backend, t.dir);
    if (!device) return fail(t.no_device);
    const MuteState state = audio::mute_state(backend, t.dir, *device);
    if (state != MuteState::NoMuteControl) {
        const bool was_muted = state == MuteState::Muted;
        VCHECK(audio::set_mute(backend, t.dir, *device, !was_muted));
        return std::string(was_muted ? t.unmuted : t.muted);
    }
    // Has to come before the volume is read below: a device already soft-muted would otherwise
    // have its saved level replaced by the current 0.
    if (audio::is_soft_muted(backend, t.dir, *device, soft)) {
        VCHECK(soft_unmute(backend, t.dir, *device, soft));
        return std::string(t.unmuted);
    }
    const auto current = audio::volume(backend, t.dir, *device);
    if (!current) return fail(t.cannot_mute);
    VCHECK(audio::set_volume(backend, t.dir, *device, 0.0f));
    // Stored after the volume was set, so a failed change leaves no entry for a device that is
    // still audible. With 0.75 stored here, the next call brings back 0.75.
    soft.of(t.dir)[*device] = *current;
    return std::string(t.muted);
}

Result<std::string> cycle_action(AudioBackend& backend, const std::vector<config::OutputConfig>& entries,
                                 const DirectionTexts& t) {
    const auto devices = audio::list_devices(backend, t.dir);
    const auto cycle = match_cycle_devices(entries, devices);
    if (cycle.empty()) return fail(fmt::format(fmt::runtime(t.nothing_to_cycle), names_of(devices)));
    // Stays 0 when there is no default device or it is not in the cycle, so the walk begins at the
    // first entry. Otherwise the modulo wraps around: in a cycle of three, index 2 leads to (2 +
    // 1) % 3 = 0.
    size_t next = 0;
    if (const auto current = audio::default_device(backend, t.dir)) {
        auto it = std::find_if(cycle.begin(), cycle.end(), [&](const AudioDevice& d) { return d.id == *current; });
        if (it != cycle.end()) next = (static_cast<size_t>(it - cycle.begin()) + 1) % cycle.size();
    }
    VCHECK(audio::set_default_device(backend, t.dir, cycle[next].id));
    return fmt::format(fmt::runtime(t.switched), cycle[next].name);
}

Result<std::string> set_device_action(AudioBackend& backend, const std::string& name, const DirectionTexts& t) {
    const auto devices = audio::list_devices(backend, t.dir);
    for (const auto& d : devices) {
        // The first device in backend order whose name contains the text wins; when switching to
        // it fails, later matches are not tried.
        if (config::contains_ignore_case(d.name, name)) {
            VCHECK(audio::set_default_device(backend, t.dir, d.id));
            return fmt::format(fmt::runtime(t.switched), d.name);
        }
    }
    return fail(fmt::format(fmt::runtime(t.no_match), name, names_of(devices)));
}

// Success means that the program was started. Its end is not waited for, so a shell command that
// fails later still gives the result text.
Result<std::string> start(const std::string& program, const std::vector<std::string>& args, std::string result) {
    VCHECK(spawn_detached(program, args));
    return result;
}

}  // namespace

// The order follows the entries, not the devices. With the devices "Speakers" and "USB Headset",
// the entries "headset", "usb", "speak" give USB Headset, then Speakers; "usb" adds nothing new.
std::vector<AudioDevice> match_cycle_devices(const std::vector<config::OutputConfig>& entries,
                                             const std::vector<AudioDevice>& devices) {
    if (entries.empty()) return devices;
    std::vector<AudioDevice> out;
    for (const auto& entry : entries) {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) {
            return config::contains_ignore_case(d.name, entry.match);
        });
        // An entry whose device is not connected is passed over, so the cycle goes on with the
        // others.
        if (it == devices.end()) continue;
        // cycle_action finds its place by the first equal id. In a cycle A, B, A, C it would go
        // from the second A back to B and never reach C, so repeated ids are left out.
        const bool taken = std::any_of(out.begin(), out.end(), [&](const AudioDevice& d) { return d.id == it->id; });
        if (!taken) out.push_back(*it);
    }
    return out;
}

Result<std::string> run_local_action(const config::Action& action, const config::Config& config,
                                     AudioBackend& backend, SoftMute& soft_mute, uint8_t& brightness,
                                     const SystemPrograms& programs) {
    namespace act = config::action;
    if (auto a = action.get<act::Volume>()) return volume_action(backend, soft_mute, a->delta);
    if (action.get<act::Mute>()) return mute_action(backend, soft_mute, kOutput);
    if (action.get<act::MicMute>()) return mute_action(backend, soft_mute, kInput);
    if (action.get<act::CycleOutput>()) return cycle_action(backend, config.audio.outputs, kOutput);
    if (action.get<act::CycleInput>()) return cycle_action(backend, config.audio.inputs, kInput);
    if (auto a = action.get<act::SetOutput>()) return set_device_action(backend, a->name, kOutput);
    if (auto a = action.get<act::SetInput>()) return set_device_action(backend, a->name, kInput);
    if (auto a = action.get<act::Shell>()) {
        // The command is a single argument after -c, so the shell itself splits it and handles
        // pipes and quotes.
        return start(programs.sh, {"-c", a->cmd}, fmt::format("Shell: {}", a->cmd));
    }
    if (auto a = action.get<act::Open>()) {
        return start(programs.open, {a->target}, fmt::format("geöffnet: {}", a->target));
    }
    if (auto a = action.get<act::App>()) {
        return start(programs.open, {"-a", a->name}, fmt::format("App: {}", a->name));
    }
    if (auto a = action.get<act::Brightness>()) {
        // Changes just the caller's stored percentage; nothing is sent to a device here.
        brightness = add_percent(brightness, a->delta);
        return fmt::format("Helligkeit {} %", brightness);
    }
    return fail("diese Aktion braucht den laufenden Motor");
}

}  // namespace vestrel::system
