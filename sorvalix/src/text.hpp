// Text helpers of the library: lossy UTF-8 decoding of device bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorvalix::detail {

// The bytes as UTF-8, every invalid sequence (its maximal subpart) replaced
// by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace sorvalix::detail
