// Internal: makes OutlinedGlyph values from a FreeType face, and reads the
// vertical metrics the way labels and symbols are sized.
#pragma once

#include "render/glyph.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <optional>
#include <utility>

namespace vestrel::render {

struct GlyphFactory {
    // Loads the glyph unscaled and unhinted, scales its outline by `scale`
    // (pixels per font unit) and places its origin at (x, y) in image
    // coordinates (y downwards), fractions kept. Nothing when the glyph has
    // no outline or cannot be loaded.
    static std::optional<OutlinedGlyph> outline(FT_Face face, FT_UInt glyph, float scale, float x,
                                                float y);
};

// Ascender and descender in font units: the OS/2 typographic values when the
// font asks for them (USE_TYPO_METRICS), else the hhea values.
std::pair<int32_t, int32_t> vertical_metrics(FT_Face face);

}  // namespace vestrel::render
