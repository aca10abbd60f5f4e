// Reading pictures from memory or a part at a time (each format in a file of
// its own: PNG through libpng, JPEG through libjpeg-turbo, TIFF through
// libtiff, BMP read here), whole or decoded for a target size, and writing
// JPEG (libjpeg-turbo) and BMP (our own writer). The files themselves are
// read by the library's user.
//
// Every picture's size is checked before its pixels are allocated, and so
// is whether its data can hold what its header declares.
#include "decoding.hpp"
#include "jpeg_errors.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sorvalix::images {

namespace {

using detail::codec_error;
using Kind = ImageCodecError::Kind;

// Folds only A to Z, by hand and without the locale, so other bytes, such as those of an umlaut,
// must match exactly. The length test comes first because the loop indexes b by the length of a.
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

// extension() keeps the dot: "scan.TIF" gives ".TIF", compared as "TIF". Fewer than two characters
// means no extension or a lone dot, as in "scan."; a name that is just ".png" counts as having no
// extension either.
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

namespace {

// Data in memory, read as any other.
class MemoryData final : public PictureData {
public:
    // Keeps a view, not a copy, so the bytes must outlive this object.
    explicit MemoryData(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        // An offset at or past the end gives 0 bytes rather than an error, and testing it first
        // keeps the subtraction below from wrapping.
        if (offset >= bytes_.size()) return size_t(0);
        const size_t n = std::min<size_t>(out.size(), bytes_.size() - size_t(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const uint8_t> bytes_;
};

// The public decoding functions all end here. One DataReader carries both budgets and any failure
// through the whole decoding, so the decoder and the check after it look at the same state.
ImageResult<DecodedPicture> decode(PictureData& data, ImageFormat format, const SizeFor* target,
                                   uint64_t work_budget, std::chrono::nanoseconds cpu_budget) {
    detail::DataReader reader(data, work_budget, cpu_budget);
    auto decoded = [&]() -> ImageResult<DecodedPicture> {
        switch (format) {
            case ImageFormat::Png: return detail::decode_png(reader, target);
            case ImageFormat::Jpeg: return detail::decode_jpeg(reader, target);
            case ImageFormat::Bmp: return detail::decode_bmp(reader, target);
            case ImageFormat::Tiff: return detail::decode_tiff(reader, target);
        }
        // Reached when format holds a value that none of the cases names.
        return codec_error(Kind::Unsupported, "unbekanntes Bildformat");
    }();
    // Whatever the decoder made of data that ended where their reading
    // failed, the failure is the answer.
    if (reader.failure()) return *reader.failure();
    return decoded;
}

}  // namespace

// Passes no target, for which shrink_for answers 1, and hands on the pixels alone; the full size
// and the shrink recorded beside them are dropped.
ImageResult<Image> decode_image(std::span<const uint8_t> data, ImageFormat format, uint64_t work_budget,
                                std::chrono::nanoseconds cpu_budget) {
    MemoryData memory(data);
    auto decoded = decode(memory, format, nullptr, work_budget, cpu_budget);
    if (!decoded) return std::move(decoded).error();
    return std::move(decoded->image);
}

// The format has no influence on the answer. For 4000 × 3000 and a target of 300 × 200 it is 4: a
// shrink of 8 leaves a width of 500, less than three times 300, while 4 leaves 1000 × 750.
uint32_t decode_shrink_for(ImageFormat, uint32_t width, uint32_t height, std::pair<uint32_t, uint32_t> target) {
    return detail::shrink_for(width, height, target);
}

// An empty target function counts as no target in shrink_for and leaves the picture whole.
ImageResult<DecodedPicture> decode_image_for(std::span<const uint8_t> data, ImageFormat format,
                                             const SizeFor& target, uint64_t work_budget,
                                             std::chrono::nanoseconds cpu_budget) {
    MemoryData memory(data);
    return decode(memory, format, &target, work_budget, cpu_budget);
}

ImageResult<DecodedPicture> decode_image_for(PictureData& data, ImageFormat format, const SizeFor& target,
                                             uint64_t work_budget, std::chrono::nanoseconds cpu_budget) {
    return decode(data, format, &target, work_budget, cpu_budget);
}

// Repeats the extension lookup only to choose the message: one for a name without an extension,
// one that quotes the extension with its dot, such as „.gif“.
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
    detail::JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.mgr);
    // Comes after jpeg_std_error, which fills in the whole error manager and would overwrite
    // handlers set earlier. Both precede jpeg_create_compress, since creating the object can
    // already report an error.
    detail::watch_errors(failure);
    // setjmp returns 0 when called and something else when a libjpeg error jumps back here. The
    // text is copied out because failure ends with this frame; message must hold JMSG_LENGTH_MAX
    // bytes.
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
    // Reads in_color_space to choose the colour space of the file, so the input fields are set
    // before it. It also sets a default quality, which is why jpeg_set_quality follows.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(width) * 3;
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, though the compressor only reads the row. Rows lie
        // without padding, width * 3 bytes apart.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered and stores the final address and size through out and
    // out_size, so it must run before the object is destroyed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Both encoders call this first, as they step through the pixels three bytes at a time.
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
// Lowest byte first whatever the byte order of the machine: 2835, or 0x0B13, becomes 13 0B 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

ImageResult<std::vector<uint8_t>> encode_jpeg(const Image& rgb, int quality) {
    if (auto e = check_encodable(rgb)) return *e;
    // Tested here so that an oversized picture is reported as a limit with its number, not as an
    // encoding failure from libjpeg.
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
    // The BMP header's width and height are signed 32-bit numbers, and read_bmp_header takes a
    // negative height to mean rows from the top.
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
    // Positive, which declares the rows as running from the bottom up; the loop below must keep
    // that order.
    put32(out, rgb.height);
    put16(out, 1);   // planes
    put16(out, 24);  // bits per pixel
    put32(out, 0);   // no compression
    put32(out, uint32_t(data));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // 0 to 3 bytes: a width of 5 has 15 bytes of pixels in a row of 16, so pad is 1.
    const size_t pad = size_t(row - uint64_t(rgb.width) * 3);
    // The test comes before the decrement takes effect in the body, so y runs from height - 1 down
    // to 0 and the unsigned counter ends the loop without an extra pass.
    for (uint32_t y = rgb.height; y-- > 0;) {
        const uint8_t* p = rgb.pixel(0, y);
        for (uint32_t x = 0; x < rgb.width; ++x, p += 3) {
            // BMP stores blue, green, red, the reverse of the RGB layout in memory.
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.insert(out.end(), pad, 0);
    }
    return out;
}

}  // namespace sorvalix::images
