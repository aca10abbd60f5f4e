/*
 * Turns PNG, JPEG, BMP and TIFF data into 8-bit RGBA images with straight alpha, and scales such
 * images with a Lanczos filter. A file is read whole into memory, its leading bytes choose the
 * decoder, and a failure comes back as a message text. The libpng and libjpeg parts leave errors
 * by longjmp, so each has an inner function that is jumped back into and an outer one that owns
 * the buffers. libtiff works through callbacks over the bytes in memory instead. Resizing needs no
 * decoder: it computes the weights of each axis once, then filters the rows and after them the
 * columns.
 */
#include "render/picture.hpp"
#include "render/numeric.hpp"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <jpeglib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace vestrel::render {
namespace {

// Pictures with more pixels are refused before their pixels are allocated: a
// small file may claim a size that would take gigabytes.
constexpr uint64_t kMaxPicturePixels = 50'000'000;

// The product cannot overflow for 32-bit sides, because both are widened to 64 bits first. The
// limit itself is allowed: 10000 x 5000 passes, 10000 x 5001 does not.
bool too_large(uint64_t w, uint64_t h) { return w * h > kMaxPicturePixels; }

std::string too_large_text(uint64_t w, uint64_t h) {
    return "picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// ------------------------------------------------------------------ PNG

struct PngSource {
    std::span<const unsigned char> bytes;
    size_t pos = 0;
    // Kept here rather than in decode_png_into, so that a jump out of png_read_image does not leak
    // the row table.
    std::vector<png_bytep> rows;
    char message[256] = {};
};

// libpng requires that its error function does not return. The text is copied, cut to the buffer
// if need be, before the jump to the setjmp in decode_png_into.
void png_fail(png_structp png, png_const_charp msg) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; only errors end it.
void png_quiet(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // `pos` never passes the size, so the subtraction cannot wrap. A short read has to be an error
    // because libpng expects exactly n bytes; png_error does not return.
    if (n > src->bytes.size() - src->pos) png_error(png, "Read Error: file truncated");
    std::memcpy(out, src->bytes.data() + src->pos, n);
    src->pos += n;
}

// Decodes into `out`; on failure the decoder's message is left in
// src->message. Everything that owns memory lives outside this frame, so the
// jump back from an error skips no destructor. The pixels are taken as
// stored: palettes, low bit depths and transparency chunks are expanded,
// 16-bit samples scaled to 8 bits, grey repeated, a missing alpha made
// opaque; no gamma conversion.
bool decode_png_into(PngSource* src, RgbaImage* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, png_fail, png_quiet);
    if (!png) {
        std::snprintf(src->message, sizeof src->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // One cleanup branch serves two cases: info could not be created, or a later libpng call
    // jumped back here. Every call below that can raise an error relies on this jump target being
    // set.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        // png_fail has not run if the message is still empty, which leaves the failed creation of
        // `info` as the cause.
        if (src->message[0] == 0) std::snprintf(src->message, sizeof src->message, "out of memory");
        return false;
    }
    png_set_read_fn(png, src, png_read_bytes);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transformations requested above to `info`, so that the row size checked below is
    // that of the output and not of the file. Further transformations must be requested before
    // this call.
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // The rows are laid out w * 4 bytes apart, so any other row size would make libpng write
    // across row borders or past the buffer.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected pixel layout");
    if (too_large(w, h)) {
        // The temporary string is destroyed at the end of this statement, before the jump, which
        // would otherwise skip its destructor.
        std::snprintf(src->message, sizeof src->message, "%s", too_large_text(w, h).c_str());
        png_longjmp(png, 1);
    }
    // Carries the failure out of the handler: jumping from inside the catch block would skip the
    // end of the exception's handling.
    bool allocated = true;
    try {
        out->pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        src->rows.resize(h);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_error(png, "picture too large for memory");
    out->width = w;
    out->height = h;
    // The pointers are taken only after the pixel buffer has its final size; resizing it later
    // would leave them dangling.
    for (png_uint_32 y = 0; y < h; ++y) src->rows[y] = out->pixels.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, src->rows.data());
    // Reads the chunks after the pixels, so an error there also fails a picture whose rows are
    // already complete.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Result<RgbaImage> decode_png(std::span<const unsigned char> bytes) {
    PngSource src{bytes, 0, {}, {}};
    RgbaImage out;
    if (!decode_png_into(&src, &out)) return fail(std::string(src.message));
    return out;
}

// ------------------------------------------------------------------ JPEG

struct JpegError {
    // Must stay the first member: libjpeg knows only this part, and jpeg_fail casts its address
    // back to the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. It must not return, so it
// formats the message and jumps to decode_jpeg_into.
void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Swallows warnings and trace messages, so corrupt data that libjpeg can work around still yields
// a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Decodes into `out`; on failure the decoder's message is left in
// err->message and false is returned. No object with a destructor lives in
// this frame across the jump.
bool decode_jpeg_into(std::span<const unsigned char> bytes, RgbaImage* out, JpegError* err) {
    jpeg_decompress_struct cinfo;
    // Fills in the default handlers, so the two replacements have to follow it.
    cinfo.err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpeg_fail;
    err->mgr.emit_message = jpeg_quiet;
    // Set before the first libjpeg call that can fail, since jpeg_fail needs a valid target from
    // then on.
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // A libjpeg-turbo colour space that writes four bytes per pixel with opaque alpha. It has to
    // be set between reading the header, which picks a default, and starting the decompression.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (too_large(cinfo.output_width, cinfo.output_height)) {
        std::snprintf(err->message, sizeof err->message, "%s",
                      too_large_text(cinfo.output_width, cinfo.output_height).c_str());
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
    try {
        out->pixels.assign(stride * cinfo.output_height, 0);
    } catch (const std::bad_alloc&) {
        std::snprintf(err->message, sizeof err->message, "picture too large for memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and moves the row
    // pointer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

Result<RgbaImage> decode_jpeg(std::span<const unsigned char> bytes) {
    RgbaImage out;
    JpegError err{};
    if (!decode_jpeg_into(bytes, &out, &err)) return fail(std::string(err.message));
    return out;
}

// ------------------------------------------------------------------ TIFF

struct TiffSource {
    std::span<const unsigned char> bytes;
    // May lie beyond the end after a seek; tiff_read then delivers nothing.
    toff_t pos = 0;
    std::string error;
};

// Copies what is left when less than `size` remains, and returns 0 at or past the end. The short
// count is how libtiff learns that the data ran out.
tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
    auto* s = static_cast<TiffSource*>(h);
    if (size <= 0 || s->pos >= s->bytes.size()) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(size), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    else if (whence == SEEK_END) base = s->bytes.size();
    // toff_t is unsigned, so a negative offset arrives as a huge number and the wrapping addition
    // still moves backwards: base 100 with an offset of -20 gives 80.
    s->pos = base + off;
    return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 says that no mapping is available, so the data comes through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps only the first message of a decode, prefixed with the module if there is one. Returning 1
// marks the error as handled, which keeps libtiff from also calling its global handler.
int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = module ? std::string(module) + ": " + buf : std::string(buf);
    }
    return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<RgbaImage> decode_tiff(std::span<const unsigned char> bytes) {
    TiffSource src{bytes, 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &src);
    // The mode opens for reading with memory mapping off. `src` is handed over by address, so it
    // must outlive `tif`.
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return fail(src.error.empty() ? std::string("not a readable TIFF file") : src.error);

    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (too_large(w, h)) {
        TIFFClose(tif);
        return fail(too_large_text(w, h));
    }
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(w) * h);
    } catch (const std::bad_alloc&) {
        TIFFClose(tif);
        return fail("picture too large for memory");
    }
    // Asks for the top row first, as RgbaImage is filled here. The final 0 tells libtiff to carry
    // on past strips or tiles it cannot decode instead of stopping at the first.
    const int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return fail(src.error.empty() ? std::string("TIFF picture could not be read") : src.error);

    RgbaImage out;
    out.width = w;
    out.height = h;
    out.pixels.resize(raster.size() * 4);
    // The raster holds premultiplied colour; pictures here carry straight alpha.
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t a = TIFFGetA(raster[i]);
        const uint32_t rgb[3] = {TIFFGetR(raster[i]), TIFFGetG(raster[i]), TIFFGetB(raster[i])};
        for (int c = 0; c < 3; ++c) {
            // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (64 * 255 +
            // 64) / 128 = 128. Alpha 255 needs no change and alpha 0 would divide by zero. The cap
            // catches colours larger than their alpha, which would not fit a byte.
            const uint32_t v = (a == 255 || a == 0) ? rgb[c] : std::min<uint32_t>(255, (rgb[c] * 255 + a / 2) / a);
            out.pixels[i * 4 + c] = static_cast<uint8_t>(v);
        }
        out.pixels[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    return out;
}

// ------------------------------------------------------------------ BMP

Result<RgbaImage> decode_bmp(std::span<const unsigned char> bytes) {
    // stb_image takes the length as an int, so a longer buffer cannot be passed on.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return fail("picture file too large");
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) &&
        too_large(static_cast<uint64_t>(w), static_cast<uint64_t>(h)))
        return fail(too_large_text(static_cast<uint64_t>(w), static_cast<uint64_t>(h)));
    // The final 4 requests RGBA whatever the file stores; `channels` receives the file's own count
    // and is not used.
    unsigned char* data =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!data) return fail(std::string(stbi_failure_reason()));
    RgbaImage out;
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    out.pixels.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(data);
    return out;
}

bool starts_with(std::span<const unsigned char> b, std::initializer_list<unsigned char> magic) {
    // The size test comes first so that a short or empty input is not read past its end.
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

}  // namespace

// Only the leading bytes count, not a file name. No signature is the beginning of another, so the
// order of the tests does not matter. The TIFF ones cover both byte orders, each in the classic
// (0x2A) and the BigTIFF (0x2B) form.
Result<RgbaImage> decode_picture(std::span<const unsigned char> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return decode_png(bytes);
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return decode_jpeg(bytes);
    if (starts_with(bytes, {'B', 'M'})) return decode_bmp(bytes);
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A}) ||
        starts_with(bytes, {'I', 'I', 0x2B, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2B}))
        return decode_tiff(bytes);
    return fail("the image format could not be determined");
}

