// Reading pictures (PNG and BMP through stb_image, JPEG through
// libjpeg-turbo, TIFF through libtiff) from memory and writing JPEG
// (libjpeg-turbo) and BMP (our own writer). The files themselves are read by
// the library's user.
//
// Every picture's size is checked before its pixels are allocated.
#include "sorvalix/images.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <stb_image.h>
#include <tiffio.h>

namespace sorvalix::images {

namespace {

using Kind = ImageCodecError::Kind;

ImageCodecError codec_error(Kind kind, std::string message) { return ImageCodecError{kind, std::move(message)}; }

const char* format_name(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Tiff: return "TIFF";
    }
    return "?";
}

std::optional<ImageCodecError> check_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) {
        return codec_error(Kind::Decoding, "das Bild hat keine Pixel");
    }
    if (width * height > max_image_pixels) {
        return codec_error(Kind::Limits, fmt::format("das Bild hat {} × {} Pixel – mehr als 50 Millionen "
                                                     "Pixel werden nicht gelesen",
                                                     width, height));
    }
    return std::nullopt;
}

// Whether the first bytes are those of the format.
bool has_signature(std::span<const uint8_t> head, ImageFormat format) {
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
    };
    switch (format) {
        case ImageFormat::Png: return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
        case ImageFormat::Jpeg: return starts({0xFF, 0xD8, 0xFF});
        case ImageFormat::Bmp: return starts({'B', 'M'});
        case ImageFormat::Tiff:
            return starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A}) ||
                   starts({'I', 'I', 0x2B, 0x00}) || starts({'M', 'M', 0x00, 0x2B});
    }
    return false;
}

ImageCodecError wrong_signature(ImageFormat format) {
    return codec_error(Kind::Decoding, fmt::format("die Daten sind kein {}-Bild", format_name(format)));
}

Image from_stb(stbi_uc* data, int w, int h, int comp) {
    Image img;
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.layout = comp == 1 ? PixelLayout::L8 : comp == 2 ? PixelLayout::La8 : comp == 3 ? PixelLayout::Rgb8
                                                                                        : PixelLayout::Rgba8;
    img.pixels.assign(data, data + size_t(w) * size_t(h) * size_t(comp));
    stbi_image_free(data);
    return img;
}

ImageCodecError stb_failure(ImageFormat format) {
    const char* why = stbi_failure_reason();
    return codec_error(Kind::Decoding, fmt::format("die {}-Daten lassen sich nicht lesen ({})", format_name(format),
                                                   why ? why : "unbekannter Fehler"));
}

ImageResult<Image> stb_decode_memory(std::span<const uint8_t> data, ImageFormat format) {
    if (!has_signature(data, format)) return wrong_signature(format);
    if (data.size() > size_t(INT32_MAX)) return codec_error(Kind::Limits, "die Bilddatei ist zu groß");
    const auto* p = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(p, len, &w, &h, &comp)) return stb_failure(format);
    if (auto e = check_size(uint64_t(w), uint64_t(h))) return *e;
    stbi_uc* px = stbi_load_from_memory(p, len, &w, &h, &comp, 0);
    if (!px) return stb_failure(format);
    return from_stb(px, w, h, comp);
}

// libjpeg's errors do not end the process (its own handler calls exit()):
// they jump back to the setjmp of the step that called libjpeg, with
// libjpeg's message kept. Its warnings are dropped, and a damaged picture
// decodes as far as libjpeg can read it.
struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr cinfo) {
    auto* f = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    std::longjmp(f->jump, 1);
}

void jpeg_on_message(j_common_ptr) {}

void watch_errors(JpegFailure& failure) {
    failure.mgr.error_exit = jpeg_on_error;
    failure.mgr.output_message = jpeg_on_message;
    failure.message[0] = '\0';
}

// One JPEG decoding. Value-initialised, so that destroying it is sound
// whatever step failed.
struct JpegReading {
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
};

