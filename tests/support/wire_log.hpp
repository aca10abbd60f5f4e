// The lines of vestrel-sim's wire log (docs/TESTING.md): one per command,
// key and boot images with their length and a 64-bit FNV-1a fingerprint of
// their data. Shared by vestrel-sim and the tests that read its log.
#pragma once

#include "sim_device.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::sim {

inline uint64_t fnv1a(const std::vector<uint8_t>& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

inline std::string wire_line(const WireEvent& e) {
    switch (e.kind) {
        case WireEvent::Kind::Command: return e.text;
        case WireEvent::Kind::KeyImage:
            return fmt::format("{} | key {} | {} bytes | fnv {:016x}", e.text, int(e.key_byte) - 1, e.data.size(),
                               fnv1a(e.data));
        case WireEvent::Kind::BootImage:
            return fmt::format("{} | boot | {} bytes | fnv {:016x}", e.text, e.data.size(), fnv1a(e.data));
    }
    return e.text;
}

}  // namespace vestrel::sim
