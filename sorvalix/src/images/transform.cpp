// Layout conversions, cutting, quarter turns and mirroring.
#include "sorvalix/images.hpp"

#include <cassert>
#include <cstring>

namespace sorvalix::images {

// Also the bytes of one pixel, as each channel takes one byte. The 3 after the switch is reached
// only by a value that none of the cases names.
unsigned channels(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::L8: return 1;
        case PixelLayout::La8: return 2;
        case PixelLayout::Rgb8: return 3;
        case PixelLayout::Rgba8: return 4;
    }
    return 3;
}

Image Image::blank(uint32_t width, uint32_t height, PixelLayout layout) {
    Image img;
    img.width = width;
    img.height = height;
    img.layout = layout;
    // Widening the width first keeps the product out of 32 bits: 70000 × 70000 is 4,900,000,000
    // and would wrap. The zeros make pixels with an alpha channel fully transparent.
    img.pixels.assign(size_t(width) * height * images::channels(layout), 0);
    return img;
}

// Alpha is dropped, not blended: an La8 pixel (200, 0) becomes (200, 200, 200). A picture already
// in Rgb8 comes back unchanged.
Image to_rgb8(Image image) {
    if (image.layout == PixelLayout::Rgb8) return image;
    Image out = Image::blank(image.width, image.height, PixelLayout::Rgb8);
    const size_t n = size_t(image.width) * image.height;
    const unsigned ch = image.channels();
    const uint8_t* s = image.pixels.data();
    uint8_t* d = out.pixels.data();
    for (size_t i = 0; i < n; ++i, s += ch, d += 3) {
        if (ch <= 2) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
    return out;
}

Image to_rgba8(Image image) {
    if (image.layout == PixelLayout::Rgba8) return image;
    Image out = Image::blank(image.width, image.height, PixelLayout::Rgba8);
    const size_t n = size_t(image.width) * image.height;
    const unsigned ch = image.channels();
    const uint8_t* s = image.pixels.data();
    uint8_t* d = out.pixels.data();
    for (size_t i = 0; i < n; ++i, s += ch, d += 4) {
        switch (image.layout) {
            case PixelLayout::L8: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
            case PixelLayout::La8: d[0] = d[1] = d[2] = s[0], d[3] = s[1]; break;
            // Only Rgb8 is left for this case, since Rgba8 returned at the top; it has no alpha,
            // so the pixel becomes opaque.
            default: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; break;
        }
    }
    return out;
}

// The caller must keep the rectangle inside the picture, since the assert vanishes under NDEBUG.
// Its sums are 64-bit because x = 4294967295 with width 1 would wrap to 0 and pass.
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    assert(uint64_t(x) + width <= image.width && uint64_t(y) + height <= image.height);
    Image out = Image::blank(width, height, image.layout);
    const size_t row = size_t(width) * image.channels();
    for (uint32_t r = 0; r < height; ++r) {
        // With a width of 0 there is no pixel to address or copy.
        if (row) std::memcpy(out.pixel(0, r), image.pixel(x, y + r), row);
    }
    return out;
}

namespace {

// Builds a picture of the given size whose pixel (x, y) is the source pixel
// that source_of(x, y) names.
template <unsigned CH, class F>
void remap_channels(const Image& image, Image& out, F source_of) {
    uint8_t* d = out.pixels.data();
    const uint8_t* src = image.pixels.data();
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x, d += CH) {
            auto [sx, sy] = source_of(x, y);
            // Rows follow each other without padding, so the source index is sy * width + sx,
            // counted in pixels and then scaled by CH.
            const uint8_t* s = src + (size_t(sy) * image.width + sx) * CH;
            for (unsigned c = 0; c < CH; ++c) d[c] = s[c];
        }
    }
}

// Picks the copy loop for the channel count, fixed at compile time. source_of must return
// coordinates inside the source for every target pixel; it is not called when either side is 0, so
// the callers' "w - 1" does no harm there.
template <class F>
Image remap(const Image& image, uint32_t width, uint32_t height, F source_of) {
    Image out = Image::blank(width, height, image.layout);
    switch (image.channels()) {
        case 1: remap_channels<1>(image, out, source_of); break;
        case 2: remap_channels<2>(image, out, source_of); break;
        case 3: remap_channels<3>(image, out, source_of); break;
        default: remap_channels<4>(image, out, source_of); break;
    }
    return out;
}

}  // namespace

// A clockwise turn. From a source 3 wide and 2 high, target (0, 0) takes source (0, 1), the bottom
// left, and target (1, 0) takes (0, 0).
Image rotate90(const Image& image) {
    const uint32_t h = image.height;
    // The source's left column becomes the top row.
    return remap(image, image.height, image.width,
                 [h](uint32_t x, uint32_t y) { return std::pair{y, h - 1 - x}; });
}

Image rotate180(const Image& image) {
    const uint32_t w = image.width, h = image.height;
    return remap(image, w, h, [w, h](uint32_t x, uint32_t y) { return std::pair{w - 1 - x, h - 1 - y}; });
}

// Undoes rotate90. With a source 3 wide, target (0, 0) takes source (2, 0), the top right.
Image rotate270(const Image& image) {
    const uint32_t w = image.width;
    // The source's top row becomes the left column, read from right to left.
    return remap(image, image.height, image.width,
                 [w](uint32_t x, uint32_t y) { return std::pair{w - 1 - y, x}; });
}

Image flip_horizontal(const Image& image) {
    const uint32_t w = image.width;
    return remap(image, w, image.height, [w](uint32_t x, uint32_t y) { return std::pair{w - 1 - x, y}; });
}

// Only the row changes: at height 4, target row 0 takes source row 3.
Image flip_vertical(const Image& image) {
    const uint32_t h = image.height;
    return remap(image, image.width, h, [h](uint32_t x, uint32_t y) { return std::pair{x, h - 1 - y}; });
}

}  // namespace sorvalix::images
