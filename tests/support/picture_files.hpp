// Picture files made on the fly for the tests and the benchmarks with the
// formats' own libraries: PNG (interlaced or not) and TIFF in the layouts
// libtiff writes; and files made to cost a decoder: small files that
// declare big pictures or much work, and big valid pictures (the small ones
// committed to the folder of test pictures are named here too).
#pragma once

#include <sorvalix/images.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vestrel::sim {

using Bytes = std::vector<uint8_t>;

// A PNG of the picture (any layout), Adam7-interlaced when asked.
Bytes png_file(const sorvalix::images::Image& image, bool interlaced);

// How tiff_file lays a picture out: in strips of `rows_per_strip` rows (0:
// one strip) or in tiles of tile × tile pixels, samples together or each
// sample apart, with a compression (libtiff's COMPRESSION_ number) and an
// orientation tag (1: rows from the top, left to right).
struct TiffLayout {
    bool tiled = false;
    uint32_t tile = 16;
    uint32_t rows_per_strip = 0;
    bool separate = false;
    uint16_t compression = 1;
    uint16_t orientation = 1;
    int jpeg_quality = 75;  // JPEG compression: libtiff's quality
};

// A TIFF of an RGB or RGBA picture (alpha unassociated), its rows stored as
// the orientation says they are to be shown.
Bytes tiff_file(const sorvalix::images::Image& image, const TiffLayout& layout);

// How jpeg_file codes a picture: libjpeg's defaults, then these.
struct JpegCoding {
    int quality = 75;         // libjpeg's default
    bool subsampled = true;   // colours at half the resolution each way
    bool arithmetic = false;  // arithmetic coding in place of Huffman's
    bool progressive = false;
    // Grey only, in place of libjpeg's one scan: the DC coefficient in three
    // steps of precision, each AC coefficient's high bits alone, then their
    // last bit two at a time (99 scans), the first `grey_scans` of them.
    int grey_scans = 0;
};

// A JPEG written with libjpeg of width × height pixels of `channels`
// samples each (1: grey, 3: RGB, 4: CMYK, written as Adobe writes them);
// `row(y)` gives the samples of row y, rows asked for from the top.
Bytes jpeg_file(uint32_t width, uint32_t height, int channels, const std::function<const uint8_t*(uint32_t)>& row,
                const JpegCoding& coding = {});

// A 16 × 16 progressive JPEG whose frame header declares width × height,
// followed by `copies` copies of one 10-byte scan (DC of the first
// component, no data) before its end: each scan walks the whole declared
// picture. Colours sampled at half the resolution each way, unless not
// `subsampled`.
Bytes many_scan_jpeg(uint16_t width, uint16_t height, int copies, bool subsampled = true);

// A 16 × 16 RGB PNG whose one IDAT holds its rows and then `extra` bytes of
// zeros, compressed as tightly as zlib can (about 1/1000). With `broken_end`
// the compressed data end in a block that no inflater accepts, right after
// the zeros.
Bytes png_bomb(uint64_t extra, bool broken_end);

// A valid PNG of width × height RGBA pixels (a gradient with detail), written
// with libpng at its fastest compression.
Bytes big_rgba_png(uint32_t width, uint32_t height);

// A valid RGB PNG of width × height whose rows are all alike, compressed
// with zlib straight (libpng, writing a row at a time, would take minutes
// for millions of rows).
Bytes long_png(uint32_t width, uint32_t height);

// A 16 × 65535 RGB TIFF in tiles of `tile_width` × 16 pixels, every tile
// pointing at one deflate stream of a whole tile of zeros: each tile costs
// its whole inflation for the 16 columns inside the picture.
Bytes tiff_tile_bomb(uint32_t tile_width);

// A width × height TIFF of `samples` 16-bit samples a pixel (RGB, and alpha
// from the fourth on), in strips of 16 rows that all point at one deflate
// stream of a strip of zeros.
Bytes tiff_deflate_bomb(uint32_t width, uint32_t height, uint16_t samples);

// A width × height 16-bit RGBA PNG of zeros, compressed as tightly as zlib
// can; with `stored_zeros` its IDAT holds as many zero bytes as the real
// compressed data would (refused before inflating, they cost no
// compression).
Bytes png16_bomb(uint32_t width, uint32_t height, bool stored_zeros);

// A JPEG of width × height RGB noise (every sample from a fixed sequence),
// with arithmetic or Huffman coding, progressive or in one scan, of the
// quality given, its colours at half the resolution each way only when
// `subsampled`.
Bytes noise_jpeg(uint32_t width, uint32_t height, bool arithmetic, bool progressive, int quality = 100,
                 bool subsampled = false);

// Files whose work grows far beyond their size, one of each coding:
// - a TIFF of width × (rows · strips) grey pixels whose strips of `rows` rows
//   all point at one JPEG stream of noise at quality 100, in one scan or in
//   99 (libtiff lets libjpeg read 100 at most), arithmetic or Huffman coded;
//   with `streams_apart` each strip has a copy of the stream of its own;
Bytes tiff_jpeg_strip_bomb(uint32_t width, uint32_t rows, uint32_t strips, int scans, bool arithmetic,
                           bool streams_apart = false);
