/*
 * Builds pictures as file bytes in memory, from plain images to streams whose headers, sizes or
 * chunk counts are far out of proportion to their content. Plain PNG, TIFF and JPEG files come
 * from libpng, libtiff and libjpeg; the unusual ones are put together byte by byte from small
 * helpers for big-endian PNG chunks and little-endian TIFF directories. The TIFF makers describe a
 * picture as a list of entries and pass it with one compressed blob to a shared assembler, which
 * works out the offsets. No state outlives a call and the noise starts from a fixed number, so
 * equal arguments give equal pixels.
 */
#include "picture_files.hpp"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vestrel::sim {

namespace {

// Appends the highest byte first, as PNG wants its lengths, sizes and checksums: 16 becomes 0, 0,
// 0, 16.
void put_be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Frames one PNG chunk: length, four-letter type, data, CRC. It adds 12 bytes to the data, so a
// chunk of one byte takes 13.
void put_chunk(Bytes& b, const char* type, const Bytes& data) {
    put_be32(b, uint32_t(data.size()));
    // Taken after the length is written, because the CRC covers the type and the data but not the
    // length.
    const size_t from = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put_be32(b, uint32_t(crc32(0, b.data() + from, uInt(b.size() - from))));
}

// The signature and header of an RGB PNG of 8 bits per channel.
Bytes rgb_png_start(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    return png;
}

// Runs deflate over `in` (Z_NO_FLUSH) or ends a step with `flush`, appending
// what it gives to `out`.
void deflate_into(z_stream& z, const uint8_t* in, size_t size, int flush, Bytes& out) {
    // zlib's input pointer is not const unless it is configured so; deflate only reads through it.
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(size);
    uint8_t buf[1 << 16];
    // A completely full buffer may mean that more output is waiting, so the loop goes on until the
    // input is used up and a call leaves room to spare. This also drains a Z_FINISH or
    // Z_SYNC_FLUSH step that has no input at all.
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        const int rc = deflate(&z, flush);
        // Z_BUF_ERROR is let through on purpose: it is what deflate returns when the previous call
        // filled the buffer exactly and nothing is left to do.
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_in > 0 || z.avail_out == 0);
}

}  // namespace

// Encodes through libpng at 8 bits a channel, with the bytes gathered in memory by a write
// callback instead of a file.
Bytes png_file(const sorvalix::images::Image& image, bool interlaced) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value; the jump is turned into an
    // exception once libpng's structures are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG writing failed");
    }
    // The address of `out` travels as libpng's io pointer and comes back in the callback, so `out`
    // has to stay in place until png_write_end is done.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    using sorvalix::images::PixelLayout;
    // A layout that is none of the first three is written as RGBA.
    const int colour = image.layout == PixelLayout::L8    ? PNG_COLOR_TYPE_GRAY
                       : image.layout == PixelLayout::La8 ? PNG_COLOR_TYPE_GRAY_ALPHA
                       : image.layout == PixelLayout::Rgb8 ? PNG_COLOR_TYPE_RGB
                                                           : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, image.width, image.height, 8, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.pixel(0, y));
    // Takes all the row pointers at once because an Adam7 picture is written in seven passes over
    // the rows; png_write_image makes those passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libtiff is given a file name here, so the picture goes through a temporary file that is read
// back and removed at the end. The layout chooses strips or tiles, interleaved or separate
// samples, the compression and the orientation.
Bytes tiff_file(const sorvalix::images::Image& image, const TiffLayout& layout) {
    char name[] = "/tmp/vestrel-tiff-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("no temporary file");
    ::close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif) throw std::runtime_error("TIFFOpen failed");
    const uint16_t samples = uint16_t(image.channels());
    const uint32_t w = image.width, h = image.height;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    // With one or two samples the picture is grey with 0 as black; the second sample is then
    // alpha.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    // The quality tag belongs to the JPEG codec and is known to libtiff only once that compression
    // has been set, so it must follow the line above.
    if (layout.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, layout.jpeg_quality);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // An even sample count means the last sample is alpha, declared as unassociated: the colours
    // are not multiplied by it.
    if (samples == 4 || samples == 2) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The row shown at y, as stored for the orientation.
    const bool flip_y = layout.orientation == 3 || layout.orientation == 4;
    // Orientation 2 mirrors left to right, 4 top to bottom, 3 does both. Any other value stores
    // the pixels as they are.
    const bool flip_x = layout.orientation == 2 || layout.orientation == 3;
    // Reads the source pixel that belongs at a stored position. With width 4 and orientation 2,
    // stored column 0 takes column 3, so a reader that honours the tag shows the image as it was
    // given.
    const auto sample = [&](uint32_t x, uint32_t y, unsigned s) {
        return image.pixel(flip_x ? w - 1 - x : x, flip_y ? h - 1 - y : y)[s];
    };
    if (layout.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        // With separate planes a tile holds one sample a pixel, otherwise all of them.
        Bytes tile(size_t(layout.tile) * layout.tile * (layout.separate ? 1 : samples));
        // Separate planes are written one after another, with `s` as the plane and a single turn
        // of the `c` loop. Interleaved samples need one turn of `s`, and `c` runs over the
        // samples.
        for (unsigned s = 0; s < (layout.separate ? samples : 1u); ++s) {
            for (uint32_t ty = 0; ty < h; ty += layout.tile) {
                for (uint32_t tx = 0; tx < w; tx += layout.tile) {
                    // Tiles at the right and bottom edge reach past the picture. Clearing the
                    // buffer keeps pixels of the tile before out of that margin.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = 0; y < layout.tile && ty + y < h; ++y) {
                        for (uint32_t x = 0; x < layout.tile && tx + x < w; ++x) {
                            for (unsigned c = 0; c < (layout.separate ? 1u : samples); ++c) {
                                // The row stride is the tile's width, not the picture's: in a tile
                                // of 16 with three samples, x = 2, y = 1, c = 1 lands at (16 + 2)
                                // * 3 + 1 = 55.
                                tile[(size_t(y) * layout.tile + x) * (layout.separate ? 1 : samples) + c] =
                                    sample(tx + x, ty + y, layout.separate ? s : c);
                            }
                        }
                    }
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(s));
                }
            }
        }
    } else {
        // Zero rows per strip asks for a single strip as high as the picture.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip ? layout.rows_per_strip : h);
        Bytes row(size_t(w) * (layout.separate ? 1 : samples));
        for (unsigned s = 0; s < (layout.separate ? samples : 1u); ++s) {
            // Rows go out from top to bottom within a plane, since compressed strips can only be
            // written in sequence.
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    for (unsigned c = 0; c < (layout.separate ? 1u : samples); ++c) {
                        row[size_t(x) * (layout.separate ? 1 : samples) + c] = sample(x, y, layout.separate ? s : c);
                    }
                }
                TIFFWriteScanline(tif, row.data(), y, uint16_t(s));
            }
        }
    }
    // Closing writes what is still buffered and the directory, so the file can be read only after
    // this.
    TIFFClose(tif);
    std::ifstream in(name, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name);
    return out;
}

