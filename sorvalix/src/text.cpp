/*
 * Converts between code points and UTF-8 bytes by hand, with no state kept between calls. The
 * encoder picks the sequence length from the size of the code point. The decoder walks the input
 * once, copies well-formed sequences unchanged and puts a replacement character in place of the
 * rest, so its output is valid UTF-8.
 */
#include "text.hpp"

namespace sorvalix::detail {

// The value is not checked, so surrogates and values above U+10FFFF must be kept out by the
// caller. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lossy(std::span<const uint8_t> s) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        size_t need = 0;
        // Narrower limits for the second byte rule out overlong forms (after E0 and F0),
        // surrogates (after ED) and values above U+10FFFF (after F4).
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            need = 2;
        } else if (b == 0xED) {
            need = 2, hi = 0x9F;
        } else if (b == 0xF0) {
            need = 3, lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // Second byte with its own range, then plain continuation bytes.
        size_t j = i + 1;
        bool good = j < n && s[j] >= lo && s[j] <= hi;
        if (good) {
            ++j;
            for (size_t k = 1; k < need; ++k, ++j) {
                if (j >= n || s[j] < 0x80 || s[j] > 0xBF) {
                    good = false;
                    break;
                }
            }
        }
        if (!good) {
            out += replacement;
            // E2 82 41 gives one replacement, and decoding resumes at 41, which comes out as "A".
            i = j;  // the maximal valid prefix counts as one bad sequence
            continue;
        }
        out.append(reinterpret_cast<const char*>(s.data() + i), need + 1);
        i += need + 1;
    }
    return out;
}

}  // namespace sorvalix::detail
