// The window icon: the compiled-in 1024 × 1024 picture, brought to at most
// 256 × 256 with a triangle filter, or no icon when the program runs from an
// application bundle (the bundle's icon stays).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr uint32_t kWindowIconSide = 256;

// The compiled-in PNG.
extern const std::span<const unsigned char> WINDOW_ICON_PNG;

struct IconImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    bool empty() const { return width == 0 || height == 0; }
};

struct IconSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const IconSize&) const = default;
};

// The size that fits within 256 × 256 keeping the aspect ratio, each side
// rounded to the nearest whole pixel and at least 1; 256 × 256 stays.
IconSize fit_icon_size(uint32_t width, uint32_t height);

// Scales RGBA pixels with a triangle (bilinear) filter.
IconImage resize_triangle(const IconImage& image, uint32_t width, uint32_t height);

// Whether the executable's path shows an application bundle.
bool runs_from_bundle(std::string_view executable_path);

// The icon for the window: empty from inside a bundle or when the picture
// does not decode, else the picture fitted to 256 × 256 as RGBA.
IconImage window_icon(std::string_view executable_path, std::span<const unsigned char> png);

// The running program's own path ("" when unknown).
std::string executable_path();

}  // namespace vestrel::gui
