// What the picture decoders share: their error texts, the checks made before
// any pixel is allocated, and PictureRows, which takes a picture's pixels
// as a decoder hands them over, whole or shrunk on the way, so that no
// decoder holds a whole picture it is to make much smaller.
#pragma once

#include "sorvalix/images.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvalix::images::detail {

using Kind = ImageCodecError::Kind;

inline ImageCodecError codec_error(Kind kind, std::string message) { return ImageCodecError{kind, std::move(message)}; }

// "PNG", "JPEG", "BMP", "TIFF".
const char* format_name(ImageFormat format);

// A picture without pixels, or one of more than max_image_pixels.
std::optional<ImageCodecError> check_size(uint64_t width, uint64_t height);

// Whether the data begin as the format's data do; the refusal otherwise.
bool has_signature(std::span<const uint8_t> data, ImageFormat format);
ImageCodecError wrong_signature(ImageFormat format);

// "die {format}-Daten lassen sich nicht lesen ({why})", the codec's text for
// damaged data, with the decoding library's own words or ours.
ImageCodecError unreadable(ImageFormat format, const std::string& why);

// "die {format}-Daten sind zu kurz für ein Bild von {w} × {h} Pixeln": the
// data cannot hold what their header declares.
ImageCodecError too_short(ImageFormat format, uint32_t width, uint32_t height);

// The shrink for decoding a picture of width × height for `target` (none:
// whole): 8, 4 or 2 as far as at least three times the target remains each
// way (sides rounded up), else 1.
uint32_t shrink_for(uint32_t width, uint32_t height, std::pair<uint32_t, uint32_t> target);
uint32_t shrink_for(uint32_t width, uint32_t height, const SizeFor* target);

// A picture's pixels as its decoder hands them over, in any order, each
// exactly once. Whole (shrink 1) they are kept as they come; shrunk, each
// pixel of the result is the rounded mean of the shrink × shrink pixels it
// stands for (fewer at the right and bottom edges), which is what
// DecodedPicture promises. Shrunk, it holds only sums of the small picture
// (two bytes a channel), never the whole one.
class PictureRows {
public:
    PictureRows(uint32_t width, uint32_t height, PixelLayout layout, uint32_t shrink);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t shrink() const { return shrink_; }
    PixelLayout layout() const { return layout_; }

    // Whole only: row y of the picture, for a decoder to write into.
    uint8_t* row(uint32_t y) { return whole_.pixels.data() + size_t(y) * width_ * channels_; }

    // `count` pixels of row y in the layout, at columns x0, x0 + step, …
    void add(uint32_t y, const uint8_t* pixels, uint32_t x0, uint32_t step, uint32_t count);
    void add_row(uint32_t y, const uint8_t* pixels) { add(y, pixels, 0, 1, width_); }

    // The picture so far, with the full size it stands for.
    DecodedPicture finish() &&;

private:
    uint32_t width_, height_;
    PixelLayout layout_;
    unsigned channels_;
    uint32_t shrink_;
    unsigned shift_ = 0;  // shrink = 1 << shift_
    uint32_t small_width_ = 0, small_height_ = 0;
    Image whole_;                 // shrink 1
    std::vector<uint16_t> sums_;  // shrunk: per pixel of the small picture and channel
};

// The decoders, each for its format's data; `target` none decodes whole.
ImageResult<DecodedPicture> decode_png(std::span<const uint8_t> data, const SizeFor* target);
ImageResult<DecodedPicture> decode_jpeg(std::span<const uint8_t> data, const SizeFor* target);
ImageResult<DecodedPicture> decode_bmp(std::span<const uint8_t> data, const SizeFor* target);
ImageResult<DecodedPicture> decode_tiff(std::span<const uint8_t> data, const SizeFor* target);

}  // namespace sorvalix::images::detail
