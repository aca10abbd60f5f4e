#include "audio/utf8_lossy.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vestrel::audio {

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t pos = 0;
    while (pos < bytes.size()) {
        // One code point at a time from pos, so any length fits ICU's int32_t.
        const int32_t window = static_cast<int32_t>(std::min<size_t>(bytes.size() - pos, 8));
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(s + pos, i, window, c);  // skips a maximal invalid subpart at once
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(pos, static_cast<size_t>(i)));
        }
        pos += static_cast<size_t>(i);
    }
    return out;
}

}  // namespace vestrel::audio
