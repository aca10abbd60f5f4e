// The boot image in the two forms the controllers take: a JPEG of 240 × 320
// pixels below 60,000 bytes (encode_boot_logo) and raw RGB565 pixels
// (boot_logo_pixels). Both fill 320 × 240 with a centred cut and turn the
// picture a quarter clockwise.
#pragma once

#include "core/error.hpp"

#include <sorvalix/images.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vestrel::deck {

inline constexpr uint32_t boot_logo_width = 320;   // before the turn
inline constexpr uint32_t boot_logo_height = 240;
inline constexpr size_t boot_logo_jpeg_limit = 60'000;  // the JPEG must stay below
inline constexpr size_t boot_logo_raw_size = 240 * 320 * 2;

// Fills 320 × 240 (Lanczos3, centred cut), turns it a quarter clockwise and
// converts it to RGB: 240 wide, 320 high.
sorvalix::images::Image prepare_boot_logo(const sorvalix::images::Image& image);

// The size a picture of width × height is scaled to before the cut: what a
// boot picture file is decoded for (sorvalix::images::decode_image_for).
std::pair<uint32_t, uint32_t> boot_logo_fill_size(uint32_t width, uint32_t height);

// A picture so decoded filled to 320 × 240 as prepare_boot_logo fills the
// whole picture; the boot image forms take it as it is.
sorvalix::images::Image fill_boot_logo(const sorvalix::images::DecodedPicture& decoded);

using JpegEncoder = std::function<sorvalix::images::ImageResult<std::vector<uint8_t>>(
    const sorvalix::images::Image& rgb, int quality)>;

// JPEG of the prepared picture at quality 90, then 80 down to 30 while the
// result has 60,000 bytes or more.
Result<std::vector<uint8_t>> encode_boot_logo(const sorvalix::images::Image& image);
// The same steps on an already prepared picture with the given encoder.
Result<std::vector<uint8_t>> encode_prepared_boot_logo(const sorvalix::images::Image& prepared,
                                                       const JpegEncoder& encoder);

// 240 × 320 pixels as RGB565, low byte first: 153,600 bytes.
std::vector<uint8_t> boot_logo_pixels(const sorvalix::images::Image& image);

// One pixel as RGB565, low byte first.
std::array<uint8_t, 2> rgb565(uint8_t r, uint8_t g, uint8_t b);

}  // namespace vestrel::deck
