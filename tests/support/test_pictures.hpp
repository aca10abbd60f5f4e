// Pictures for device tests: plain colours, quadrants, a marked corner and
// one whose every pixel differs.
#pragma once

#include <sorvalix/images.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace vestrel::sim {

using Rgb = std::array<uint8_t, 3>;

inline sorvalix::images::Image solid_picture(uint32_t w, uint32_t h, Rgb c) {
    auto img = sorvalix::images::Image::blank(w, h, sorvalix::images::PixelLayout::Rgb8);
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = c[0], img.pixels[i + 1] = c[1], img.pixels[i + 2] = c[2];
    }
    return img;
}

// Four quadrants: top-left, top-right, bottom-left, bottom-right.
inline sorvalix::images::Image quadrant_picture(uint32_t w, uint32_t h, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
    auto img = sorvalix::images::Image::blank(w, h, sorvalix::images::PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb& c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
            uint8_t* p = img.pixel(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    }
    return img;
}

// Every pixel differs: (x, y) holds x, y and x + 10 y (each modulo 256).
inline sorvalix::images::Image numbered_picture(uint32_t w, uint32_t h) {
    auto img = sorvalix::images::Image::blank(w, h, sorvalix::images::PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + 10 * y);
        }
    }
    return img;
}

inline Rgb pixel_at(const sorvalix::images::Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2]};
}

// Whether every channel is within tolerance.
inline bool near_colour(Rgb a, Rgb b, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    }
    return true;
}

inline constexpr Rgb red{255, 0, 0};
inline constexpr Rgb green{0, 255, 0};
inline constexpr Rgb blue{0, 0, 255};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb black{0, 0, 0};

}  // namespace vestrel::sim
