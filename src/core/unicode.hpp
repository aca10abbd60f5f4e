// Unicode text helpers on UTF-8 strings, backed by ICU: trimming of Unicode
// White_Space, full lower- and upper-case mapping, code point decoding and the
// character classes used when texts are quoted in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::unicode {

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

// Decodes the code point starting at s[pos]; advances pos. Malformed bytes
// yield nothing and advance pos by one.
std::optional<char32_t> next_code_point(std::string_view s, size_t& pos);

// Appends the UTF-8 encoding of cp.
void append_utf8(std::string& out, char32_t cp);

// The bytes as UTF-8 with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A text from outside (a device's name, serial number or firmware) made safe
// to print or show: invalid UTF-8 as in utf8_lossy, and every control
// character (C0, DEL, C1; line ends and tabs included) replaced by U+FFFD, so
// that the text can neither steer a terminal nor break a line.
std::string replace_control_characters(std::string_view bytes);

// Bounds, in characters, of the texts from outside that the program keeps,
// prints or shows; a longer text is cut and ends in "…".
// Error texts and messages of a peer: room for any real one, and still one
// readable line of the log.
inline constexpr size_t kOutsideMessageChars = 300;
// Names: entity ids and names, OBS scenes and inputs, a user name, a version.
// Home Assistant's own limit for an entity id is 255.
inline constexpr size_t kOutsideNameChars = 255;
// Texts only a key shows (a state, a unit, a title): a key holds a few short
// lines.
inline constexpr size_t kOutsideKeyTextChars = 64;

// A text from outside as the program takes it in: safe as in
// replace_control_characters, and when longer than max_chars characters cut
// to its first max_chars − 1 followed by "…". Only the part kept is read.
std::string outside_text(std::string_view bytes, size_t max_chars);

// Number of code points; malformed bytes count one each.
size_t count_code_points(std::string_view s);

bool is_white_space(char32_t cp);

// Removes Unicode White_Space (no-break spaces included) from both ends.
std::string_view trim(std::string_view s);

// Full case mappings (language-neutral): "ß" upper-cases to "SS", "İ"
// lower-cases to "i̇". Malformed input comes back unchanged.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// A character that is not shown as itself when quoting a text: general
// categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs other than the blank.
bool is_non_printable(char32_t cp);

// Combining marks and other characters that extend a grapheme.
bool is_grapheme_extend(char32_t cp);

}  // namespace vestrel::unicode