// Compresses rows fetched one at a time from `row`, which is called once for each line from 0
// upwards. A returned pointer is used only until the next call, so a caller may refill one buffer
// and carry state from row to row.
Bytes jpeg_file(uint32_t width, uint32_t height, int channels, const std::function<const uint8_t*(uint32_t)>& row,
                const JpegCoding& coding) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // libjpeg's standard error manager prints a message and ends the process on a fatal error; no
    // exception comes out of here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates the output with malloc and enlarges it as needed. It
    // belongs to this function afterwards, hence the std::free below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = channels;
    // Must be set before jpeg_set_defaults, which picks the file's colour space and components
    // from it.
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, coding.quality, TRUE);
    // The defaults store colour at half resolution for RGB input. Sampling factors of 1 throughout
    // keep every component at full size, and they have to be set after the defaults.
    if (!coding.subsampled) {
        for (int i = 0; i < cinfo.num_components; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.arith_code = coding.arithmetic ? TRUE : FALSE;
    if (coding.progressive) jpeg_simple_progression(&cinfo);
    // Declared outside the branch because cinfo keeps a pointer to its elements until compression
    // is finished.
    std::vector<jpeg_scan_info> script;
    if (coding.grey_scans > 1 && channels == 1) {
        // Each entry reads: one component, its index, first and last coefficient, then the bit
        // position before and after the scan. The DC value comes first without its two lowest
        // bits, and the next two scans add one bit each.
        script.push_back({1, {0}, 0, 0, 0, 2});
        script.push_back({1, {0}, 0, 0, 2, 1});
        script.push_back({1, {0}, 0, 0, 1, 0});
        // Each of the 63 AC coefficients gets a scan of its own, still without its lowest bit.
        for (int k = 1; k <= 63; ++k) script.push_back({1, {0}, k, k, 0, 1});
        // The lowest bits follow for two coefficients at a time, 32 scans in all; the min stops
        // the last pair at 63. The full script has 3 + 63 + 32 = 98 scans.
        for (int k = 1; k <= 63; k += 2) script.push_back({1, {0}, k, std::min(k + 1, 63), 1, 0});
        // Keeps the first `grey_scans` entries, at most 98. Any such beginning is a valid script,
        // since a refining scan comes after the scan it refines; the coefficients just stay less
        // exact.
        script.resize(std::min<size_t>(script.size(), size_t(coding.grey_scans)));
        cinfo.scan_info = script.data();
        cinfo.num_scans = int(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which drives both the loop and the row asked
    // for.
    while (cinfo.next_scanline < height) {
        JSAMPROW r = const_cast<JSAMPROW>(row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Encodes a real 16 × 16 progressive picture, then writes the wanted size into its frame header
// and appends `copies` further scans. The cost is ten bytes a scan, whatever size the header
// claims.
Bytes many_scan_jpeg(uint16_t width, uint16_t height, int copies, bool subsampled) {
    uint8_t pixels[16 * 16 * 3];
    for (int y = 0; y < 16; ++y) {
        uint8_t* row = pixels + y * 16 * 3;
        for (int x = 0; x < 16; ++x) row[x * 3] = uint8_t(x * 16), row[x * 3 + 1] = uint8_t(y * 16), row[x * 3 + 2] = 90;
    }
    JpegCoding coding;
    coding.subsampled = subsampled;
    coding.progressive = true;
    Bytes jpeg = jpeg_file(16, 16, 3, [&](uint32_t y) { return pixels + y * 16 * 3; }, coding);

    // The progressive frame header (FF C2, length, precision, height, width).
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // The search starts behind the two bytes of the start marker and stops at the first hit.
        // The size is stored high byte first, so a height of 300 becomes 1, 44.
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            break;
        }
    }
    // A complete scan header of length 8: one component with id 1, tables 0, coefficients 0 to 0,
    // full precision. No coded data follows it; the next marker comes at once.
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
    Bytes out(jpeg.begin(), jpeg.end() - 2);  // without the end marker
    for (int i = 0; i < copies; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The header promises 16 × 16 RGB, which is 16 rows of 49 bytes or 784 in all, but the compressed
// data goes on for `extra` zero bytes after them.
Bytes png_bomb(uint64_t extra, bool broken_end) {
    Bytes png = rgb_png_start(16, 16);

    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    Bytes compressed;
    Bytes rows;
    for (int y = 0; y < 16; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < 16; ++x) rows.insert(rows.end(), {uint8_t(x * 16), uint8_t(y * 16), 200});
    }
    deflate_into(z, rows.data(), rows.size(), Z_NO_FLUSH, compressed);
    const Bytes zeros(size_t(1) << 20, 0);
    // The same megabyte of zeros is fed again and again, so memory grows only with the compressed
    // result and not with `extra`.
    for (uint64_t left = extra; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
        deflate_into(z, zeros.data(), n, Z_NO_FLUSH, compressed);
        left -= n;
    }
    if (broken_end) {
        // A sync flush ends on a whole byte. Without it the byte appended next would not line up
        // with the start of a block header.
        deflate_into(z, nullptr, 0, Z_SYNC_FLUSH, compressed);
        compressed.push_back(0x07);  // last block, of the reserved type 3
        // Four bytes where the zlib checksum would stand.
        compressed.insert(compressed.end(), {0, 0, 0, 0});
    } else {
        deflate_into(z, nullptr, 0, Z_FINISH, compressed);
    }
    deflateEnd(&z);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return png;
}

// Feeds libpng one row at a time, so that just a single raw row is held in memory however high the
// picture is.
Bytes big_rgba_png(uint32_t width, uint32_t height) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG writing failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    // The lowest compressing level, for speed on large pictures.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = row.data() + size_t(x) * 4;
            // Red runs from 0 at the left to 255 at the right: with width 101, x = 50 gives 50 *
            // 255 / 100 = 127. The product is made in 64 bits so that wide pictures do not
            // overflow, and the max avoids dividing by zero at width 1.
            p[0] = uint8_t(uint64_t(x) * 255 / std::max(1u, width - 1));
            p[1] = uint8_t(uint64_t(y) * 255 / std::max(1u, height - 1));
            p[2] = uint8_t((x ^ y) & 0xFF);
            // Alpha stays between 192 and 255, so no pixel is fully transparent.
            p[3] = uint8_t(255 - ((x + y) & 0x3F));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// All rows are alike, so one block of repeated rows can be compressed over and over and the whole
// raw picture is never held.
Bytes long_png(uint32_t width, uint32_t height) {
    Bytes png = rgb_png_start(width, height);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit failed");
    Bytes row = {0};  // no filter
    for (uint32_t x = 0; x < width; ++x) row.insert(row.end(), {uint8_t(x), uint8_t(x * 7), uint8_t(x * 13)});
    // As many rows at once as make about a megabyte.
    const uint32_t per_block = std::max<uint32_t>(1, uint32_t((size_t(1) << 20) / row.size()));
    // At width 100 a row is 301 bytes and the block holds 3483 of them. A height of 5000 is then
    // fed as 3483 rows and a rest of 1517.
    Bytes block;
    for (uint32_t i = 0; i < per_block; ++i) block.insert(block.end(), row.begin(), row.end());
    Bytes compressed;
    for (uint32_t y = 0; y < height; y += per_block) {
        deflate_into(z, block.data(), size_t(std::min(per_block, height - y)) * row.size(), Z_NO_FLUSH, compressed);
    }
    deflate_into(z, nullptr, 0, Z_FINISH, compressed);
    deflateEnd(&z);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return png;
}

namespace {

// Appends the lowest `n` bytes of `v`, lowest first; higher bytes are dropped.
void put_le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A little-endian TIFF of one directory: its entries (tag, type, count,
// value or offset), sorted by tag; `tail` follows the directory, at the
// offset `tail_at` gives.
struct TiffEntry {
    // Types used here are 3 for 16-bit numbers, 4 for 32-bit numbers and 7 for raw bytes. `value`
    // is the value itself where `count` items fit into four bytes, otherwise their offset in the
    // file.
    uint16_t tag, type;
    uint32_t count, value;
};

// Header 8, entry count 2, 12 for each entry, next-directory offset 4: nine entries put the tail
// at 122. The number passed must include entries that are added later, or every offset derived
// from it is off.
uint32_t tiff_tail_at(size_t entries) { return uint32_t(8 + 2 + entries * 12 + 4); }

Bytes tiff_with(std::vector<TiffEntry> entries, const Bytes& tail) {
    // TIFF requires ascending tags. Entries all have the same size, so callers can append in any
    // order without moving the tail.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    Bytes b = {'I', 'I', 0x2A, 0};
    // The directory begins directly behind this 8-byte header.
    put_le(b, 8, 4);
    put_le(b, entries.size(), 2);
    for (const auto& e : entries) {
        put_le(b, e.tag, 2), put_le(b, e.type, 2), put_le(b, e.count, 4);
        // A single 16-bit value takes the first two bytes of the four-byte field; the other two
        // are filled with zeros.
        if (e.type == 3 && e.count == 1) {
            put_le(b, e.value, 2), put_le(b, 0, 2);
        } else {
            put_le(b, e.value, 4);
        }
    }
    // Offset 0 for the next directory: there is none.
    put_le(b, 0, 4);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Zeros through deflate, as tightly as zlib can.
Bytes deflated_zeros(uint64_t count) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    Bytes out;
    const Bytes zeros(size_t(1) << 20, 0);
    for (uint64_t left = count; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
        deflate_into(z, zeros.data(), n, Z_NO_FLUSH, out);
        left -= n;
    }
    deflate_into(z, nullptr, 0, Z_FINISH, out);
    deflateEnd(&z);
    return out;
}

// A TIFF whose strips or tiles (`count` of them) all point at `blob`.
Bytes tiff_sharing_one_blob(std::vector<TiffEntry> entries, uint32_t count, bool tiled, const Bytes& blob) {
    // Counts the offsets and byte-counts entries pushed further down, since the positions in the
    // tail depend on the final number.
    const size_t n = entries.size() + 2;
    // The tail holds the offsets array, the byte counts and then the blob. With seven entries
    // given and three strips: offsets at 122, counts at 134, blob at 146. Each further strip adds
    // only 8 bytes to the file.
    const uint32_t offsets_at = tiff_tail_at(n), counts_at = offsets_at + count * 4, blob_at = counts_at + count * 4;
    Bytes tail;
    for (uint32_t i = 0; i < count; ++i) put_le(tail, blob_at, 4);
    for (uint32_t i = 0; i < count; ++i) put_le(tail, blob.size(), 4);
    tail.insert(tail.end(), blob.begin(), blob.end());
    // A single 32-bit number fits into the entry, so with one strip or tile the entry must hold
    // the offset itself and not point at the array. The same goes for the byte count.
    entries.push_back({uint16_t(tiled ? 324 : 273), 4, count, count == 1 ? blob_at : offsets_at});
    entries.push_back({uint16_t(tiled ? 325 : 279), 4, count, count == 1 ? uint32_t(blob.size()) : counts_at});
    return tiff_with(std::move(entries), tail);
}

// A TIFF of `count` strips, each a copy of `blob` of its own.
Bytes tiff_with_copies(std::vector<TiffEntry> entries, uint32_t count, const Bytes& blob) {
    // Same tail as for a shared blob, but with `count` blobs in a row. The entries point at the
    // arrays in every case, so `count` has to be at least 2.
    const uint32_t offsets_at = tiff_tail_at(entries.size() + 2), counts_at = offsets_at + count * 4,
                   first_at = counts_at + count * 4;
    Bytes tail;
    // Strip i starts i blob lengths after the first: with first_at 146 and blobs of 10 bytes,
    // strip 2 is at 166.
    for (uint32_t i = 0; i < count; ++i) put_le(tail, first_at + i * blob.size(), 4);
    for (uint32_t i = 0; i < count; ++i) put_le(tail, blob.size(), 4);
    for (uint32_t i = 0; i < count; ++i) tail.insert(tail.end(), blob.begin(), blob.end());
    entries.push_back({273, 4, count, offsets_at});
    entries.push_back({279, 4, count, counts_at});
    return tiff_with(std::move(entries), tail);
}

}  // namespace

Bytes tiff_tile_bomb(uint32_t tile_width) {
    // The picture is 16 pixels wide and 65535 high, which makes 65550 / 16 = 4096 tiles in one
    // column if a tile is at least that wide. Each tile inflates to its full width, however few of
    // its columns the picture uses.
    const uint32_t w = 16, h = 65535, tile_height = 16, tiles = (h + tile_height - 1) / tile_height;
    Bytes blob = deflated_zeros(uint64_t(tile_width) * tile_height * 3);
    // libtiff takes a tile's data for damaged where they are more than a
    // thousand times smaller than the tile: zeros after the stream, which
    // inflating leaves alone.
    blob.resize(std::max<size_t>(blob.size(), size_t(tile_width) * tile_height * 3 / 500), 0);
    // One bits-per-sample value stands for all three samples.
    return tiff_sharing_one_blob({{256, 4, 1, w},
                                  {257, 4, 1, h},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, 8},
                                  {262, 3, 1, 2},
                                  {277, 3, 1, 3},
                                  {284, 3, 1, 1},
                                  {322, 4, 1, tile_width},
                                  {323, 4, 1, tile_height}},
                                 tiles, true, blob);
}

// A 16-bit picture in strips of 16 rows that all share one deflated strip of zeros.
Bytes tiff_deflate_bomb(uint32_t width, uint32_t height, uint16_t samples) {
    // Rounded up, so height 100 gives 7 strips. The last strip may show fewer rows but uses the
    // same full-size blob.
    const uint32_t rows = 16, strips = (height + rows - 1) / rows;
    const Bytes blob = deflated_zeros(uint64_t(width) * rows * samples * 2);
    std::vector<TiffEntry> entries = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 16}, {259, 3, 1, 8},
                                      {262, 3, 1, 2},     {277, 3, 1, samples}, {278, 4, 1, rows}, {284, 3, 1, 1}};
    if (samples > 3) entries.push_back({338, 3, 1, 2});  // unassociated alpha
    return tiff_sharing_one_blob(std::move(entries), strips, false, blob);
}

// A 16-bit RGBA header over rows of zeros. With `stored_zeros` the image data is a run of plain
// zero bytes in the place of a zlib stream.
Bytes png16_bomb(uint32_t width, uint32_t height, bool stored_zeros) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {16, 6, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    // Eight bytes a pixel and one filter byte a row: 1000 × 1000 pixels make 8,001,000 bytes, for
    // which the stored variant writes 8001.
    const uint64_t raw = (uint64_t(width) * 8 + 1) * height;
    // Deflate's largest ratio, and a little.
    put_chunk(png, "IDAT", stored_zeros ? Bytes(size_t(raw / 1000), 0) : deflated_zeros(raw));
    put_chunk(png, "IEND", {});
    return png;
}

namespace {

// A JPEG of width × height noise of `channels` samples a pixel, every
// sample from one fixed sequence.
Bytes noise_jpeg_of(uint32_t width, uint32_t height, int channels, const JpegCoding& coding) {
    Bytes row(size_t(width) * channels);
    // The start of an xorshift sequence, which must not be zero or it would stay zero. The state
    // runs on from row to row, so rows differ, yet every run gives the same picture.
    uint32_t state = 2463534242u;
    return jpeg_file(
        width, height, channels,
        [&](uint32_t) {
            for (auto& v : row) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                v = uint8_t(state);
            }
            return row.data();
        },
        coding);
}

}  // namespace

Bytes noise_jpeg(uint32_t width, uint32_t height, bool arithmetic, bool progressive, int quality, bool subsampled) {
    JpegCoding coding;
    coding.quality = quality;
    coding.subsampled = subsampled;
    coding.arithmetic = arithmetic;
    coding.progressive = progressive;
    return noise_jpeg_of(width, height, 3, coding);
}

// Makes a tall grey picture whose strips are complete JPEG streams of `rows` lines each. They
// share one stream, or each has its own copy when `streams_apart` is set.
Bytes tiff_jpeg_strip_bomb(uint32_t width, uint32_t rows, uint32_t strips, int scans, bool arithmetic,
                           bool streams_apart) {
    // One strip's stream, grey noise in `scans` scans.
    JpegCoding coding;
    coding.quality = 100;
    coding.arithmetic = arithmetic;
    // Above 1 this brings in the scan script, which makes the stream progressive although
    // `progressive` is not set here.
    coding.grey_scans = scans;
    const Bytes stream = noise_jpeg_of(width, rows, 1, coding);
    std::vector<TiffEntry> entries = {{256, 4, 1, width}, {257, 4, 1, rows * strips}, {258, 3, 1, 8}, {259, 3, 1, 7},
                                      {262, 3, 1, 1},     {277, 3, 1, 1},              {278, 4, 1, rows}};
    if (!streams_apart) return tiff_sharing_one_blob(std::move(entries), strips, false, stream);
    return tiff_with_copies(std::move(entries), strips, stream);
}

Bytes repeated_block_jpeg(uint32_t width, uint32_t height) {
    // The wave whose only coefficient is the last one, (7, 7).
    uint8_t block[8 * 8];
    // Samples lie around 128, at most 40 away. At x = y = 0 both cosines are about 0.195, giving
    // 128 + 1.5, rounded to 130.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const double wave = std::cos((2 * x + 1) * 7 * std::numbers::pi / 16) *
                                std::cos((2 * y + 1) * 7 * std::numbers::pi / 16);
            block[y * 8 + x] = uint8_t(std::lround(128 + 40 * wave));
        }
    }
    Bytes row(width);
    JpegCoding coding;
    coding.quality = 100;
    coding.arithmetic = true;
    coding.progressive = true;
    return jpeg_file(
        width, height, 1,
        [&](uint32_t y) {
            // The pattern repeats every 8 pixels in step with JPEG's own 8 × 8 blocks, so each
            // whole block of the picture is the same.
            for (uint32_t x = 0; x < width; ++x) row[x] = block[(y % 8) * 8 + x % 8];
            return row.data();
        },
        coding);
}

