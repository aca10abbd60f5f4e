// The symbol table of the built-in symbol font and its lookups: name to code
// point, the name search of the symbol picker, and the default symbols that
// audio devices get by their names.
//
// A symbol name is the table's constant in lower case with "-" between the
// words: "speaker-high" for SPEAKER_HIGH.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::icons {

struct SymbolRow {
    std::string_view constant;  // "SPEAKER_HIGH"
    std::string_view glyph;     // exactly one character: the code point in the font, UTF-8
};

// The font's published names in its published order (first ACORN, last
// YOUTUBE_LOGO; not alphabetical). 1530 rows on 1512 code points: a few names
// are aliases of one glyph. Generated at build time from the font's style sheet.
extern const std::span<const SymbolRow> SYMBOL_TABLE;

// The code point of a symbol name: white space at both ends is ignored, the
// case too, "-" and "_" are the same. The first row that matches wins.
std::optional<char32_t> symbol_codepoint(std::string_view name);

// "HOURGLASS_MEDIUM" -> "hourglass-medium".
std::string symbol_name_from_constant(std::string_view constant);

// The names that hold every word of the query (case-insensitive, words split
// at white space), in table order. An empty query gives all names.
std::vector<std::string> search_symbols(std::string_view query);

// The names that hold every one of the (lower-case) words as a substring, in
// table order. No words: all names.
std::vector<std::string> collect_symbol_names(std::span<const std::string> words);

// The default symbol of an audio output device by its name: "headphones",
// "monitor" or "speaker-high".
std::string_view output_symbol_for(std::string_view name);

// The default symbol of an audio input device by its name: "headset" or
// "microphone".
std::string_view input_symbol_for(std::string_view name);

}  // namespace vestrel::icons
