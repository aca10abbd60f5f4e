// Plain pixel buffers: RGB8 (the key image) and RGBA8 (decoded pictures).
#pragma once

#include <cstdint>
#include <vector>

namespace vestrel::render {

// Three 8-bit channels red, green, blue per pixel; rows top to bottom,
// pixels left to right.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3

    static RgbImage filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);
    bool operator==(const RgbImage&) const = default;
};

// Four 8-bit channels red, green, blue, alpha (straight, not premultiplied).
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
    bool operator==(const RgbaImage&) const = default;
};

}  // namespace vestrel::render
