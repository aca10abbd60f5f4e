// Picture files for key faces: decoding PNG, JPEG, BMP and TIFF files into
// RGBA8, and resizing with the Lanczos3 filter.
#pragma once

#include "core/error.hpp"
#include "render/image.hpp"

#include <filesystem>
#include <span>

namespace vestrel::render {

// Reads and decodes a picture file. The error carries the reason as the
// decoder (or the file system) words it.
Result<RgbaImage> load_picture(const std::filesystem::path& path);

// Decodes a picture held in memory; the format is recognised by its first
// bytes.
Result<RgbaImage> decode_picture(std::span<const unsigned char> bytes);

// Resizes to exactly width x height with the separable Lanczos3 filter (three
// lobes, widened by the scale factor when shrinking); each channel is
// filtered on its own and rounded to the nearest value in 0...255. A target
// or source of zero size gives an empty picture of the target size.
RgbaImage resize_lanczos3(const RgbaImage& src, uint32_t width, uint32_t height);

}  // namespace vestrel::render
