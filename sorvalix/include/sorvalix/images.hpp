// Pictures and their conversion: the Image record in its pixel layouts;
// decoding PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff) and BMP data,
// in memory or read a part at a time, shrunk on the way where the picture is
// to be made much smaller, each decoding bounded in memory and work;
// JPEG (with a quality setting, libjpeg-turbo) and BMP writing; conversion
// to RGB or RGBA with 8 bits per channel; resizing with our own Lanczos3
// filter, exactly or to cover a size with a centred cut; quarter turns and
// mirroring; and the key-image conversion by a KeyImageFormat.
#pragma once

#include "sorvalix/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sorvalix::images {

enum class PixelLayout : uint8_t { L8, La8, Rgb8, Rgba8 };

// Bytes per pixel of a layout.
unsigned channels(PixelLayout layout);

// A decoded picture: rows from top to bottom, pixels from left to right,
// channels interleaved, no padding (pixels.size() == width * height * channels).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb8;
    std::vector<uint8_t> pixels;

    // A picture of the given size, every byte 0.
    static Image blank(uint32_t width, uint32_t height, PixelLayout layout);

    bool empty() const { return width == 0 || height == 0; }
    unsigned channels() const { return images::channels(layout); }
    uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * channels(); }
    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return pixels.data() + (size_t(y) * width + x) * channels();
    }

    bool operator==(const Image&) const = default;
};

template <class T>
using ImageResult = Result<T, ImageCodecError>;

enum class ImageFormat : uint8_t { Png, Jpeg, Bmp, Tiff };

// Pictures with more pixels, or with a longer side, are refused before
// their pixels are allocated. (A picture one pixel wide and fifty million
// high costs its decoder per row and its resize per pixel of its length,
// far more than a square one of as many pixels: half a minute and a
// gigabyte, where 65535 pixels cost a few milliseconds.)
inline constexpr uint64_t max_image_pixels = 50'000'000;
inline constexpr uint32_t max_image_side = 65'535;
// The most bytes the decompressed data of one PNG or TIFF picture may have.
inline constexpr uint64_t max_decoded_bytes = uint64_t(256) << 20;
// The most coded bytes libjpeg may read for one JPEG picture: Huffman coded
// (in one scan or progressive), and arithmetic coded.
inline constexpr uint64_t max_jpeg_coded_bytes = uint64_t(128) << 20;
inline constexpr uint64_t max_jpeg_arithmetic_bytes = uint64_t(2) << 20;
// The work one decoding may do, in units of about the work of one 8 × 8
// block of samples (see decode_image), 33.5 million. The costliest valid
// pictures within the bounds above stay within it (photos with grain at
// quality 100, measured): a JPEG-compressed TIFF of 50 million pixels in
// RGB takes 25 million units; a progressive JPEG of 50 million pixels with
// its colours halved 21 million, one in full colour of 33 million pixels
// (what libjpeg's 200 MB hold) 19.5 million (8 walks over the blocks and
// 128 MB of data would be 28 million); a TIFF or PNG in another compression
// less than 18 million (their data decompress to 256 MB at most). A unit
// takes 35 to 140 ns on a current desktop processor.
inline constexpr uint64_t default_work_budget = uint64_t(1) << 25;
// Beside the units, the processor time one decoding may take on the thread
// that decodes: a net under data whose work the units do not foresee (a
// TIFF's deflate blocks that hold nothing cost 30 to 80 ms a MB, ten times
// valid ones). The units are the bound that is the same on every machine;
// this one depends on the machine and is for pictures read from files,
// where default_cpu_budget is half again what the costliest valid pictures
// take here (the progressive JPEGs above, 2.6 s). The decoders take none
// unless they are given one: without it, such data (within twice the data's
// size) are bounded by the data's size alone.
inline constexpr std::chrono::nanoseconds no_cpu_budget = std::chrono::nanoseconds::max();
inline constexpr std::chrono::nanoseconds default_cpu_budget = std::chrono::seconds(4);