Result<RgbaImage> load_picture(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(std::generic_category().message(errno));
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.insert(bytes.end(), buf, buf + n);
        // A short read means end of file or an error; ferror below tells them apart. A file of
        // exactly 65536 bytes takes a second round that reads 0 bytes.
        if (n < sizeof buf) break;
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (failed) return fail(std::generic_category().message(err));
    return decode_picture(bytes);
}

// ------------------------------------------------------------------ Lanczos3

namespace {

// The windowed sinc, sinc(x) * sinc(x / 3), merged into one fraction. It is 1 at the centre, where
// the formula would be 0 / 0, and 0 from a distance of 3. Between 1 and 2 it is negative, about
// -0.135 at 1.5, so filtered values can leave the range 0...255.
float lanczos3(float x) {
    x = std::fabs(x);
    if (x < 1e-6f) return 1.0f;
    if (x >= 3.0f) return 0.0f;
    const float pi = std::numbers::pi_v<float>;
    const float px = pi * x;
    return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
}

// The taps of one output position: the first source index and the weights.
struct Taps {
    uint32_t first = 0;
    std::vector<float> weights;
};

// Computes the weights for one axis; `src` must not be 0, as src - 1 would wrap. When shrinking,
// the filter is widened by the ratio so that every source pixel contributes; when enlarging it
// keeps its radius of 3. From 100 to 50 pixels, position 10 has its centre at 21 and a support of
// 6, so the taps run from 15 to 27.
std::vector<Taps> make_taps(uint32_t src, uint32_t dst) {
    std::vector<Taps> all(dst);
    const float ratio = static_cast<float>(src) / static_cast<float>(dst);
    const float filter_scale = std::max(1.0f, ratio);
    const float support = 3.0f * filter_scale;
    for (uint32_t x = 0; x < dst; ++x) {
        const float centre = (static_cast<float>(x) + 0.5f) * ratio;
        const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)));
        const int64_t hi = std::min<int64_t>(src - 1, static_cast<int64_t>(std::ceil(centre + support)));
        Taps& t = all[x];
        t.first = static_cast<uint32_t>(lo);
        float sum = 0.0f;
        for (int64_t i = lo; i <= hi; ++i) {
            // Distances are measured between pixel centres, hence the half.
            const float w = lanczos3((static_cast<float>(i) + 0.5f - centre) / filter_scale);
            t.weights.push_back(w);
            sum += w;
        }
        // Makes the weights add up to 1, so an even area keeps its value, also at the borders
        // where part of the filter is cut off.
        if (sum != 0.0f) {
            for (float& w : t.weights) w /= sum;
        }
    }
    return all;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& src, uint32_t width, uint32_t height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    // An empty target gives no pixels; an empty source gives a fully transparent picture of the
    // requested size. The return also keeps zero sizes away from make_taps.
    if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;

    // One pixel's four channels side by side, so that a tap is one
    // multiply-add of four floats.
    typedef float Px4 __attribute__((vector_size(16)));

    // Horizontal pass into floats (src.height rows of `width`), then vertical.
    const auto htaps = make_taps(src.width, width);
    const auto vtaps = make_taps(src.height, height);
    // Holds the target width but still the source height. The values stay unrounded floats, so
    // rounding and clipping happen just once, at the very end.
    std::vector<Px4> mid(static_cast<size_t>(width) * src.height);
    std::vector<Px4> row(src.width);
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.pixels.data() + static_cast<size_t>(y) * src.width * 4;
        for (uint32_t x = 0; x < src.width; ++x, in += 4) {
            row[x] = Px4{static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]),
                         static_cast<float>(in[3])};
        }
        Px4* dst = mid.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const Taps& t = htaps[x];
            const Px4* p = row.data() + t.first;
            Px4 acc = {0, 0, 0, 0};
            // make_taps limits the taps to the source, so p[k] stays inside the row.
            for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * p[k];
            dst[x] = acc;
        }
    }
    std::vector<Px4> acc(width);
    for (uint32_t y = 0; y < height; ++y) {
        const Taps& t = vtaps[y];
        std::fill(acc.begin(), acc.end(), Px4{0, 0, 0, 0});
        // Adds up whole weighted rows instead of walking down each column, which reads `mid` in
        // memory order.
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const Px4* p = mid.data() + (static_cast<size_t>(t.first) + k) * width;
            for (uint32_t x = 0; x < width; ++x) acc[x] += w * p[x];
        }
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            // to_channel rounds and limits the over- and undershoot that the negative weights
            // cause at sharp edges.
            for (int c = 0; c < 4; ++c) dst[x * 4 + c] = to_channel(acc[x][c]);
        }
    }
    return out;
}

}  // namespace vestrel::render
