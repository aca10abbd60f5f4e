// The audio objects of macOS: every call goes straight to CoreAudio and
// CoreFoundation, without qualifier data.
#ifdef __APPLE__

#include "audio/audio_objects.hpp"

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>

namespace vestrel::audio {

namespace {

AudioObjectPropertyAddress to_native(const PropertyAddress& a) {
    AudioObjectPropertyAddress n;
    n.mSelector = a.selector;
    n.mScope = a.scope;
    n.mElement = a.element;
    return n;
}

class CoreAudioObjects final : public AudioObjects {
public:
    bool has_property(AudioObjectId object, const PropertyAddress& address) override {
        const auto a = to_native(address);
        return AudioObjectHasProperty(object, &a) != 0;
    }

    OsStatus is_property_settable(AudioObjectId object, const PropertyAddress& address,
                                  bool& settable) override {
        const auto a = to_native(address);
        Boolean flag = 0;
        const OSStatus st = AudioObjectIsPropertySettable(object, &a, &flag);
        settable = flag != 0;
        return st;
    }

    OsStatus get_property_data_size(AudioObjectId object, const PropertyAddress& address,
                                    uint32_t& size) override {
        const auto a = to_native(address);
        UInt32 n = 0;
        const OSStatus st = AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &n);
        size = n;
        return st;
    }

    OsStatus get_property_data(AudioObjectId object, const PropertyAddress& address,
                               uint32_t& size, void* data) override {
        const auto a = to_native(address);
        UInt32 n = size;
        const OSStatus st = AudioObjectGetPropertyData(object, &a, 0, nullptr, &n, data);
        size = n;
        return st;
    }

    OsStatus set_property_data(AudioObjectId object, const PropertyAddress& address,
                               uint32_t size, const void* data) override {
        const auto a = to_native(address);
        return AudioObjectSetPropertyData(object, &a, 0, nullptr, size, data);
    }

    long string_length(StringRef s) override {
        return CFStringGetLength(static_cast<CFStringRef>(s));
    }

    long string_max_utf8_size(long length) override {
        return CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    }

    bool string_to_utf8(StringRef s, char* buffer, long buffer_size) override {
        return CFStringGetCString(static_cast<CFStringRef>(s), buffer, buffer_size,
                                  kCFStringEncodingUTF8) != 0;
    }

    void string_release(StringRef s) override { CFRelease(s); }
};

}  // namespace

std::shared_ptr<AudioObjects> platform_audio_objects() {
    return std::make_shared<CoreAudioObjects>();
}

}  // namespace vestrel::audio

#endif  // __APPLE__
