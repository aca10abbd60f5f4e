/*
 * Answers the AudioBackend operations by reading and writing properties of audio objects. The
 * output and input operations share their methods for lists, volume and mute and differ there only
 * in the scope they pass. These methods try the main element first and turn to channels 1 and 2
 * where it does not serve. A failed read leaves its value out instead of reporting an error, and
 * nothing but the pointer to the audio objects is kept between calls.
 */
#include "audio/core_audio_backend.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vestrel::audio {

namespace {

constexpr std::array<uint32_t, 2> kChannels = {1, 2};

// Element 0, the default, is the main element; the channels count from 1.
PropertyAddress addr(uint32_t sel, uint32_t scp, uint32_t element = 0) {
    return PropertyAddress{sel, scp, element};
}

// A query that fails counts as not settable, so writers go on to the next element instead of
// giving up.
bool is_settable(AudioObjects& o, AudioObjectId object, const PropertyAddress& a) {
    if (!o.has_property(object, a)) return false;
    bool settable = false;
    return o.is_property_settable(object, a, settable) == 0 && settable;
}

// Elements to read: the main element when it has the property, otherwise
// those of the first two channels that have it.
std::vector<uint32_t> elements_with_property(AudioObjects& o, AudioObjectId object, uint32_t sel,
                                             uint32_t scp) {
    if (o.has_property(object, addr(sel, scp, 0))) return {0};
    std::vector<uint32_t> out;
    for (uint32_t e : kChannels) {
        if (o.has_property(object, addr(sel, scp, e))) out.push_back(e);
    }
    return out;
}

// Elements to write: the main element when it is settable, otherwise those of
// the first two channels that are.
std::vector<uint32_t> settable_elements(AudioObjects& o, AudioObjectId object, uint32_t sel,
                                        uint32_t scp) {
    if (is_settable(o, object, addr(sel, scp, 0))) return {0};
    std::vector<uint32_t> out;
    for (uint32_t e : kChannels) {
        if (is_settable(o, object, addr(sel, scp, e))) out.push_back(e);
    }
    return out;
}

// Reads a list in two steps, as its length is not known beforehand: first the size in bytes, then
// the data. A failure in either step gives an empty list, which callers treat like a list without
// entries.
std::vector<uint32_t> uint32_array_property(AudioObjects& o, AudioObjectId object,
                                            const PropertyAddress& a) {
    uint32_t size = 0;
    if (o.get_property_data_size(object, a, size) != 0 || size == 0) return {};
    // Only whole values count: 10 bytes make room for 2, and fewer than 4 bytes for none.
    std::vector<uint32_t> values(size / 4, 0);
    if (values.empty()) return {};
    // Ask for no more than the buffer holds.
    uint32_t io_size = static_cast<uint32_t>(values.size() * 4);
    if (o.get_property_data(object, a, io_size, values.data()) != 0) return {};
    // The list may have shrunk between the two calls. With room for 5 values and 12 bytes written,
    // 3 are kept; without the cut, the unused zeros would pass for ids. The minimum keeps resize
    // from growing the list.
    values.resize(std::min<size_t>(io_size / 4, values.size()));
    return values;
}

// A 4-byte value: read only when the status is 0 and all 4 bytes came back.
template <class T>
std::optional<T> read_scalar(AudioObjects& o, AudioObjectId object, const PropertyAddress& a) {
    static_assert(sizeof(T) == 4);
    T value{};
    uint32_t size = 4;
    if (o.get_property_data(object, a, size, &value) != 0 || size != 4) return std::nullopt;
    return value;
}

// The size sent is fixed at 4 bytes, so the assertion keeps out wider types such as double, of
// which only half would be sent.
template <class T>
OsStatus write_scalar(AudioObjects& o, AudioObjectId object, const PropertyAddress& a, T value) {
    static_assert(sizeof(T) == 4);
    return o.set_property_data(object, a, 4, &value);
}

std::optional<DeviceId> default_device_for(AudioObjects& o, uint32_t sel) {
    const auto a = addr(sel, scope::kGlobal);
    if (!o.has_property(kSystemObject, a)) return std::nullopt;
    auto id = read_scalar<uint32_t>(o, kSystemObject, a);
    // An id of 0 becomes none here, so a caller that gets an id has a device to ask about.
    if (!id || *id == 0) return std::nullopt;
    return *id;
}

}  // namespace

