// The compiled-in symbol fonts, Phosphor Icons 2.1 (MIT): the Fill variant
// (font name "Phosphor-Fill") that draws every symbol on the keys, and the
// regular variant for the settings window. Both hold their glyphs at the same
// code points, listed in SYMBOL_TABLE (symbols.hpp).
#pragma once

#include <span>

namespace vestrel::icons {

// Phosphor-Fill.ttf, unchanged (449,252 bytes).
extern const std::span<const unsigned char> SYMBOL_FONT;

// Phosphor.ttf, the regular variant, unchanged.
extern const std::span<const unsigned char> SYMBOL_FONT_REGULAR;

}  // namespace vestrel::icons