// One pixel wide, one row a strip and the samples in separate planes, so each sample of each row
// is a strip: height 100 with 3 samples has 300 strips, all pointing at a single byte.
Bytes tiff_strip_per_sample(uint32_t height, uint16_t samples) {
    return tiff_sharing_one_blob({{256, 4, 1, 1},
                                  {257, 4, 1, height},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, 1},
                                  {262, 3, 1, 1},
                                  {277, 3, 1, samples},
                                  {278, 4, 1, 1},
                                  {284, 3, 1, 2}},
                                 height * samples, false, Bytes{0x80});
}

namespace {

// Bits appended to bytes, either first bit lowest (deflate, old LZW) or
// first bit highest (LZW).
class BitWriter {
public:
    // The flag decides both which bit of a value goes first and which end of a byte is filled
    // first.
    explicit BitWriter(bool lowest_first) : lowest_first_(lowest_first) {}
    // Appends the lowest `bits` bits of `value`. The nine bits of 257 become 0x80, 0x80 with the
    // highest bit first and 0x01, 0x01 with the lowest first.
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned bit = lowest_first_ ? (value >> i) & 1 : (value >> (bits - 1 - i)) & 1;
            // A byte is added only when a bit needs it, so unused bits at the end of the stream
            // are zero.
            if (used_ == 0) bytes_.push_back(0);
            if (bit) bytes_.back() |= uint8_t(lowest_first_ ? 1u << used_ : 0x80u >> used_);
            used_ = (used_ + 1) % 8;
        }
    }
    // A Huffman code, first bit highest, into a stream of the other order.
    void put_code(uint32_t code, unsigned bits) {
        // Putting the bits one by one gives the same order whichever way the writer fills its
        // bytes.
        for (unsigned i = 0; i < bits; ++i) put((code >> (bits - 1 - i)) & 1, 1);
    }
    // Counts a partly filled last byte as a whole one.
    size_t size() const { return bytes_.size(); }
    Bytes take() && { return std::move(bytes_); }

