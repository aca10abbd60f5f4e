// Helpers of the renderer tests: the label font they use, picture files
// written on the fly, and PNG copies of the faces for a person to look at.
#pragma once

#include "render/image.hpp"
#include "render/label_font.hpp"
#include "sorvalix/images.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vestrel::render::test {

// The DejaVu fonts' folder comes from the build (VESTREL_TEST_FONT_DIR).
inline const std::filesystem::path kDejaVuBold = std::filesystem::path(VESTREL_TEST_FONT_DIR) / "DejaVuSans-Bold.ttf";

// DejaVu Sans Bold, loaded once as the only candidate.
const LabelFont& dejavu();

// A fresh folder under the system's temporary folder, removed at exit.
std::filesystem::path temp_dir();

// Writes the image as $VESTREL_TEST_OUT/render/<name>.png (when the variable is set).
void save_png(const std::string& name, const RgbImage& image);

// Picture files for the renderer, written with the formats' own libraries.
// The pictures are RGBA with 8 bits per channel.
using Picture = sorvalix::images::Image;
void write_png(const std::filesystem::path& path, const Picture& rgba);
// An 8-bit grey PNG.
void write_png_gray(const std::filesystem::path& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& grey);
void write_jpeg(const std::filesystem::path& path, const Picture& rgba, int quality);
void write_bmp(const std::filesystem::path& path, const Picture& rgba);  // 24-bit, alpha dropped
void write_tiff(const std::filesystem::path& path, const Picture& rgba);
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

Picture solid_rgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// The smallest rectangle holding every pixel that differs from `bg`
// (empty: width 0).
struct Ink {
    int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    int32_t width() const { return right - left + 1; }
    int32_t height() const { return bottom - top + 1; }
    bool empty() const { return right < left; }
};
Ink ink_box(const RgbImage& image, uint8_t r, uint8_t g, uint8_t b, int32_t y_from = 0, int32_t y_to = 143);

// The pixel's three channels.
struct Px {
    uint8_t r, g, b;
    bool operator==(const Px&) const = default;
};
Px pixel(const RgbImage& image, int32_t x, int32_t y);

}  // namespace vestrel::render::test
