/*
 * Answers symbol lookups by scanning SYMBOL_TABLE from the top, so table order decides both which
 * duplicate wins and how results are sorted. A single lookup turns the name into the constant's
 * spelling, while a search turns each constant into a name and tests the query's words against it.
 * The device defaults don't touch the table: they look for known fragments in the lower-cased
 * device name and fall back to a fixed symbol.
 */
#include "icons/symbols.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vestrel::icons {
namespace {

bool is_ascii(std::string_view s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full lower-casing; plain ASCII (every table constant) maps the same way
// without the trip through ICU.
std::string lower(std::string_view s) {
    if (!is_ascii(s)) return unicode::to_lower(s);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

std::optional<char32_t> symbol_codepoint(std::string_view name) {
    // Brings the name to the table's spelling: " speaker-high " becomes "SPEAKER_HIGH".
    std::string key = unicode::to_upper(unicode::trim(name));
    std::replace(key.begin(), key.end(), '-', '_');
    for (const SymbolRow& row : SYMBOL_TABLE) {
        if (row.constant == key) {
            size_t pos = 0;
            return unicode::next_code_point(row.glyph, pos);
        }
    }
    return std::nullopt;
}

std::string symbol_name_from_constant(std::string_view constant) {
    std::string name = lower(constant);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::vector<std::string> search_symbols(std::string_view query) {
    const std::string lowered = unicode::to_lower(query);
    const std::string_view text = lowered;
    std::vector<std::string> words;
    size_t pos = 0;
    size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        // Decoding moves pos past the character, so its start is kept: a word ends before the
        // white space, however many bytes that takes.
        const size_t at = pos;
        const auto cp = unicode::next_code_point(text, pos);
        // A position that yields no code point counts as part of a word, not as a separator.
        const bool space = cp && unicode::is_white_space(*cp);
        if (space) {
            if (word_start != std::string_view::npos) {
                words.emplace_back(text.substr(word_start, at - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // The last word has no white space after it to close it in the loop.
    if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
    return collect_symbol_names(words);
}

std::vector<std::string> collect_symbol_names(std::span<const std::string> words) {
    std::vector<std::string> out;
    for (const SymbolRow& row : SYMBOL_TABLE) {
        std::string name = symbol_name_from_constant(row.constant);
        // With no words all_of is true, which is how an empty query lists the whole table.
        const bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return name.find(w) != std::string::npos;
        });
        if (all) out.push_back(std::move(name));
    }
    return out;
}

std::string_view output_symbol_for(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kHeadphones = {
        "astro", "headset", "headphone", "kopfhörer", "airpods", "buds", "arctis"};
    static constexpr std::array<std::string_view, 3> kMonitor = {"hdmi", "display", "monitor"};
    const std::string lowered = unicode::to_lower(name);
    // Headphones are tested first, so "HDMI Headset" gives "headphones", not "monitor".
    if (contains_any(lowered, kHeadphones)) return "headphones";
    if (contains_any(lowered, kMonitor)) return "monitor";
    return "speaker-high";
}

std::string_view input_symbol_for(std::string_view name) {
    // Without "headphone" in this list, "USB Headphone Mic" gives "microphone".
    static constexpr std::array<std::string_view, 5> kHeadset = {"astro", "headset", "airpods",
                                                                 "buds", "arctis"};
    const std::string lowered = unicode::to_lower(name);
    if (contains_any(lowered, kHeadset)) return "headset";
    return "microphone";
}

}  // namespace vestrel::icons