private:
    bool lowest_first_;
    Bytes bytes_;
    // Bits taken in the last byte; 0 means that the next bit starts a new one.
    unsigned used_ = 0;
};

// A zlib stream of empty deflate blocks with code tables of their own (each
// about 90 bytes that an inflater builds three tables from, for nothing),
// about `bytes` long, ending in an empty fixed-code block.
Bytes empty_dynamic_blocks(size_t bytes) {
    BitWriter out(true);
    out.put(0x78, 8), out.put(0x9C, 8);
    // Literal and length codes: 226 of 8 bits, 60 of 9 (the end of block,
    // 256, among them); distances: 2 of 4 bits, 28 of 5. The code lengths
    // 4, 5, 8 and 9 are coded in 2 bits each: 00, 01, 10, 11.
    constexpr unsigned kOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4};
    // A block takes 694 bits, just under 87 bytes, so a margin of 100 leaves room for it, the
    // final block and the checksum. Up to 102 bytes the loop does not run and the result is the
    // 8-byte minimum.
    while (out.size() + 100 < bytes) {
        out.put(0, 1), out.put(2, 2);             // not the last; dynamic codes
        // Deflate stores these counts less their minimum: 286 - 257, 30 - 1 and 12 - 4.
        out.put(29, 5), out.put(29, 5), out.put(8, 4);  // 286, 30, 12 code length codes
        // The lengths go out in deflate's fixed order, three bits each. Four codes of 2 bits fill
        // the code space exactly.
        for (unsigned symbol : kOrder) out.put(symbol == 4 || symbol == 5 || symbol == 8 || symbol == 9 ? 2 : 0, 3);
        // Code 2 stands for length 8 and code 3 for length 9. 226/256 + 60/512 is exactly 1, the
        // complete code an inflater insists on.
        for (unsigned i = 0; i < 286; ++i) out.put_code(i < 226 ? 2 : 3, 2);
        // Code 0 stands for length 4 and code 1 for length 5; 2/16 + 28/32 is again exactly 1.
        for (unsigned i = 0; i < 30; ++i) out.put_code(i < 2 ? 0 : 1, 2);
        // The end of block: symbol 256 is the 31st of the 9-bit codes.
        out.put_code(226 * 2 + (256 - 226), 9);
    }
    out.put(1, 1), out.put(1, 2), out.put(0, 7);  // the last block: fixed codes, its end at once
    // The last byte is already filled up with zero bits, so the checksum starts on a whole byte as
    // zlib requires.
    Bytes z = std::move(out).take();
    put_be32(z, 1);  // the Adler-32 of nothing
    return z;
}

