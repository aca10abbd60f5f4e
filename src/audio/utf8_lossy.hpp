// Decoding of bytes as UTF-8 with every invalid sequence replaced by U+FFFD
// (one replacement per maximal invalid subpart).
#pragma once

#include <string>
#include <string_view>

namespace vestrel::audio {

std::string utf8_lossy(std::string_view bytes);

}  // namespace vestrel::audio