float clamp_volume(float v) {
    // std::clamp would hand NaN back, since comparisons with it are false, and volume_percent
    // could then not convert the result to an integer.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

CoreAudioBackend::CoreAudioBackend(std::shared_ptr<AudioObjects> objects)
    : objects_(std::move(objects)) {}

std::optional<std::string> CoreAudioBackend::device_name(DeviceId id) {
    AudioObjects& o = *objects_;
    const auto a = addr(selector::kName, scope::kGlobal);
    if (!o.has_property(id, a)) return std::nullopt;
    AudioObjects::StringRef ref = nullptr;
    uint32_t size = sizeof(ref);
    const OsStatus st = o.get_property_data(id, a, size, &ref);
    if (st != 0 || size != sizeof(ref) || ref == nullptr) return std::nullopt;
    const long length = o.string_length(ref);
    const long max = o.string_max_utf8_size(length);
    // The extra byte holds the terminating zero. Even a maximum of 0 leaves one byte, so an empty
    // string still fits.
    std::vector<char> buffer(max > 0 ? static_cast<size_t>(max) + 1 : 1, '\0');
    const bool converted = o.string_to_utf8(ref, buffer.data(), static_cast<long>(buffer.size()));
    // The string is released before the result is checked, so a failed conversion does not leak
    // it.
    o.string_release(ref);
    if (!converted) return std::nullopt;
    // The buffer is sized for the longest possible text, so the name ends at the first zero byte,
    // not at the buffer's end.
    const size_t n = ::strnlen(buffer.data(), buffer.size());
    return unicode::utf8_lossy(std::string_view(buffer.data(), n));
}

std::vector<AudioDevice> CoreAudioBackend::list_devices(uint32_t scp) {
    AudioObjects& o = *objects_;
    std::vector<AudioDevice> out;
    for (DeviceId id : uint32_array_property(o, kSystemObject, addr(selector::kDevices, scope::kGlobal))) {
        // An id that the system reports twice is listed once, at its first place.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const AudioDevice& d) { return d.id == id; });
        if (listed) continue;
        // A device belongs to a direction when it has at least one stream in that scope, so one
        // with both kinds appears in both lists.
        if (uint32_array_property(o, id, addr(selector::kStreams, scp)).empty()) continue;
        auto name = device_name(id);
        if (!name) continue;
        out.push_back(AudioDevice{std::move(*name), id});
    }
    return out;
}

std::optional<float> CoreAudioBackend::device_volume(DeviceId id, uint32_t scp) {
    AudioObjects& o = *objects_;
    const auto main = addr(selector::kVirtualMainVolume, scp);
    if (o.has_property(id, main)) {
        // If the main volume exists but cannot be read, the channels below are tried.
        if (auto v = read_scalar<float>(o, id, main)) return clamp_volume(*v);
    }
    const auto elements = elements_with_property(o, id, selector::kVolumeScalar, scp);
    float sum = 0.0f;
    int count = 0;
    for (uint32_t e : elements) {
        const auto a = addr(selector::kVolumeScalar, scp, e);
        // Only channels that could be read enter the mean: 0.4 and 0.8 give 0.6, while 0.4 with an
        // unreadable second channel gives 0.4, not 0.2.
        if (!o.has_property(id, a)) continue;
        if (auto v = read_scalar<float>(o, id, a)) {
            sum += *v;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return clamp_volume(sum / static_cast<float>(count));
}

Status CoreAudioBackend::set_device_volume(DeviceId id, uint32_t scp, float volume) {
    AudioObjects& o = *objects_;
    const float v = clamp_volume(volume);
    const auto main = addr(selector::kVirtualMainVolume, scp);
    // Asks for settable, not just present, so a device whose main volume is read-only is set
    // through its channels. Once the main volume is settable, a failed write is final and the
    // channels are not tried.
    if (is_settable(o, id, main)) {
        const OsStatus st = write_scalar(o, id, main, v);
        if (st != 0) return fail(fmt::format("Lautstärke setzen schlug fehl (OSStatus {})", st));
        return {};
    }
    const auto elements = settable_elements(o, id, selector::kVolumeScalar, scp);
    if (elements.empty()) return fail("Dieses Gerät hat keine per Software regelbare Lautstärke");
    for (uint32_t e : elements) {
        const OsStatus st = write_scalar(o, id, addr(selector::kVolumeScalar, scp, e), v);
        // The first failure ends the loop. If channel 1 takes the value and channel 2 refuses it,
        // channel 1 keeps it and the caller gets the error.
        if (st != 0) return fail(fmt::format("Lautstärke setzen schlug fehl (OSStatus {})", st));
    }
    return {};
}

MuteState CoreAudioBackend::device_muted(DeviceId id, uint32_t scp) {
    AudioObjects& o = *objects_;
    // A device is muted only when each element that could be read is: values 1 and 0 give
    // NotMuted. all_muted starts as true, so any is needed to tell a device without a readable
    // mute from a muted one. NoMuteControl then makes is_muted fall back on the soft-mute memory.
    bool any = false;
    bool all_muted = true;
    for (uint32_t e : elements_with_property(o, id, selector::kMute, scp)) {
        const auto a = addr(selector::kMute, scp, e);
        if (!o.has_property(id, a)) continue;
        auto value = read_scalar<uint32_t>(o, id, a);
        if (!value) continue;
        any = true;
        if (*value == 0) all_muted = false;
    }
    if (!any) return MuteState::NoMuteControl;
    return all_muted ? MuteState::Muted : MuteState::NotMuted;
}

Status CoreAudioBackend::set_device_mute(DeviceId id, uint32_t scp, bool muted) {
    AudioObjects& o = *objects_;
    // A mute that can be read but not set ends in the error below, even though device_muted
    // reports its state.
    const auto elements = settable_elements(o, id, selector::kMute, scp);
    if (elements.empty()) return fail("Dieses Gerät bietet keine Stummschaltung");
    const uint32_t value = muted ? 1 : 0;
    for (uint32_t e : elements) {
        const OsStatus st = write_scalar(o, id, addr(selector::kMute, scp, e), value);
        if (st != 0) return fail(fmt::format("Stummschalten schlug fehl (OSStatus {})", st));
    }
    return {};
}

// ---------------------------------------------------------------- outputs

std::vector<AudioDevice> CoreAudioBackend::list_output_devices() { return list_devices(scope::kOutput); }

std::optional<DeviceId> CoreAudioBackend::default_output_device() {
    return default_device_for(*objects_, selector::kDefaultOutput);
}

Status CoreAudioBackend::set_default_output_device(DeviceId id) {
    AudioObjects& o = *objects_;
    // The default device is a property of the system object, with the device's id as its value.
    // This write alone decides whether the call succeeds.
    const OsStatus st = write_scalar(o, kSystemObject, addr(selector::kDefaultOutput, scope::kGlobal), id);
    if (st != 0) return fail(fmt::format("Ausgabegerät ließ sich nicht umschalten (OSStatus {})", st));
    // System sounds follow the output; whether that works does not matter.
    (void)write_scalar(o, kSystemObject, addr(selector::kDefaultSystemOutput, scope::kGlobal), id);
    return {};
}

std::optional<float> CoreAudioBackend::output_volume(DeviceId id) { return device_volume(id, scope::kOutput); }
Status CoreAudioBackend::set_output_volume(DeviceId id, float volume) {
    return set_device_volume(id, scope::kOutput, volume);
}
MuteState CoreAudioBackend::output_muted(DeviceId id) { return device_muted(id, scope::kOutput); }
Status CoreAudioBackend::set_output_mute(DeviceId id, bool muted) {
    return set_device_mute(id, scope::kOutput, muted);
}

// ---------------------------------------------------------------- inputs

std::vector<AudioDevice> CoreAudioBackend::list_input_devices() { return list_devices(scope::kInput); }

std::optional<DeviceId> CoreAudioBackend::default_input_device() {
    return default_device_for(*objects_, selector::kDefaultInput);
}

Status CoreAudioBackend::set_default_input_device(DeviceId id) {
    // Input has a single default to set, so no second write follows as it does for the output.
    const OsStatus st = write_scalar(*objects_, kSystemObject, addr(selector::kDefaultInput, scope::kGlobal), id);
    if (st != 0) return fail(fmt::format("Eingabegerät ließ sich nicht umschalten (OSStatus {})", st));
    return {};
}

std::optional<float> CoreAudioBackend::input_volume(DeviceId id) { return device_volume(id, scope::kInput); }
Status CoreAudioBackend::set_input_volume(DeviceId id, float volume) {
    return set_device_volume(id, scope::kInput, volume);
}
MuteState CoreAudioBackend::input_muted(DeviceId id) { return device_muted(id, scope::kInput); }
Status CoreAudioBackend::set_input_mute(DeviceId id, bool muted) {
    return set_device_mute(id, scope::kInput, muted);
}

// The same rules run on every platform; only the objects beneath them differ.
std::unique_ptr<AudioBackend> platform_audio_backend() {
    return std::make_unique<CoreAudioBackend>(platform_audio_objects());
}

}  // namespace vestrel::audio