// `bytes` bytes of LZW codes that clear the table and nothing else, in
// libtiff's bit order or in the old one (lowest bit first).
Bytes lzw_clear_codes(size_t bytes, bool old_order) {
    // A clear code resets the table and the code width, so the codes stay at 9 bits throughout.
    BitWriter out(old_order);
    while (out.size() + 2 < bytes) out.put(256, 9);
    out.put(257, 9);  // the end of information
    return std::move(out).take();
}

}  // namespace

// Data for one strip or tile, meant to go with the tag value compression_of gives for the same
// kind. The first two kinds are exactly `bytes` long, the others about that.
Bytes shared_blob(SharedBlob kind, size_t bytes) {
    switch (kind) {
        case SharedBlob::Uncompressed: return Bytes(bytes, 0x55);
        // 0x80 is PackBits' no-operation byte: the input is read to its end and yields no pixel.
        case SharedBlob::PackBitsNoOps: return Bytes(bytes, 0x80);
        case SharedBlob::LzwClearCodes: return lzw_clear_codes(bytes, false);
        case SharedBlob::OldLzwClearCodes: return lzw_clear_codes(bytes, true);
        case SharedBlob::EmptyDeflateBlocks: return empty_dynamic_blocks(bytes);
    }
    // Reached only with a value that is none of the enumerators.
    return {};
}

