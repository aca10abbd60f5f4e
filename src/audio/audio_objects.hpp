// The property-level view of the audio hardware that the CoreAudio backend's
// rules are written against: audio objects with properties addressed by
// (selector, scope, element), and the strings that name properties hand out.
// On macOS it is CoreAudio itself (core_audio_objects.cpp); elsewhere, and in
// the tests, the in-memory model of in_memory_audio_hardware.hpp.
#pragma once

#include <cstdint>
#include <memory>

namespace vestrel::audio {

// A CoreAudio status code; 0 is success.
using OsStatus = int32_t;
using AudioObjectId = uint32_t;

// Four characters read as a big-endian number, as CoreAudio's constants are.
constexpr uint32_t four_cc(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

struct PropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    bool operator==(const PropertyAddress&) const = default;
    auto operator<=>(const PropertyAddress&) const = default;
};

inline constexpr AudioObjectId kSystemObject = 1;

namespace scope {
inline constexpr uint32_t kGlobal = four_cc("glob");
inline constexpr uint32_t kOutput = four_cc("outp");
inline constexpr uint32_t kInput = four_cc("inpt");
}  // namespace scope

namespace selector {
inline constexpr uint32_t kDevices = four_cc("dev#");
inline constexpr uint32_t kDefaultOutput = four_cc("dOut");
inline constexpr uint32_t kDefaultSystemOutput = four_cc("sOut");
inline constexpr uint32_t kDefaultInput = four_cc("dIn ");
inline constexpr uint32_t kStreams = four_cc("stm#");
inline constexpr uint32_t kName = four_cc("lnam");
inline constexpr uint32_t kVirtualMainVolume = four_cc("vmvc");
inline constexpr uint32_t kVolumeScalar = four_cc("volm");
inline constexpr uint32_t kMute = four_cc("mute");
}  // namespace selector

// Status codes the in-memory model answers with, as CoreAudio does.
namespace status {
inline constexpr OsStatus kUnknownProperty = OsStatus(four_cc("who?"));
inline constexpr OsStatus kIllegalOperation = OsStatus(four_cc("nope"));
inline constexpr OsStatus kBadPropertySize = OsStatus(four_cc("!siz"));
inline constexpr OsStatus kBadObject = OsStatus(four_cc("!obj"));
}  // namespace status

// The audio object functions, called without qualifier data. A 'lnam' value
// is one string reference that the caller owns and hands back with
// string_release.
class AudioObjects {
public:
    using StringRef = const void*;

    virtual ~AudioObjects() = default;

    virtual bool has_property(AudioObjectId object, const PropertyAddress& address) = 0;
    virtual OsStatus is_property_settable(AudioObjectId object, const PropertyAddress& address,
                                          bool& settable) = 0;
    virtual OsStatus get_property_data_size(AudioObjectId object, const PropertyAddress& address,
                                            uint32_t& size) = 0;
    // size holds the buffer's size on entry and the bytes written on return.
    virtual OsStatus get_property_data(AudioObjectId object, const PropertyAddress& address,
                                       uint32_t& size, void* data) = 0;
    virtual OsStatus set_property_data(AudioObjectId object, const PropertyAddress& address,
                                       uint32_t size, const void* data) = 0;

    // Length in the string's own units.
    virtual long string_length(StringRef s) = 0;
    // The most bytes `length` units can take as UTF-8.
    virtual long string_max_utf8_size(long length) = 0;
    // Writes the string as zero-terminated UTF-8; false when it does not fit
    // or cannot be converted.
    virtual bool string_to_utf8(StringRef s, char* buffer, long buffer_size) = 0;
    virtual void string_release(StringRef s) = 0;
};

// The platform's audio objects: CoreAudio on macOS; elsewhere an in-memory
// model without any device.
std::shared_ptr<AudioObjects> platform_audio_objects();

}  // namespace vestrel::audio
