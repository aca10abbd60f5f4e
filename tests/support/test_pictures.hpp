// Pictures for device tests: plain colours, quadrants, a marked corner, one
// whose every pixel differs, and one like a photograph.
#pragma once

#include <sorvalix/images.hpp>

#include <algorithm>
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

// A picture that a decoder sees as a photograph: a sky fading towards a
// wavy horizon with soft clouds, hills with texture at two scales, a sun with
// a sharp edge, and a little grain in every pixel. The same size gives the
// same pixels.
inline sorvalix::images::Image photo_picture(uint32_t w, uint32_t h) {
    const auto hash = [](uint32_t x, uint32_t y, uint32_t seed) {
        uint32_t v = x * 374761393u + y * 668265263u + seed * 2246822519u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return float((v ^ (v >> 16)) & 0xFFFF) / 65535.0f;
    };
    // Smooth noise in 0 … 1: the lattice's values, blended.
    const auto noise = [&](float fx, float fy, uint32_t seed) {
        const auto x0 = uint32_t(fx), y0 = uint32_t(fy);
        float tx = fx - float(x0), ty = fy - float(y0);
        tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty);
        const float top = hash(x0, y0, seed) + (hash(x0 + 1, y0, seed) - hash(x0, y0, seed)) * tx;
        const float bottom = hash(x0, y0 + 1, seed) + (hash(x0 + 1, y0 + 1, seed) - hash(x0, y0 + 1, seed)) * tx;
        return top + (bottom - top) * ty;
    };
    const auto clamp8 = [](float v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f); };
    auto img = sorvalix::images::Image::blank(w, h, sorvalix::images::PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        const float v = float(y) / float(h);
        for (uint32_t x = 0; x < w; ++x) {
            const float u = float(x) / float(w);
            const float horizon = 0.55f + 0.08f * (noise(u * 4, 0.5f, 1) - 0.5f);
            float r, g, b;
            if (v < horizon) {
                const float cloud = std::max(0.0f, noise(u * 6, v * 8, 2) - 0.45f) * 160;
                r = 80 + 90 * v + cloud, g = 130 + 80 * v + cloud, b = 225 - 20 * v + cloud * 0.8f;
            } else {
                // Foliage: detail a few pixels across, whatever the size.
                const float coarse = noise(u * 24, v * 18, 3), fine = noise(float(x) * 0.4f, float(y) * 0.4f, 4);
                const float shade = 0.55f + 0.35f * coarse + 0.4f * (fine - 0.5f) - 0.3f * (v - horizon);
                r = 110 * shade + 40 * noise(u * 5, v * 5, 5), g = 150 * shade, b = 60 * shade;
            }
            const float sx = (u - 0.75f) * float(w), sy = (v - 0.2f) * float(h);
            if (sx * sx + sy * sy < 0.0036f * float(h) * float(h)) r = 255, g = 236, b = 160;
            const float grain = (hash(x, y, 6) - 0.5f) * 12;
            uint8_t* p = img.pixel(x, y);
            p[0] = clamp8(r + grain), p[1] = clamp8(g + grain), p[2] = clamp8(b + grain);
        }
    }
    return img;
}

// The photo of photo_picture with grain of up to ±`grain` levels in every
// sample, from a fixed sequence: a photo taken in dim light, the most
// detail a coder meets in a photo.
inline sorvalix::images::Image grainy_photo_picture(uint32_t w, uint32_t h, int grain) {
    auto img = photo_picture(w, h);
    uint32_t state = 2463534242u;
    for (uint8_t& v : img.pixels) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const int d = int(state % uint32_t(2 * grain + 1)) - grain;
        v = uint8_t(std::clamp(int(v) + d, 0, 255));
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