// The TIFF compression tag for each kind. A kind added to shared_blob needs its number here too,
// or it falls through to 1, uncompressed.
uint16_t compression_of(SharedBlob kind) {
    switch (kind) {
        case SharedBlob::Uncompressed: return 1;
        case SharedBlob::PackBitsNoOps: return 32773;
        // Both bit orders share one tag value, so a reader can tell them apart only by the data: a
        // stream that opens with a clear code begins with 0x80 in the newer order, with 0x00 and
        // an odd byte in the old.
        case SharedBlob::LzwClearCodes:
        case SharedBlob::OldLzwClearCodes: return 5;
        case SharedBlob::EmptyDeflateBlocks: return 8;
    }
    return 1;
}

Bytes tiff_strips_at_one_blob(uint32_t height, SharedBlob kind, size_t blob_bytes, bool blobs_apart) {
    std::vector<TiffEntry> entries = {{256, 4, 1, 1}, {257, 4, 1, height},
                                      {258, 3, 1, 8}, {259, 3, 1, compression_of(kind)},
                                      {262, 3, 1, 1}, {277, 3, 1, 1},
                                      {278, 4, 1, 1}};
    const Bytes blob = shared_blob(kind, blob_bytes);
    // A single strip needs its offset inside the entry itself, which only the sharing assembler
    // does; with one strip the two forms mean the same anyway.
    if (!blobs_apart || height == 1) return tiff_sharing_one_blob(std::move(entries), height, false, blob);
    return tiff_with_copies(std::move(entries), height, blob);
}

