// PNG through libpng, row by row into PictureRows: only as much of the
// compressed data is inflated as the declared rows need, data that cannot
// hold the declared picture are refused before anything is allocated, and
// only the chunks that make the pixels are read (no text, profile or other
// ancillary chunk is decompressed). Checksums are not checked, as the
// program never checked them: a picture that was drawn is drawn still.
#include "decoding.hpp"

#include <csetjmp>
#include <cstring>
#include <memory>

#include <png.h>

namespace sorvalix::images::detail {

namespace {

// Deflate's largest ratio: a 258-byte match in two bits.
constexpr uint64_t kDeflateRatio = 1032;
// Units of work (DataReader::spend): per chunk walked; per reading of
// libpng (three a chunk: its head, data and checksum) and per row; and per
// 32 bytes libpng reads or a row holds. Measured, each unit takes about the
// same time.
constexpr uint64_t kPngChunkWork = 1;
constexpr uint64_t kPngReadWork = 3;
constexpr uint64_t kPngBytesPerUnit = 32;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The bytes the rows of a picture inflate to: each row with its filter
// byte, in each of the seven passes of an interlaced one.
uint64_t inflated_size(uint32_t w, uint32_t h, uint64_t bits_per_pixel, bool interlaced) {
    const auto rows = [&](uint64_t columns, uint64_t count) { return ((columns * bits_per_pixel + 7) / 8 + 1) * count; };
    if (!interlaced) return rows(w, h);
    // Adam7: the first column and row of each pass, and their steps.
    static constexpr unsigned kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr unsigned kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const uint64_t columns = w > kX0[p] ? (w - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const uint64_t count = h > kY0[p] ? (h - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        if (columns && count) total += rows(columns, count);
    }
    return total;
}

// What the chunks of PNG data say before any is decoded: the header's
// size, and whether the image data present could hold the declared rows
// (even at deflate's largest ratio). None when there is no header; libpng
// then says what is wrong.
std::optional<ImageCodecError> check_png_chunks(DataReader& data) {
    uint64_t pos = 8, image_data = 0;
    std::optional<std::pair<uint32_t, uint32_t>> size;
    uint64_t bits_per_pixel = 0;
    bool interlaced = false;
    uint8_t head[8 + 13];
    while (pos + 8 <= data.size()) {
        if (!data.spend(kPngChunkWork)) break;
        data.seek(pos);
        if (data.read(head, 8) < 8) break;
        const uint64_t length = be32(head);
        const uint64_t present = std::min<uint64_t>(length, data.size() - (pos + 8));
        if (std::memcmp(head + 4, "IHDR", 4) == 0 && !size && present >= 13) {
            if (data.read(head + 8, 13) < 13) break;
            size = std::pair(be32(head + 8), be32(head + 12));
            const uint8_t depth = head[16], colour = head[17];
            const unsigned samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            bits_per_pixel = uint64_t(depth) * samples;
            interlaced = head[20] != 0;
        } else if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            image_data += present;
        } else if (std::memcmp(head + 4, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + length;
    }
    data.seek(0);
    if (!size) return std::nullopt;
    const auto [w, h] = *size;
    if (auto e = check_size(w, h)) return e;
    const uint64_t least = (uint64_t(w) * bits_per_pixel + 7) / 8 * h;
    if (const uint64_t inflated = inflated_size(w, h, bits_per_pixel, interlaced); inflated > max_decoded_bytes) {
        return too_much_to_unpack(ImageFormat::Png, inflated);
    }
    if (image_data * kDeflateRatio < least) return too_short(ImageFormat::Png, w, h);
    return std::nullopt;
}

struct PngFailure {
    std::jmp_buf jump;
    char message[256];
};

// The data, and where the reading stands. Once every row is read, libpng
// would go on to inflate the rest of the compressed data (to check that it
// ends): the source gives none, and the decoding is over.
struct PngSource {
    DataReader* data;
    uint32_t height;
    bool interlaced;
    bool rows_read;
};

// Pixels of a row read but not yet handed on when libpng stopped: `count`
// at columns x0, x0 + step, … of row y, in the row buffer.
struct PngPending {
    uint32_t y, x0, step, count;
};

// libpng's errors jump back to the setjmp of the step that called libpng,
// with its message kept; its warnings are dropped.
void png_on_error(png_structp png, png_const_charp message) {
    auto* f = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(f->message, sizeof f->message, "%s", message ? message : "");
    std::longjmp(f->jump, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_from_data(png_structp png, png_bytep out, size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng counts a row as read once it is in the caller's buffer; past
    // the last one (of the last pass) nothing more is needed.
    const bool done = s->interlaced ? png_get_current_pass_number(png) >= 7
                                    : png_get_current_row_number(png) >= s->height;
    if (s->height != 0 && done) {
        s->rows_read = true;
        png_error(png, "alle Zeilen gelesen");
    }
    if (!s->data->spend(kPngReadWork + n / kPngBytesPerUnit) || s->data->read(out, n) < n) {
        png_error(png, "die Daten enden zu früh");
    }
}

// One decoding. Destroyed by its owner whatever step failed.
struct PngReading {
    png_structp png;
    png_infop info;
    PngFailure failure;
    PngSource source;
    PngPending pending;
};

// The chunks that do not make the pixels, skipped unread.
const png_byte kSkipped[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0"
                            "tIME\0zTXt";

// The steps of a decoding. Each calls libpng under a setjmp of its own and
// gives false when libpng failed; only plain C data live in their frames,
// so leaving them by longjmp is sound.

// Reads the chunks up to the image data and sets the conversions to 8 bits
// per channel: palettes become RGB, transparency an alpha channel, grey of
// fewer bits 8 bits, 16 bits their high byte.
bool png_header_step(PngReading& r) {
    if (setjmp(r.failure.jump)) return false;
    png_set_read_fn(r.png, &r.source, png_from_data);
    png_set_sig_bytes(r.png, 0);
    png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    // Nor is the compressed data's checksum, which zlib would otherwise
    // compute over every row.
    png_set_option(r.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(r.png, r.info);
    const int colour = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    if (depth == 16) png_set_strip_16(r.png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

// The rows, pass by pass for an interlaced picture (each pass's pixels
// where they belong), into `rows`; `buffer` holds one row. libpng stopped
// after the last row is the end of the rows, with that row still pending.
bool png_rows_step(PngReading& r, PictureRows& rows, uint8_t* buffer) {
    if (setjmp(r.failure.jump)) {
        if (!r.source.rows_read) return false;
        if (r.pending.count) rows.add(r.pending.y, buffer, r.pending.x0, r.pending.step, r.pending.count);
        return true;
    }
    const uint32_t width = rows.width(), height = rows.height();
    const uint64_t row_work = uint64_t(width) * png_get_channels(r.png, r.info) / kPngBytesPerUnit + kPngReadWork;
    r.source.height = height;
    r.source.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    if (!r.source.interlaced) {
        for (uint32_t y = 0; y < height; ++y) {
            if (!r.source.data->spend(row_work)) return false;
            if (rows.shrink() == 1) {
                r.pending = {y, 0, 1, 0};
                png_read_row(r.png, rows.row(y), nullptr);
            } else {
                r.pending = {y, 0, 1, width};
                png_read_row(r.png, buffer, nullptr);
                rows.add_row(y, buffer);
            }
        }
        return true;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t columns = PNG_PASS_COLS(width, pass), count = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || count == 0) continue;  // libpng skips an empty pass
        for (uint32_t i = 0; i < count; ++i) {
            if (!r.source.data->spend(row_work)) return false;
            r.pending = {PNG_ROW_FROM_PASS_ROW(i, pass), static_cast<uint32_t>(PNG_PASS_START_COL(pass)),
                         static_cast<uint32_t>(PNG_PASS_COL_OFFSET(pass)), columns};
            png_read_row(r.png, buffer, nullptr);
            rows.add(r.pending.y, buffer, r.pending.x0, r.pending.step, r.pending.count);
        }
    }
    return true;
}

}  // namespace

ImageResult<DecodedPicture> decode_png(DataReader& data, const SizeFor* target) {
    if (!has_signature(signature_bytes(data), ImageFormat::Png)) return wrong_signature(ImageFormat::Png);
    if (auto e = check_png_chunks(data)) return *e;
    PngReading r{};
    r.source = {&data, 0, false, false};
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.failure, png_on_error, png_on_warning);
    if (!r.png) return unreadable(ImageFormat::Png, "libpng ließ sich nicht starten");
    const std::unique_ptr<PngReading, void (*)(PngReading*)> destroy(
        &r, [](PngReading* p) { png_destroy_read_struct(&p->png, p->info ? &p->info : nullptr, nullptr); });
    r.info = png_create_info_struct(r.png);
    if (!r.info) return unreadable(ImageFormat::Png, "libpng ließ sich nicht starten");
    if (!png_header_step(r)) return unreadable(ImageFormat::Png, r.failure.message);
    const uint32_t width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    if (auto e = check_size(width, height)) return *e;
    const unsigned channels = png_get_channels(r.png, r.info);
    if (channels < 1 || channels > 4 || png_get_rowbytes(r.png, r.info) != size_t(width) * channels) {
        return unreadable(ImageFormat::Png, "unerwartetes Pixelformat");
    }
    const PixelLayout layout = channels == 1   ? PixelLayout::L8
                               : channels == 2 ? PixelLayout::La8
                               : channels == 3 ? PixelLayout::Rgb8
                                               : PixelLayout::Rgba8;
    PictureRows rows(width, height, layout, shrink_for(width, height, target));
    std::vector<uint8_t> buffer(size_t(width) * channels);
    if (!png_rows_step(r, rows, buffer.data())) return unreadable(ImageFormat::Png, r.failure.message);
    return std::move(rows).finish();
}

}  // namespace sorvalix::images::detail
