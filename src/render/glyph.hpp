// A glyph outline scaled to pixels and placed, ready to be rasterised to
// coverage. The rasteriser walks the covered pixels and hands each one, with
// its coverage, to a pixel step of the caller's.
#pragma once

#include <cstdint>
#include <memory>

namespace vestrel::render {

// Whole pixels, y growing downwards, relative to the glyph's anchor: left and
// top edges rounded down, right and bottom edges rounded up.
struct PixelBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PixelBox&) const = default;
};

class OutlinedGlyph {
public:
    // Called for every covered pixel: image coordinates and coverage 1..255.
    using PixelStep = void (*)(void* context, int32_t x, int32_t y, uint8_t coverage);

    OutlinedGlyph(OutlinedGlyph&&) noexcept;
    OutlinedGlyph& operator=(OutlinedGlyph&&) noexcept;
    ~OutlinedGlyph();

    // The outline's pixel box around its anchor.
    const PixelBox& box() const { return box_; }
    // The whole pixel that the outline's origin lies in (its fraction is
    // kept in the outline itself).
    int32_t anchor_x() const { return anchor_x_; }
    int32_t anchor_y() const { return anchor_y_; }

    // Rasterises the outline with its anchor moved to (anchor_x, anchor_y)
    // in an image of width x height pixels; pixels outside are not visited.
    void rasterise(int32_t anchor_x, int32_t anchor_y, int32_t width, int32_t height, PixelStep step,
                   void* context) const;

    struct Impl;

private:
    explicit OutlinedGlyph(std::unique_ptr<Impl> impl, PixelBox box, int32_t ax, int32_t ay);
    friend struct GlyphFactory;

    std::unique_ptr<Impl> impl_;
    PixelBox box_;
    int32_t anchor_x_ = 0;
    int32_t anchor_y_ = 0;
};

}  // namespace vestrel::render