Bytes tiff_tiles_at_one_blob(uint32_t width, uint32_t height, uint32_t tile, SharedBlob kind, size_t blob_bytes) {
    // Both directions are rounded up: 100 × 50 with tiles of 16 gives 7 * 4 = 28 tiles.
    const uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
    return tiff_sharing_one_blob({{256, 4, 1, width},
                                  {257, 4, 1, height},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, compression_of(kind)},
                                  {262, 3, 1, 1},
                                  {277, 3, 1, 1},
                                  {322, 4, 1, tile},
                                  {323, 4, 1, tile}},
                                 tiles, true, shared_blob(kind, blob_bytes));
}

// Repeats one grey image below itself `strips` times while storing its pixels once. The image must
// have one channel, since its pixels serve directly as an uncompressed 8-bit strip.
Bytes tiff_strips_alike(const sorvalix::images::Image& grey, uint32_t strips) {
    return tiff_sharing_one_blob({{256, 4, 1, grey.width},
                                  {257, 4, 1, grey.height * strips},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, 1},
                                  {262, 3, 1, 1},
                                  {277, 3, 1, 1},
                                  {278, 4, 1, grey.height}},
                                 strips, false, grey.pixels);
}

Bytes tiff_large_unknown_tags(uint32_t tags, uint32_t bytes) {
    // Eight entries of the picture, then the unknown ones (tags 40000 on);
    // the blob follows the directory and the picture's one strip.
    const size_t entries = 8 + tags;
    // The picture's strip is 8 × 8 = 64 bytes and the blob follows it. Ten unknown tags make 18
    // entries, with the strip at 230 and the blob at 294.
    const uint32_t strip_at = tiff_tail_at(entries), blob_at = strip_at + 64;
    std::vector<TiffEntry> all = {{256, 4, 1, 8}, {257, 4, 1, 8},        {258, 3, 1, 8},  {259, 3, 1, 1},
                                  {262, 3, 1, 1}, {273, 4, 1, strip_at}, {277, 3, 1, 1}, {279, 4, 1, 64}};
    // All unknown tags claim the same `bytes` bytes, so the sizes claimed add up to `tags` times
    // what is stored. `bytes` must be above 4, or the field would be read as the value and not as
    // an offset.
    for (uint32_t i = 0; i < tags; ++i) all.push_back({uint16_t(40000 + i), 7, bytes, blob_at});
    Bytes tail(64, 0x40);
    tail.resize(tail.size() + bytes, 0x11);
    return tiff_with(std::move(all), tail);
}

Bytes tiff_compressed_with(uint16_t compression, uint16_t photometric, uint16_t bits, const Bytes& strip,
                           uint32_t gap) {
    // Photometric 2 is RGB and 6 is YCbCr, both with three samples; anything else is taken as one.
    const uint16_t samples = photometric == 6 || photometric == 2 ? 3 : 1;
    // The 9 is the number of entries listed below and must change with them. Their tail starts at
    // 122, so the strip is at 122 + gap for one sample and at 130 + gap for three.
    const uint32_t strip_at = tiff_tail_at(9) + (samples == 3 ? 8 : 0) + gap;
    Bytes tail;
    // Three 16-bit values do not fit into an entry's four bytes, so they open the tail, padded
    // from 6 to 8 bytes.
    if (samples == 3) {
        for (int i = 0; i < 3; ++i) put_le(tail, bits, 2);
        put_le(tail, 0, 2);
    }
    tail.resize(tail.size() + gap, 0);
    tail.insert(tail.end(), strip.begin(), strip.end());
    return tiff_with({{256, 4, 1, 8},
                      {257, 4, 1, 8},
                      {258, 3, samples, samples == 3 ? tiff_tail_at(9) : bits},
                      {259, 3, 1, compression},
                      {262, 3, 1, photometric},
                      {273, 4, 1, strip_at},
                      {277, 3, 1, samples},
                      {278, 4, 1, 8},
                      {279, 4, 1, uint32_t(strip.size())}},
                     tail);
}

