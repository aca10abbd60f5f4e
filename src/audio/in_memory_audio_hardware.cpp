#include "audio/in_memory_audio_hardware.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vestrel::audio {

namespace {

template <class T>
std::vector<uint8_t> bytes_of(T value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

bool is_default_selector(uint32_t sel) {
    return sel == selector::kDefaultOutput || sel == selector::kDefaultSystemOutput ||
           sel == selector::kDefaultInput;
}

}  // namespace

InMemoryAudioHardware::InMemoryAudioHardware() {
    Property devices;
    properties_[{kSystemObject, {selector::kDevices, scope::kGlobal, 0}}] = devices;
    for (uint32_t sel : {selector::kDefaultOutput, selector::kDefaultSystemOutput, selector::kDefaultInput}) {
        Property p;
        p.data = bytes_of<uint32_t>(0);
        p.settable = true;
        properties_[{kSystemObject, {sel, scope::kGlobal, 0}}] = p;
    }
}

const InMemoryAudioHardware::Property* InMemoryAudioHardware::find(AudioObjectId object,
                                                                   const PropertyAddress& a) const {
    auto it = properties_.find({object, a});
    return it == properties_.end() ? nullptr : &it->second;
}

InMemoryAudioHardware::Property* InMemoryAudioHardware::find(AudioObjectId object,
                                                             const PropertyAddress& a) {
    auto it = properties_.find({object, a});
    return it == properties_.end() ? nullptr : &it->second;
}

bool InMemoryAudioHardware::is_listed_device(uint32_t id) const {
    const Property* list = find(kSystemObject, {selector::kDevices, scope::kGlobal, 0});
    if (list == nullptr) return false;
    for (size_t i = 0; i + 4 <= list->data.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, list->data.data() + i, 4);
        if (v == id) return true;
    }
    return false;
}

// ---------------------------------------------------------------- building

void InMemoryAudioHardware::add_device(AudioObjectId id, std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    auto& list = properties_[{kSystemObject, {selector::kDevices, scope::kGlobal, 0}}];
    auto b = bytes_of(id);
    list.data.insert(list.data.end(), b.begin(), b.end());
    if (name) {
        Property p;
        p.is_string = true;
        p.text = std::move(name);
        properties_[{id, {selector::kName, scope::kGlobal, 0}}] = std::move(p);
    }
}

void InMemoryAudioHardware::set_streams(AudioObjectId id, uint32_t scp, uint32_t count) {
    Property p;
    for (uint32_t i = 0; i < count; ++i) {
        auto b = bytes_of<uint32_t>(id * 100 + i + 1);
        p.data.insert(p.data.end(), b.begin(), b.end());
    }
    set_property(id, {selector::kStreams, scp, 0}, std::move(p));
}

void InMemoryAudioHardware::set_float(AudioObjectId object, PropertyAddress a, float value,
                                      bool settable) {
    Property p;
    p.data = bytes_of(value);
    p.settable = settable;
    set_property(object, a, std::move(p));
}

void InMemoryAudioHardware::set_u32(AudioObjectId object, PropertyAddress a, uint32_t value,
                                    bool settable) {
    Property p;
    p.data = bytes_of(value);
    p.settable = settable;
    set_property(object, a, std::move(p));
}

void InMemoryAudioHardware::set_property(AudioObjectId object, PropertyAddress a, Property p) {
    std::lock_guard lock(mutex_);
    properties_[{object, a}] = std::move(p);
}

void InMemoryAudioHardware::remove_property(AudioObjectId object, PropertyAddress a) {
    std::lock_guard lock(mutex_);
    properties_.erase({object, a});
}

InMemoryAudioHardware::Property& InMemoryAudioHardware::property(AudioObjectId object,
                                                                 PropertyAddress a) {
    std::lock_guard lock(mutex_);
    Property* p = find(object, a);
    assert(p != nullptr && "no such property in the audio model");
    return *p;
}

// ---------------------------------------------------------------- inspection

std::optional<float> InMemoryAudioHardware::float_value(AudioObjectId object,
                                                        PropertyAddress a) const {
    std::lock_guard lock(mutex_);
    const Property* p = find(object, a);
    if (p == nullptr || p->data.size() != 4) return std::nullopt;
    float v;
    std::memcpy(&v, p->data.data(), 4);
    return v;
}

std::optional<uint32_t> InMemoryAudioHardware::u32_value(AudioObjectId object,
                                                         PropertyAddress a) const {
    std::lock_guard lock(mutex_);
    const Property* p = find(object, a);
    if (p == nullptr || p->data.size() != 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, p->data.data(), 4);
    return v;
}

