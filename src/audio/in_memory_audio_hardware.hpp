// InMemoryAudioHardware: audio objects held in memory, answering the property
// calls as CoreAudio does. It stands in for the audio hardware where CoreAudio
// is missing (then without any device) and in the tests, which declare
// devices with streams per scope, names (also unreadable ones), a main volume
// or per-channel volumes, mute on the main element, the channels or nowhere,
// settable flags and forced error statuses.
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_objects.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::audio {

class InMemoryAudioHardware final : public AudioObjects {
public:
    struct Property {
        std::vector<uint8_t> data;  // the value's bytes
        bool settable = false;
        OsStatus settable_status = 0;  // forced answer of is_property_settable
        OsStatus size_status = 0;      // forced answer of get_property_data_size
        OsStatus get_status = 0;       // forced answer of get_property_data
        OsStatus set_status = 0;       // forced answer of set_property_data
        // A read answers with this size instead of the bytes it wrote.
        std::optional<uint32_t> reported_size;
        // A name: reading hands out a new string reference to `text` (a null
        // reference when text is none); `unconvertible` makes its conversion
        // to UTF-8 fail.
        bool is_string = false;
        std::optional<std::string> text;
        bool unconvertible = false;
    };

    // One call of set_property_data, as it arrived, with the status answered.
    struct Write {
        AudioObjectId object = 0;
        PropertyAddress address;
        std::vector<uint8_t> data;
        OsStatus status = 0;
    };

    // The system object with an empty device list and settable default
    // output, system output and input set to 0 (none).
    InMemoryAudioHardware();

    // ---- building
    // Appends the device to the device list; without a name it has no name
    // property at all.
    void add_device(AudioObjectId id, std::optional<std::string> name);
    // 'stm#' in the scope with `count` stream ids (0 leaves an empty list).
    void set_streams(AudioObjectId id, uint32_t scope, uint32_t count);
    void set_float(AudioObjectId object, PropertyAddress address, float value, bool settable);
    void set_u32(AudioObjectId object, PropertyAddress address, uint32_t value, bool settable);
    void set_property(AudioObjectId object, PropertyAddress address, Property p);
    void remove_property(AudioObjectId object, PropertyAddress address);
    // The stored property, for changing its flags while no other thread uses
    // the model; it must exist.
    Property& property(AudioObjectId object, PropertyAddress address);

    // Shorthands on a device: 'vmvc', 'volm' and 'mute' of one element.
    void set_main_volume(AudioObjectId id, uint32_t scope, float v, bool settable = true) {
        set_float(id, {selector::kVirtualMainVolume, scope, 0}, v, settable);
    }
    void set_channel_volume(AudioObjectId id, uint32_t scope, uint32_t element, float v,
                            bool settable = true) {
        set_float(id, {selector::kVolumeScalar, scope, element}, v, settable);
    }
    void set_mute(AudioObjectId id, uint32_t scope, uint32_t element, bool muted,
                  bool settable = true) {
        set_u32(id, {selector::kMute, scope, element}, muted ? 1 : 0, settable);
    }
    // 'dOut', 'sOut' or 'dIn ' of the system object.
    void set_default(uint32_t selector, DeviceId id) {
        set_u32(kSystemObject, {selector, scope::kGlobal, 0}, id, true);
    }

    // ---- inspection
    std::optional<float> float_value(AudioObjectId object, PropertyAddress address) const;
    std::optional<uint32_t> u32_value(AudioObjectId object, PropertyAddress address) const;
    std::vector<Write> writes() const;
    void clear_writes();
    // String references handed out and not yet released.
    size_t strings_outstanding() const;

    // ---- AudioObjects
    bool has_property(AudioObjectId object, const PropertyAddress& address) override;
    OsStatus is_property_settable(AudioObjectId object, const PropertyAddress& address,
                                  bool& settable) override;
    OsStatus get_property_data_size(AudioObjectId object, const PropertyAddress& address,
                                    uint32_t& size) override;
    OsStatus get_property_data(AudioObjectId object, const PropertyAddress& address,
                               uint32_t& size, void* data) override;
    OsStatus set_property_data(AudioObjectId object, const PropertyAddress& address,
                               uint32_t size, const void* data) override;
    long string_length(StringRef s) override;
    long string_max_utf8_size(long length) override;
    bool string_to_utf8(StringRef s, char* buffer, long buffer_size) override;
    void string_release(StringRef s) override;

private:
    struct StringObject {
        std::string bytes;
        bool unconvertible = false;
    };
    using Key = std::pair<AudioObjectId, PropertyAddress>;

    const Property* find(AudioObjectId object, const PropertyAddress& address) const;
    Property* find(AudioObjectId object, const PropertyAddress& address);
    bool is_listed_device(uint32_t id) const;

    mutable std::mutex mutex_;
    std::map<Key, Property> properties_;
    std::vector<Write> writes_;
    std::map<const void*, std::unique_ptr<StringObject>> strings_;
};

}  // namespace vestrel::audio