// The format a file name's extension names (ASCII letters in any case):
// png; jpg, jpeg; bmp; tif, tiff.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// The format a picture file's name names, or the refusal: "der Dateiname hat
// keine Endung, die ein Bildformat nennt" or "die Endung „{}“ nennt kein
// Bildformat" (Unsupported). Reading the file is the caller's business.
ImageResult<ImageFormat> image_format_of(const std::filesystem::path& path);

// Decodes picture data of the given format, whole. Data that cannot hold
// the picture their header declares are refused before its pixels are
// allocated: "die {PNG|BMP|TIFF}-Daten sind zu kurz für ein Bild von {w} ×
// {h} Pixeln" (Decoding). Only the data a picture needs are decoded (a
// PNG's compressed data are inflated no further than its last row).
// TIFF data are read in the compressions whose work is bounded here (none,
// LZW, deflate, PackBits, JPEG and CCITT's three for 1-bit pictures); any
// other is refused, named, before libtiff reads its data (Unsupported), and
// so is LZW in its bit order of before TIFF 5.0, as its strips come.
// Uncompressed strips are read by the size of their rows, whatever their
// byte counts say.
// Refused as Limits, each before its pixels are allocated unless said
// otherwise: a PNG whose rows, or a TIFF whose strips or tiles (every one
// counted whole), decompress to more than max_decoded_bytes; a TIFF whose
// strips, tiles or rows need more than 128 MB each, whose strips or tiles
// point at more than twice the data's bytes together, or whose directory's
// values take more bytes than the data (refused before libtiff reads
// them); a progressive JPEG whose scans walk its blocks more than 8 times
// over or that has more than 1000 scans, or that needs more than 200 MB in
// libjpeg; a JPEG from which libjpeg would read more than
// max_jpeg_coded_bytes, or with arithmetic coding more than
// max_jpeg_arithmetic_bytes (found while it is read). Damaged JPEG data
// decode as far as they can be read, and so do the rows of a TIFF's
// damaged strips.
// Whatever the coding, a decoding's work is counted while it goes on, and
// one that passes `work_budget` units ends there, refused as Limits: "das
// Bild braucht zum Lesen mehr Arbeit, als für ein Bild erlaubt ist". A unit
// is about the work of one 8 × 8 block of samples: a JPEG's blocks in every
// scan (arithmetic coded ones count several times over) and once more as
// they are made into rows, and its coded bytes; a TIFF's strips and tiles
// as their samples are read, and their coded bytes (a JPEG-compressed one
// also its blocks times its scans), and each strip or tile once while
// their table is checked; a PNG's chunks and bytes as they are walked and
// read, and its rows; a BMP's rows. The count depends only on the data,
// never on the machine. With a `cpu_budget`, a decoding that has used more
// of its thread's processor time ends too, refused as Limits: "das Bild
// braucht zum Lesen mehr Rechenzeit, als für ein Bild erlaubt ist".
ImageResult<Image> decode_image(std::span<const uint8_t> data, ImageFormat format,
                                uint64_t work_budget = default_work_budget,
                                std::chrono::nanoseconds cpu_budget = no_cpu_budget);

// Picture data that the decoders read a part at a time, as they need them,
// so that a large file never stands whole in memory (a picture file, say).
class PictureData {
public:
    virtual ~PictureData() = default;
    // The size of the data in bytes.
    virtual uint64_t size() const = 0;
    // Up to out.size() bytes from `offset` on into `out`: how many, fewer
    // only where the data end; or why they could not be read (Io).
    virtual ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
    // Whether the decoding is to end now (its user quits, say): asked
    // before each reading and at each row or scan; a stopped decoding ends
    // with "das Lesen des Bilds wurde abgebrochen" (Io).
    virtual bool stopped() const { return false; }
};

// The size a picture of the given width and height is to be resized to.
using SizeFor = std::function<std::pair<uint32_t, uint32_t>(uint32_t width, uint32_t height)>;

// A picture decoded for a resize: its pixels, perhaps shrunk, and the size
// of the picture in the data. Decoded at 1/shrink, pixel i stands for pixels
// i·shrink … (i + 1)·shrink − 1 of the whole picture (its sides rounded up:
// the last row and column may stand for fewer).
struct DecodedPicture {
    Image image;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
    uint32_t shrink = 1;
};