std::vector<InMemoryAudioHardware::Write> InMemoryAudioHardware::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void InMemoryAudioHardware::clear_writes() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

size_t InMemoryAudioHardware::strings_outstanding() const {
    std::lock_guard lock(mutex_);
    return strings_.size();
}

// ---------------------------------------------------------------- audio objects

bool InMemoryAudioHardware::has_property(AudioObjectId object, const PropertyAddress& a) {
    std::lock_guard lock(mutex_);
    return find(object, a) != nullptr;
}

OsStatus InMemoryAudioHardware::is_property_settable(AudioObjectId object, const PropertyAddress& a,
                                                     bool& settable) {
    std::lock_guard lock(mutex_);
    const Property* p = find(object, a);
    if (p == nullptr) return status::kUnknownProperty;
    if (p->settable_status != 0) return p->settable_status;
    settable = p->settable;
    return 0;
}

OsStatus InMemoryAudioHardware::get_property_data_size(AudioObjectId object,
                                                       const PropertyAddress& a, uint32_t& size) {
    std::lock_guard lock(mutex_);
    const Property* p = find(object, a);
    if (p == nullptr) return status::kUnknownProperty;
    if (p->size_status != 0) return p->size_status;
    size = p->is_string ? uint32_t(sizeof(StringRef)) : uint32_t(p->data.size());
    return 0;
}

OsStatus InMemoryAudioHardware::get_property_data(AudioObjectId object, const PropertyAddress& a,
                                                  uint32_t& size, void* data) {
    std::lock_guard lock(mutex_);
    const Property* p = find(object, a);
    if (p == nullptr) return status::kUnknownProperty;
    if (p->get_status != 0) return p->get_status;
    if (p->is_string) {
        if (size < sizeof(StringRef)) return status::kBadPropertySize;
        if (p->reported_size) {
            // An odd answer: no reference written.
            size = std::min(*p->reported_size, size);
            return 0;
        }
        StringRef ref = nullptr;
        if (p->text) {
            auto s = std::make_unique<StringObject>(StringObject{*p->text, p->unconvertible});
            ref = s.get();
            strings_.emplace(ref, std::move(s));
        }
        std::memcpy(data, &ref, sizeof(ref));
        size = sizeof(ref);
        return 0;
    }
    const uint32_t copied = std::min(size, uint32_t(p->data.size()));
    if (copied > 0) std::memcpy(data, p->data.data(), copied);
    size = p->reported_size ? std::min(*p->reported_size, size) : copied;
    return 0;
}

OsStatus InMemoryAudioHardware::set_property_data(AudioObjectId object, const PropertyAddress& a,
                                                  uint32_t size, const void* data) {
    std::lock_guard lock(mutex_);
    Write w{object, a, {}, 0};
    if (size > 0) {
        const auto* b = static_cast<const uint8_t*>(data);
        w.data.assign(b, b + size);
    }
    Property* p = find(object, a);
    if (p == nullptr) {
        w.status = status::kUnknownProperty;
    } else if (!p->settable || p->is_string) {
        w.status = status::kIllegalOperation;
    } else if (p->set_status != 0) {
        w.status = p->set_status;
    } else if (size != p->data.size()) {
        w.status = status::kBadPropertySize;
    } else if (object == kSystemObject && is_default_selector(a.selector)) {
        uint32_t id;
        std::memcpy(&id, data, 4);
        if (!is_listed_device(id)) w.status = status::kBadObject;
    }
    if (w.status == 0) p->data = w.data;
    writes_.push_back(std::move(w));
    return writes_.back().status;
}

long InMemoryAudioHardware::string_length(StringRef s) {
    std::lock_guard lock(mutex_);
    auto it = strings_.find(s);
    return it == strings_.end() ? 0 : static_cast<long>(it->second->bytes.size());
}

long InMemoryAudioHardware::string_max_utf8_size(long length) {
    // The model's strings count their length in bytes already.
    return length;
}

bool InMemoryAudioHardware::string_to_utf8(StringRef s, char* buffer, long buffer_size) {
    std::lock_guard lock(mutex_);
    auto it = strings_.find(s);
    if (it == strings_.end() || it->second->unconvertible) return false;
    const std::string& bytes = it->second->bytes;
    if (buffer_size < 0 || static_cast<size_t>(buffer_size) < bytes.size() + 1) return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

void InMemoryAudioHardware::string_release(StringRef s) {
    std::lock_guard lock(mutex_);
    strings_.erase(s);
}

#ifndef __APPLE__
std::shared_ptr<AudioObjects> platform_audio_objects() {
    return std::make_shared<InMemoryAudioHardware>();
}
#endif

}  // namespace vestrel::audio