// The steps of a decoding. Each calls libjpeg under a setjmp of its own and
// gives false when libjpeg failed; only plain C data live in their frames,
// so leaving them by longjmp is sound.
bool jpeg_header_step(JpegReading& r, const uint8_t* data, size_t size) {
    r.cinfo.err = jpeg_std_error(&r.failure.mgr);
    watch_errors(r.failure);
    if (setjmp(r.failure.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r.cinfo, TRUE);
    return true;
}

// Grey stays grey; four channels (CMYK, YCCK) come as CMYK and are turned
// into RGB by the rows step; everything else comes as RGB.
bool jpeg_start_step(JpegReading& r, uint32_t shrink) {
    if (setjmp(r.failure.jump)) return false;
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = shrink;
    switch (r.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: r.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: r.cinfo.out_color_space = JCS_CMYK; break;
        default: r.cinfo.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&r.cinfo);
    return true;
}

// x × y / 255, rounded as stb_image rounds it.
uint8_t times_over_255(uint8_t x, uint8_t y) {
    const unsigned t = unsigned(x) * y + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// The rows into `pixels` (`stride` bytes apart). With `cmyk_row` (room for
// one row of four channels) the rows are CMYK as Adobe writes it (every ink
// inverted) and are turned into RGB: each colour times the black, as
// stb_image turned them.
bool jpeg_rows_step(JpegReading& r, uint8_t* pixels, size_t stride, uint8_t* cmyk_row) {
    if (setjmp(r.failure.jump)) return false;
    jpeg_decompress_struct& c = r.cinfo;
    while (c.output_scanline < c.output_height) {
        uint8_t* dst = pixels + size_t(c.output_scanline) * stride;
        if (!cmyk_row) {
            // As many rows at once as libjpeg makes at once.
            JSAMPROW rows[16];
            const JDIMENSION n = std::clamp<JDIMENSION>(JDIMENSION(c.rec_outbuf_height), 1, 16);
            const JDIMENSION count = std::min(n, c.output_height - c.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = dst + i * stride;
            if (jpeg_read_scanlines(&c, rows, count) == 0) return false;
            continue;
        }
        JSAMPROW row = cmyk_row;
        if (jpeg_read_scanlines(&c, &row, 1) == 0) return false;
        const uint8_t* s = cmyk_row;
        for (JDIMENSION x = 0; x < c.output_width; ++x, s += 4, dst += 3) {
            dst[0] = times_over_255(s[0], s[3]);
            dst[1] = times_over_255(s[1], s[3]);
            dst[2] = times_over_255(s[2], s[3]);
        }
    }
    return true;
}

// The shrink of decode_shrink_for: 8, 4, 2, or 1 for none.
uint32_t jpeg_shrink(uint32_t width, uint32_t height, std::pair<uint32_t, uint32_t> target) {
    for (uint32_t s : {8u, 4u, 2u}) {
        const uint64_t w = (uint64_t(width) + s - 1) / s, h = (uint64_t(height) + s - 1) / s;
        if (w >= 3 * uint64_t(target.first) && h >= 3 * uint64_t(target.second)) return s;
    }
    return 1;
}

ImageCodecError jpeg_failure(const JpegReading& r) {
    // A picture too large to read is refused as such, also when its data
    // fail further on.
    if (r.cinfo.image_width != 0 && r.cinfo.image_height != 0) {
        if (auto e = check_size(r.cinfo.image_width, r.cinfo.image_height); e && e->kind == Kind::Limits) return *e;
    }
    return codec_error(Kind::Decoding, fmt::format("die JPEG-Daten lassen sich nicht lesen ({})",
                                                   r.failure.message[0] ? r.failure.message : "unbekannter Fehler"));
}

// Decodes JPEG data, shrunk for the size `target` gives (whole without one).
ImageResult<DecodedPicture> jpeg_decode_memory(std::span<const uint8_t> data, const SizeFor* target) {
    if (!has_signature(data, ImageFormat::Jpeg)) return wrong_signature(ImageFormat::Jpeg);
    JpegReading r{};
    const std::unique_ptr<JpegReading, void (*)(JpegReading*)> destroy(
        &r, [](JpegReading* p) { jpeg_destroy_decompress(&p->cinfo); });
    if (!jpeg_header_step(r, data.data(), data.size())) return jpeg_failure(r);
    const uint32_t width = r.cinfo.image_width, height = r.cinfo.image_height;
    if (auto e = check_size(width, height)) return *e;
    const uint32_t shrink = target && *target ? jpeg_shrink(width, height, (*target)(width, height)) : 1;
    if (!jpeg_start_step(r, shrink)) return jpeg_failure(r);
    const bool cmyk = r.cinfo.out_color_space == JCS_CMYK;
    DecodedPicture out;
    out.full_width = width;
    out.full_height = height;
    out.shrink = shrink;
    out.image = Image::blank(r.cinfo.output_width, r.cinfo.output_height,
                             r.cinfo.out_color_space == JCS_GRAYSCALE ? PixelLayout::L8 : PixelLayout::Rgb8);
    std::vector<uint8_t> cmyk_row(cmyk ? size_t(r.cinfo.output_width) * 4 : 0);
    if (!jpeg_rows_step(r, out.image.pixels.data(), size_t(out.image.width) * out.image.channels(),
                        cmyk ? cmyk_row.data() : nullptr)) {
        return jpeg_failure(r);
    }
    return out;
}

// libtiff's messages of one reading, kept for the error text.
struct TiffMessages {
    std::string last_error;
};

int tiff_error_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->last_error = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    return 1;  // handled: nothing goes to standard error
}

int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
    TIFFOpenOptions* opts;
    explicit TiffOptions(TiffMessages& messages) : opts(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    }
    ~TiffOptions() { TIFFOpenOptionsFree(opts); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
};

ImageCodecError tiff_failure(const TiffMessages& m) {
    return codec_error(Kind::Decoding, fmt::format("die TIFF-Daten lassen sich nicht lesen ({})",
                                                   m.last_error.empty() ? "unbekannter Fehler" : m.last_error));
}

// Reads the first picture of an opened TIFF and closes it.
ImageResult<Image> read_tiff(TIFF* tif, const TiffMessages& messages) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
        return tiff_failure(messages);
    }
    if (auto e = check_size(w, h)) return *e;
    uint16_t extra = 0;
    uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    std::vector<uint32_t> raster(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        return tiff_failure(messages);
    }
    const bool alpha = extra > 0;
    Image img = Image::blank(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    uint8_t* d = img.pixels.data();
    for (uint32_t p : raster) {
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        if (alpha) {
            // libtiff hands colours with the alpha multiplied in; our
            // pictures keep them apart.
            const uint32_t a = TIFFGetA(p);
            if (a > 0 && a < 255) {
                r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
            }
            d[3] = static_cast<uint8_t>(a);
        }
        d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(b);
        d += alpha ? 4 : 3;
    }
    return img;
}

// TIFF data in memory, read through libtiff's client interface.
struct MemoryFile {
    std::span<const uint8_t> data;
    toff_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<MemoryFile*>(h);
    if (m->pos >= m->data.size() || size <= 0) return 0;
    const size_t n = std::min<size_t>(size_t(size), m->data.size() - size_t(m->pos));
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return tmsize_t(n);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryFile*>(h);
    switch (whence) {
        case SEEK_SET: m->pos = off; break;
        case SEEK_CUR: m->pos += off; break;
        case SEEK_END: m->pos = m->data.size() + off; break;
        default: return toff_t(-1);
    }
    return m->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

ImageResult<Image> tiff_decode_memory(std::span<const uint8_t> data) {
    if (!has_signature(data, ImageFormat::Tiff)) return wrong_signature(ImageFormat::Tiff);
    TiffMessages messages;
    TiffOptions options(messages);
    MemoryFile file{data, 0};
    TIFF* tif = TIFFClientOpenExt("Bilddaten", "rm", &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                  mem_map, mem_unmap, options.opts);
    if (!tif) return tiff_failure(messages);
    return read_tiff(tif, messages);
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return std::nullopt;
    const std::string_view e = std::string_view(ext).substr(1);
    if (ascii_equal_ignore_case(e, "png")) return ImageFormat::Png;
    if (ascii_equal_ignore_case(e, "jpg") || ascii_equal_ignore_case(e, "jpeg")) return ImageFormat::Jpeg;
    if (ascii_equal_ignore_case(e, "bmp")) return ImageFormat::Bmp;
    if (ascii_equal_ignore_case(e, "tif") || ascii_equal_ignore_case(e, "tiff")) return ImageFormat::Tiff;
    return std::nullopt;
}

ImageResult<Image> decode_image(std::span<const uint8_t> data, ImageFormat format) {
    switch (format) {
        case ImageFormat::Tiff: return tiff_decode_memory(data);
        case ImageFormat::Jpeg: {
            auto decoded = jpeg_decode_memory(data, nullptr);
            if (!decoded) return std::move(decoded).error();
            return std::move(decoded->image);
        }
        case ImageFormat::Png:
        case ImageFormat::Bmp: break;
    }
    return stb_decode_memory(data, format);
}

uint32_t decode_shrink_for(ImageFormat format, uint32_t width, uint32_t height,
                           std::pair<uint32_t, uint32_t> target) {
    return format == ImageFormat::Jpeg ? jpeg_shrink(width, height, target) : 1;
}

ImageResult<DecodedPicture> decode_image_for(std::span<const uint8_t> data, ImageFormat format,
                                             const SizeFor& target) {
    if (format == ImageFormat::Jpeg) return jpeg_decode_memory(data, &target);
    auto image = decode_image(data, format);
    if (!image) return std::move(image).error();
    DecodedPicture out;
    out.full_width = image->width;
    out.full_height = image->height;
    out.image = std::move(image).value();
    return out;
}

ImageResult<ImageFormat> image_format_of(const std::filesystem::path& path) {
    if (const auto format = format_from_extension(path)) return *format;
    const std::string ext = path.extension().string();
    if (ext.size() < 2) {
        return codec_error(Kind::Unsupported, "der Dateiname hat keine Endung, die ein Bildformat nennt");
    }
    return codec_error(Kind::Unsupported, fmt::format("die Endung „{}“ nennt kein Bildformat", ext));
}

// --- Writing ---------------------------------------------------------------

namespace {

// Compresses RGB rows into a buffer that libjpeg allocates (free() it). Only
// plain C data live in this frame, so leaving it by longjmp is sound.
bool jpeg_compress_rgb(const uint8_t* pixels, uint32_t width, uint32_t height, int quality,
                       unsigned char** out, unsigned long* out_size, char* message) {
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.mgr);
    watch_errors(failure);
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, failure.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

std::optional<ImageCodecError> check_encodable(const Image& rgb) {
    if (rgb.layout != PixelLayout::Rgb8) {
        return codec_error(Kind::Parameter, "der Kodierer braucht ein RGB-Bild mit 8 Bit je Kanal");
    }
    if (rgb.empty()) return codec_error(Kind::Parameter, "das Bild ist leer");
    return std::nullopt;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

ImageResult<std::vector<uint8_t>> encode_jpeg(const Image& rgb, int quality) {
    if (auto e = check_encodable(rgb)) return *e;
    if (rgb.width > JPEG_MAX_DIMENSION || rgb.height > JPEG_MAX_DIMENSION) {
        return codec_error(Kind::Limits, fmt::format("JPEG-Bilder können höchstens {} Pixel breit und hoch sein",
                                                     JPEG_MAX_DIMENSION));
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok =
        jpeg_compress_rgb(rgb.pixels.data(), rgb.width, rgb.height, std::clamp(quality, 1, 100), &buffer, &size,
                          message);
    std::unique_ptr<unsigned char, void (*)(void*)> owned(buffer, std::free);
    if (!ok) return codec_error(Kind::Encoding, fmt::format("JPEG-Kodierung fehlgeschlagen ({})", message));
    return std::vector<uint8_t>(buffer, buffer + size);
}

ImageResult<std::vector<uint8_t>> encode_bmp(const Image& rgb) {
    if (auto e = check_encodable(rgb)) return *e;
    // 24 bits per pixel, rows from bottom to top, each padded to 4 bytes.
    const uint64_t row = (uint64_t(rgb.width) * 3 + 3) / 4 * 4;
    const uint64_t data = row * rgb.height;
    const uint64_t total = 54 + data;
    if (total > 0x7FFFFFFF || rgb.width > 0x7FFFFFFF || rgb.height > 0x7FFFFFFF) {
        return codec_error(Kind::Limits, "das Bild ist zu groß für eine BMP-Datei");
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(total));
    out.push_back('B');
    out.push_back('M');
    put32(out, uint32_t(total));
    put32(out, 0);   // reserved
    put32(out, 54);  // offset of the pixels
    put32(out, 40);  // BITMAPINFOHEADER
    put32(out, rgb.width);
    put32(out, rgb.height);
    put16(out, 1);   // planes
    put16(out, 24);  // bits per pixel
    put32(out, 0);   // no compression
    put32(out, uint32_t(data));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    const size_t pad = size_t(row - uint64_t(rgb.width) * 3);
    for (uint32_t y = rgb.height; y-- > 0;) {
        const uint8_t* p = rgb.pixel(0, y);
        for (uint32_t x = 0; x < rgb.width; ++x, p += 3) {
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.insert(out.end(), pad, 0);
    }
    return out;
}

}  // namespace sorvalix::images