// How much a picture of width × height shrinks while it is decoded for a
// resize to target, in any format: by 8, 4 or 2, by as much as still leaves
// at least three times the target in each direction (sides rounded up);
// otherwise 1, not at all. A JPEG shrinks in the DCT domain (libjpeg-turbo),
// the others by the mean of each 8 × 8, 4 × 4 or 2 × 2 pixels while their
// rows are decoded: a large picture never stands whole in memory.
uint32_t decode_shrink_for(ImageFormat format, uint32_t width, uint32_t height,
                           std::pair<uint32_t, uint32_t> target);

// Decodes picture data for a resize to the size `target` gives for the
// picture's full size, shrunk by decode_shrink_for, with the refusals of
// decode_image, within the same work budget. Resized with resize_decoded or
// resize_cover_decoded the result matches the whole picture resized within
// a few levels per channel, and a large picture costs a fraction of the
// time and memory.
ImageResult<DecodedPicture> decode_image_for(std::span<const uint8_t> data, ImageFormat format,
                                             const SizeFor& target, uint64_t work_budget = default_work_budget,
                                             std::chrono::nanoseconds cpu_budget = no_cpu_budget);
// The same from data read a part at a time: a decoder holds no more of them
// than a buffer and what its library keeps (a TIFF's strip, a PNG's window).
// A failed reading ends the decoding with the reading's error.
ImageResult<DecodedPicture> decode_image_for(PictureData& data, ImageFormat format, const SizeFor& target,
                                             uint64_t work_budget = default_work_budget,
                                             std::chrono::nanoseconds cpu_budget = no_cpu_budget);

// Layout conversions; alpha is dropped without blending, grey is repeated in
// each colour channel, a missing alpha is opaque. A picture already in the
// layout comes back unchanged.
Image to_rgb8(Image image);
Image to_rgba8(Image image);

// Resizes to exactly width × height with the Lanczos3 filter, in the
// picture's own layout (the aspect ratio is not kept). An empty picture or
// size gives an empty picture.
Image resize_exact(const Image& image, uint32_t width, uint32_t height);

// Scales keeping the aspect ratio to the smallest size that covers
// width × height (Lanczos3), then cuts the centred width × height area; only
// that area is computed. An empty picture or size gives an empty picture.
Image resize_cover(const Image& image, uint32_t width, uint32_t height);

// resize_exact and resize_cover of the whole picture, from a decoded one:
// a shrunk picture is mapped onto the full size it stands for. Unshrunk, the
// same as those two on its image.
Image resize_decoded(const DecodedPicture& picture, uint32_t width, uint32_t height);
Image resize_cover_decoded(const DecodedPicture& picture, uint32_t width, uint32_t height);

// The size resize_cover scales to before cutting.
std::pair<uint32_t, uint32_t> cover_size(uint32_t width, uint32_t height,
                                         uint32_t target_width, uint32_t target_height);

// Cuts the area of width × height at (x, y); the area must lie inside.
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

Image rotate90(const Image& image);   // a quarter turn clockwise
Image rotate180(const Image& image);
Image rotate270(const Image& image);  // three quarter turns clockwise
Image flip_horizontal(const Image& image);  // left and right swap
Image flip_vertical(const Image& image);    // top and bottom swap

// Encoders for RGB pictures with 8 bits per channel; quality 1 to 100.
ImageResult<std::vector<uint8_t>> encode_jpeg(const Image& rgb, int quality);
ImageResult<std::vector<uint8_t>> encode_bmp(const Image& rgb);

// The target of one key image.
struct KeyImageFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t rotation = 0;  // 0 none, 1 quarter turn clockwise, 2 half turn, 3 three quarter turns
    uint8_t mirror = 0;    // 0 none, 1 left and right swap, 2 top and bottom swap, 3 both
    uint8_t encoding = 2;  // 0 none (no data), 1 BMP, 2 JPEG at quality 90

    bool operator==(const KeyImageFormat&) const = default;
};

// Resizes (Lanczos3, stretched), turns, mirrors, converts to RGB and encodes
// a picture for a key. Only the encoder can fail: ImageError.
Result<std::vector<uint8_t>> convert_image_with_format_impl(const KeyImageFormat& format, Image image);

}  // namespace sorvalix::images
