/*
 * Decodes, cleans, trims and case-maps UTF-8 held in byte strings, with ICU supplying decoding and
 * character properties. Most helpers walk the text by passing a byte position to next_code_point,
 * which moves past malformed input one byte at a time. Text from outside is first cut to length,
 * then repaired by utf8_lossy, then stripped of control characters, and each step relies on the
 * one before.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace vestrel::unicode {

bool valid_utf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        if (!next_code_point(s, pos)) return false;
    }
    return true;
}

// pos must be below s.size(), since U8_NEXT reads the first byte without checking the length.
std::optional<char32_t> next_code_point(std::string_view s, size_t& pos) {
    int32_t i = static_cast<int32_t>(pos);
    const int32_t len = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (c < 0) {
        // U8_NEXT may have moved i over several bytes of a broken sequence; that is dropped, so
        // each malformed byte is reported alone and a loop still advances.
        pos += 1;
        return std::nullopt;
    }
    pos = static_cast<size_t>(i);
    return static_cast<char32_t>(c);
}

// Picks the shortest form by range. U+20AC takes three bytes: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
// 0x2C, giving E2 82 AC.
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
        // U8_NEXT advances i by at least one even on bad input, so the loop ends.
        pos += static_cast<size_t>(i);
    }
    return out;
}

std::string replace_control_characters(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t cp = *next_code_point(text, pos);  // valid after utf8_lossy
        // Testing decoded code points, not bytes, matters for C1: the byte 0x80 inside "À" (C3 80)
        // is no control character, while U+0085 (C2 85) is one.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

std::string outside_text(std::string_view bytes, size_t max_chars) {
    // Otherwise a non-empty text would come back as a lone "…", one character over the bound.
    if (max_chars == 0) return {};
    size_t pos = 0;
    size_t kept = 0;  // the end of the first max_chars − 1 characters
    // Walks at most max_chars characters, with kept trailing one behind. For "abcd" and a bound of
    // 3 it stops at pos 3, kept 2, and the result is "ab…"; "abc" reaches its end and stays whole.
    for (size_t n = 0; n < max_chars && pos < bytes.size(); ++n) {
        kept = pos;
        next_code_point(bytes, pos);
    }
    if (pos >= bytes.size()) return replace_control_characters(bytes);
    return replace_control_characters(bytes.substr(0, kept)) + "…";
}

// Can exceed the length after utf8_lossy: the cut-off sequence E2 82 counts as two here but
// becomes a single U+FFFD there.
size_t count_code_points(std::string_view s) {
    size_t n = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        next_code_point(s, pos);
        ++n;
    }
    return n;
}

bool is_white_space(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

// The result is a view into s and lives no longer than its bytes. Malformed bytes are not white
// space, so trimming stops at them.
std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        auto cp = next_code_point(s, next);
        if (!cp || !is_white_space(*cp)) break;
        begin = next;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t probe = start;
        auto cp = next_code_point(s, probe);
        // probe != end catches stray continuation bytes. In "a \x80" the step back lands on the
        // blank, which decodes to one byte and ends short of end, so nothing is cut.
        if (!cp || probe != end || !is_white_space(*cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Shared by both case directions; fn is the ICU function that does the mapping. If ICU fails, the
// text comes back as it was.
template <class Fn>
std::string map_case(std::string_view s, Fn fn) {
    if (s.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(s);
    // Mapping can lengthen a text, so the first buffer is generous and a second call is rarely
    // needed.
    std::string out(s.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                   static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow n is the length the result needs; the extra byte leaves room for ICU's
        // terminating NUL.
        out.assign(static_cast<size_t>(n) + 1, '\0');
        // ICU functions return at once when handed a failed status, so it must be cleared before
        // the retry.
        status = U_ZERO_ERROR;
        n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
               static_cast<int32_t>(s.size()), &status);
    }
    // ICU does not report malformed input as a failure, hence the separate check.
    if (U_FAILURE(status) || !valid_utf8(s)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, ucasemap_utf8ToLower); }
std::string to_upper(std::string_view s) { return map_case(s, ucasemap_utf8ToUpper); }

bool is_non_printable(char32_t cp) {
    // The blank is itself a U_SPACE_SEPARATOR and must be let through before the switch; U+00A0,
    // of the same category, counts as non-printable.
    if (cp == U' ') return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

bool is_grapheme_extend(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

}  // namespace vestrel::unicode