Bytes jbig_stream(uint32_t width, uint32_t height) {
    // The 20-byte header of a JBIG stream (big-endian): lowest and highest
    // layer, planes, a reserved byte, width, height, rows per stripe,
    // largest adaptive offsets, order and options.
    Bytes b = {0, 0, 1, 0};
    put_be32(b, width);
    put_be32(b, height);
    put_be32(b, 128);
    b.insert(b.end(), {0, 0, 0, 0x08});
    // One stretch of zero bytes as coded data and the marker that ends a stripe, however many
    // stripes the height calls for.
    b.resize(b.size() + 32, 0);
    b.insert(b.end(), {0xFF, 0x02});
    return b;
}

// A tile of 2^30 × 2^30 samples of 4 bytes is 2^62 bytes, and 65535 of those exceed 64 bits.
// Samples are in separate planes, so there is one tile for each of them, all sharing a small blob.
Bytes tiff_too_large_to_count() {
    return tiff_sharing_one_blob({{256, 4, 1, 16},
                                  {257, 4, 1, 16},
                                  {258, 3, 1, 32},
                                  {259, 3, 1, 8},
                                  {262, 3, 1, 1},
                                  {277, 3, 1, 65535},
                                  {284, 3, 1, 2},
                                  {322, 4, 1, uint32_t(1) << 30},
                                  {323, 4, 1, uint32_t(1) << 30}},
                                 65535, true, deflated_zeros(4096));
}

namespace {

// The rows of a 16 × 16 RGB picture, deflated, for the PNG makers.
Bytes small_png_rows() {
    Bytes raw;
    for (uint32_t y = 0; y < 16; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < 16 * 3; ++x) raw.push_back(uint8_t(x * 5 + y * 16));
    }
    // compressBound gives the largest size the result can have, so compress2 cannot run out of
    // room. `n` goes in as that capacity and comes out as the length used.
    Bytes out(compressBound(uLong(raw.size())));
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9);
    out.resize(n);
    return out;
}

}  // namespace

Bytes png_unknown_chunks(uint64_t bytes, uint32_t chunk_bytes) {
    Bytes png = rgb_png_start(16, 16);
    const Bytes data(chunk_bytes, 0x55);
    // Twelve bytes of framing count towards the total: 1000 bytes in chunks of 88 gives 10 chunks.
    // The small first letter marks the type as ancillary, so a decoder that does not know it may
    // skip it.
    for (uint64_t done = 0; done < bytes; done += chunk_bytes + 12) put_chunk(png, "vsTr", data);
    put_chunk(png, "IDAT", small_png_rows());
    put_chunk(png, "IEND", {});
    return png;
}

// Cuts the image data into one IDAT chunk for each compressed byte. A decoder has to join them
// again, as the chunks together form one zlib stream.
Bytes png_one_byte_chunks(uint32_t width, uint32_t height) {
    Bytes raw;
    raw.reserve(size_t(width + 1) * height);
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            // Random choice of four grey levels, 0, 85, 170 and 255, so the rows do not shrink to
            // almost nothing and many chunks result.
            raw.push_back(uint8_t((state & 3) * 85));
        }
    }
    Bytes z(compressBound(uLong(raw.size())));
    uLongf n = uLongf(z.size());
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
    z.resize(n);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    // 13 bytes for each one-byte chunk and 12 for the empty end chunk.
    png.reserve(png.size() + z.size() * 13 + 12);
    for (uint8_t b : z) put_chunk(png, "IDAT", Bytes{b});
    put_chunk(png, "IEND", {});
    return png;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, so the file is closed at the end of this statement. Opening it
    // replaces what the file held before.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Shrinks an image by averaging blocks of `s` × `s` pixels, each channel on its own. `s` must not
// be zero.
sorvalix::images::Image block_means(const sorvalix::images::Image& img, uint32_t s) {
    using sorvalix::images::Image;
    // Rounded up, so width 10 with s = 4 gives three columns, the last made from only two.
    Image out = Image::blank((img.width + s - 1) / s, (img.height + s - 1) / s, img.layout);
    const unsigned n = img.channels();
    for (uint32_t cy = 0; cy < out.height; ++cy) {
        for (uint32_t cx = 0; cx < out.width; ++cx) {
            for (unsigned c = 0; c < n; ++c) {
                unsigned sum = 0, count = 0;
                for (uint32_t y = cy * s; y < std::min(img.height, (cy + 1) * s); ++y) {
                    for (uint32_t x = cx * s; x < std::min(img.width, (cx + 1) * s); ++x) sum += img.pixel(x, y)[c], ++count;
                }
                // Adding half the count rounds to the nearest value: sum 10 over 4 pixels gives 12
                // / 4 = 3. The count is that of the pixels really inside the image, at least one,
                // so edge blocks are not darkened.
                out.pixel(cx, cy)[c] = uint8_t((sum + count / 2) / count);
            }
        }
    }
    return out;
}

}  // namespace vestrel::sim