// - a grey progressive JPEG with arithmetic coding (libjpeg's six scans) of
//   width × height pixels at quality 100, every 8 × 8 block the same wave
//   of the highest frequency: each scan walks 64 coefficients of every
//   block from next to no data (about 0.4 bytes a block);
Bytes repeated_block_jpeg(uint32_t width, uint32_t height);
// - a grey TIFF of 1 × height pixels of `samples` 8-bit samples stored
//   apart, a strip per row and sample (all pointing at one byte);
Bytes tiff_strip_per_sample(uint32_t height, uint16_t samples);
// - a 16 × 16 PNG whose image data follow `bytes` bytes of unknown
//   ancillary chunks of `chunk_bytes` bytes of data each;
Bytes png_unknown_chunks(uint64_t bytes, uint32_t chunk_bytes);
// - a width × height grey PNG (four levels of noise) whose compressed data
//   come one byte to an IDAT chunk.
Bytes png_one_byte_chunks(uint32_t width, uint32_t height);

// Blobs of coded bytes that cost their decoder a walk through them all for
// next to nothing: any bytes left uncompressed, PackBits' no-operation
// bytes, LZW codes that only clear the table (in libtiff's bit order or in
// the old one, lowest bit first), empty deflate blocks with code tables of
// their own (a zlib stream).
enum class SharedBlob { Uncompressed, PackBitsNoOps, LzwClearCodes, OldLzwClearCodes, EmptyDeflateBlocks };
Bytes shared_blob(SharedBlob kind, size_t bytes);
// The TIFF compression a blob is coded in.
uint16_t compression_of(SharedBlob kind);
// A grey TIFF of 1 × height pixels, a strip per row, every strip pointing
// at one blob of `blob_bytes`; with `blobs_apart` each strip has a copy of
// the blob of its own.
Bytes tiff_strips_at_one_blob(uint32_t height, SharedBlob kind, size_t blob_bytes, bool blobs_apart = false);
// A grey TIFF of width × height pixels in tiles of tile × tile, every tile
// pointing at one blob of `blob_bytes`.
Bytes tiff_tiles_at_one_blob(uint32_t width, uint32_t height, uint32_t tile, SharedBlob kind, size_t blob_bytes);
// An uncompressed grey TIFF of `strips` strips that all point at the 8-bit
// grey picture's pixels: the picture `strips` times, one under another.
Bytes tiff_strips_alike(const sorvalix::images::Image& grey, uint32_t strips);
// An 8 × 8 grey TIFF with `tags` unknown tags of type UNDEFINED, each
// `bytes` long, all pointing at one blob of that size.
Bytes tiff_large_unknown_tags(uint32_t tags, uint32_t bytes);
// An 8 × 8 TIFF of one strip, `strip`, in the given compression, photometric
// (1 grey, 2 RGB, 6 YCbCr) and bits per sample; `gap` bytes of zeros lie
// between the directory and the strip.
Bytes tiff_compressed_with(uint16_t compression, uint16_t photometric, uint16_t bits, const Bytes& strip,
                           uint32_t gap = 0);
// A JBIG stream of one plane declaring width × height pixels: its header and
// a little coded data, ended as a stripe is.
Bytes jbig_stream(uint32_t width, uint32_t height);

// A 16 × 16 grey TIFF of 65535 32-bit samples stored apart, in one tile
// of 2^30 × 2^30 pixels per sample (all pointing at one deflate stream):
// its tiles decompress to more bytes than 64 bits can count.
Bytes tiff_too_large_to_count();

// The committed small files, by name in VESTREL_TEST_PICTURES:
// - "idat-empty-first.png": 300 × 200 RGB whose first IDAT has length 0 and
//   whose data end right after its type;
// - "idat-length-2gb.png": 21 × 13 grey whose IDAT claims 2,046,820,475 bytes
//   (41 bytes in all);
// - "bmp-7000-no-pixels.bmp": the 54-byte header of a 7000 × 7000 24-bit BMP;
// - "tiff-7000-no-strip.tif": 122 bytes of a 7000 × 7000 grey TIFF whose one
//   strip (49,000,000 bytes, uncompressed) lies beyond its end;
// - "tiff-65535-samples.tif": 160 bytes of a 65535 × 2 grey TIFF of 8 bits
//   and 65535 samples a pixel, the samples together (a row of 4 GiB), its
//   one strip a deflate stream of 4096 zeros;
// - "jpeg-second-frame-header.jpg": 165 bytes of a grey JPEG whose frame
//   header declares 8448 × 4864 pixels, followed by a second one declaring
//   40863 × 40863 before its scan.
inline const char* const kShortPictureFiles[] = {"idat-empty-first.png", "idat-length-2gb.png",
                                                 "bmp-7000-no-pixels.bmp", "tiff-7000-no-strip.tif",
                                                 "tiff-65535-samples.tif", "jpeg-second-frame-header.jpg"};

void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The rounded mean of each s × s block of a picture, channel by channel
// (fewer pixels at the right and bottom edges): what a picture decoded at
// 1/s holds.
sorvalix::images::Image block_means(const sorvalix::images::Image& img, uint32_t s);

}  // namespace vestrel::sim
