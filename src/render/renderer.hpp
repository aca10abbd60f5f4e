// The key renderer: draws a KeyFace into the 144 x 144 RGB key image —
// background, level bar, picture file or symbol, and the fitted label — and
// the pixel step that every drawing goes through. It keeps nothing between
// calls itself; decoded picture files are kept by a PictureCache.
#pragma once

#include "config/records.hpp"
#include "render/glyph.hpp"
#include "render/image.hpp"
#include "render/key_face.hpp"
#include "render/label_font.hpp"
#include "render/picture_cache.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::render {

inline constexpr uint32_t kKeyImageSize = 144;

// Draws the face. Cannot fail: a picture file that cannot be used is
// reported on standard error ("Hinweis: Icon {} nicht ladbar ({})", on every
// draw) and skipped. Picture files come from the shared picture cache, or
// from the one given; the same face, font and file give the same pixels.
RgbImage render_key_image(const KeyFace& face, const LabelFont& font);
RgbImage render_key_image(const KeyFace& face, const LabelFont& font, PictureCache& pictures);

// A drawn image as the device library takes it; the pixels are moved.
sorvalix::images::Image to_codec_image(RgbImage image);

// Blends one pixel: nothing outside the image; alpha limited to 0...1; each
// channel becomes nearest(colour * alpha + old * (1 - alpha)).
void blend_pixel(RgbImage& image, int32_t x, int32_t y, config::Rgb colour, float alpha);

// Blends every covered pixel of a symbol glyph, its pixel box's top-left
// corner at (x, y), with alpha = coverage.
void draw_symbol_glyph(const OutlinedGlyph& glyph, RgbImage& image, int32_t x, int32_t y,
                       config::Rgb colour);

// Blends every covered pixel of a label glyph where the glyph was placed.
void draw_label_glyph(const OutlinedGlyph& glyph, RgbImage& image, config::Rgb colour);

// The fitted label: its size and lines as the renderer draws them.
struct FittedLabel {
    float size = 0.0f;
    std::vector<std::string> lines;
    bool last_resort = false;
    // Characters of the label read over all sizes tried (the work done).
    size_t characters_read = 0;
};

// Fits a label into the height `avail` starting at `start_size`: the sizes
// start, start - 2, ... down to 18 without word breaking, else size 17 with
// word breaking cut to floor(avail / 19.04) lines, the last ending in "…".
// Each size lays out only as much of the label as the height can show, so a
// long label costs no more than a short one that fills the key.
FittedLabel fit_label(const LabelFont& font, std::string_view label, float start_size, float avail);

}  // namespace vestrel::render
