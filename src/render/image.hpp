// The key image's pixel buffer: RGB with 8 bits per channel.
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

}  // namespace vestrel::render
