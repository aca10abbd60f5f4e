// The colour field that takes "#rrggbb" text (and the reading behind it):
// it shows the stored colour, or a default while none is stored, and stores
// a colour as soon as the typed text reads as one.
#pragma once

#include "config/records.hpp"
#include "gui/widgets/palette.hpp"

#include <optional>
#include <string_view>

namespace vestrel::gui {

inline constexpr float kHexFieldWidth = 74.0f;

// White space around the text and any number of leading "#" are ignored;
// six hexadecimal digits, or three (each then doubled), of either case give
// a colour; anything else, also any byte outside ASCII, gives none.
std::optional<config::Rgb> parse_hex_color(std::string_view text);

// "#rrggbb" in lower case.
std::string hex_text(config::Rgb c);

// The field at the cursor, 74 points wide, at most 7 characters, in the
// monospace style; its text is red while it does not read as a colour. The
// text being typed lives in the toolkit's per-id memory only while the field
// has the keyboard focus. `salt` makes the id (with the word "hex"); the
// number form serves list entries.
void hex_color_field(std::string_view salt, std::optional<config::Rgb>& value, config::Rgb unset);
void hex_color_field(size_t salt, std::optional<config::Rgb>& value, config::Rgb unset);

}  // namespace vestrel::gui
