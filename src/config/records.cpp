/*
 * Turns record values into their text and back: colours digit by digit, enumerations through the
 * header's word tables, whose order must therefore match the enumerators.
 */
#include "config/records.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

namespace vestrel::config {

std::string rgb_to_hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

namespace {

// Gives 0 to 15, or -1 for any other character, so a caller need only test the sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The index is unchecked: v must be a declared enumerator.
template <class E, size_t N>
std::string_view word_of(const std::array<std::string_view, N>& words, E v) {
    return words[static_cast<size_t>(v)];
}

}  // namespace

std::optional<Rgb> rgb_from_hex(std::string_view text) {
    std::string_view s = unicode::trim(text);
    // Checking the size first keeps s[0] and the loop's indices, up to 6, in range.
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    uint8_t ch[3];
    for (int i = 0; i < 3; ++i) {
        // For "#1e90ff", i = 1 reads '9' and '0': 9 * 16 + 0 = 144.
        int hi = hex_digit(s[1 + 2 * i]);
        int lo = hex_digit(s[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        ch[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{ch[0], ch[1], ch[2]};
}

std::string_view word(Show v) { return word_of(kShowWords, v); }
std::string_view word(Appearance v) { return word_of(kAppearanceWords, v); }
std::string_view word(SaverMode v) { return word_of(kSaverModeWords, v); }
std::string_view word(MediaCommand v) { return word_of(kMediaCommandWords, v); }
std::string_view word(GitlabCommand v) { return word_of(kGitlabCommandWords, v); }
std::string_view word(ObsCommand v) { return word_of(kObsCommandWords, v); }

// The matching position becomes the value: "mic" is found at 3, Show::Mic.
std::optional<Show> show_variant(std::string_view w) {
    for (size_t i = 0; i < kShowWords.size(); ++i) {
        if (kShowWords[i] == w) return static_cast<Show>(i);
    }
    return std::nullopt;
}

Gitlab gitlab_default() { return Gitlab{std::string(kGitlabDefaultUrl), ""}; }

// Even a trailing slash on the URL makes the record differ from the default.
bool gitlab_is_default(const Gitlab& g) { return g.url == kGitlabDefaultUrl && g.token.empty(); }

}  // namespace vestrel::config
