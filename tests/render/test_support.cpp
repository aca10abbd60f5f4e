/*
 * Gives renderer tests their inputs and a way to measure the results. Test pictures start as RGBA
 * buffers, for instance from solid_rgba, and the writers encode them into files, which can go
 * under the per-process folder from temp_dir. Rendered RGB images are then read through pixel and
 * ink_box, or saved by save_png for viewing. The font and the folder are function-local statics,
 * created on first use and shared by later callers. A failed ASSERT in a writer records a failure
 * and returns from that writer only, so the calling test keeps running.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <jpeglib.h>

namespace vestrel::render::test {

// The font is allocated on the heap and not deleted, so the returned reference stays valid even
// while other statics are being destroyed at exit.
const LabelFont& dejavu() {
    static const LabelFont* font = [] {
        auto loaded = load_label_font(kDejaVuBold, {});
        if (!loaded) {
            ADD_FAILURE() << "DejaVu Sans Bold is missing (package fonts-dejavu-core)";
            // ADD_FAILURE only records the problem and there is no font to refer to, so the
            // process has to stop here.
            std::abort();
        }
        return new LabelFont(std::move(loaded).value());
    }();
    return *font;
}

std::filesystem::path temp_dir() {
    static const std::filesystem::path dir = [] {
        // mkdtemp replaces the six X characters in place, which is why the template is a mutable
        // string and not a path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vestrel-render-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        // The exit handler captures nothing, so it needs a static to read. Constructing that
        // static before calling atexit matters: exit work runs in reverse order, so the folder is
        // removed while the path still exists.
        static const std::filesystem::path keep = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return keep;
    }();
    return dir;
}

void save_png(const std::string& name, const RgbImage& image) {
    const char* out = std::getenv("VESTREL_TEST_OUT");
    if (!out) return;
    const auto dir = std::filesystem::path(out) / "render";
    std::filesystem::create_directories(dir);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    const auto path = dir / (name + ".png");
    // A row stride of 0 tells libpng that rows are tightly packed, here width * 3 bytes each.
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) << png.message;
}

void write_png(const std::filesystem::path& path, const Picture& image) {
    ASSERT_EQ(image.layout, sorvalix::images::PixelLayout::Rgba8);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) << png.message;
}

// The buffer must hold at least w * h bytes, one per pixel with no row padding, since its size is
// not checked against the dimensions.
void write_png_gray(const std::filesystem::path& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& grey) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, grey.data(), 0, nullptr)) << png.message;
}

void write_jpeg(const std::filesystem::path& path, const Picture& image, int quality) {
    ASSERT_EQ(image.layout, sorvalix::images::PixelLayout::Rgba8);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no error return is
    // checked below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 4;
    // This libjpeg-turbo colour space takes four-byte pixels directly and ignores the alpha byte.
    // It must be set before jpeg_set_defaults, which derives the JPEG's own colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The library advances next_scanline as it accepts rows, so the loop needs no counter of its
    // own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.pixels.data()) +
                       static_cast<size_t>(cinfo.next_scanline) * image.width * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

namespace {
// BMP fields are little-endian, so the low byte goes first: put32 of 54 appends 36 00 00 00 in
// hex.
void put16(std::vector<unsigned char>& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
}  // namespace

void write_bmp(const std::filesystem::path& path, const Picture& image) {
    ASSERT_EQ(image.layout, sorvalix::images::PixelLayout::Rgba8);
    // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes, and (15 + 3) &
    // ~3 gives 16, so one pad byte follows each row.
    const uint32_t stride = (image.width * 3 + 3) & ~3u;
    std::vector<unsigned char> b;
    b.push_back('B');
    b.push_back('M');
    // The pixels start after a 14-byte file header and a 40-byte info header, hence 54 here and in
    // the offset field below.
    put32(b, 54 + stride * image.height);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, image.width);
    put32(b, image.height);  // bottom-up rows
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, stride * image.height);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    // Testing before decrementing lets the unsigned counter reach row 0 without wrapping: a height
    // of 2 visits rows 1 and 0, and a height of 0 visits none.
    for (uint32_t y = image.height; y-- > 0;) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const unsigned char* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
            // BMP stores blue first, so the channels are swapped from RGBA and alpha is left out.
            b.push_back(p[2]);
            b.push_back(p[1]);
            b.push_back(p[0]);
        }
        for (uint32_t pad = image.width * 3; pad < stride; ++pad) b.push_back(0);
    }
    write_bytes(path, b);
}

void write_tiff(const std::filesystem::path& path, const Picture& image) {
    ASSERT_EQ(image.layout, sorvalix::images::PixelLayout::Rgba8);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Marks the fourth sample as alpha that has not been multiplied into the colours, so readers
    // take the RGB values as they are.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    for (uint32_t y = 0; y < image.height; ++y) {
        TIFFWriteScanline(tif, const_cast<unsigned char*>(image.pixels.data()) + static_cast<size_t>(y) * image.width * 4,
                          y, 0);
    }
    TIFFClose(tif);
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy bytes without skipping whitespace. A file that cannot be opened
    // gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Picture solid_rgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Picture img = Picture::blank(w, h, sorvalix::images::PixelLayout::Rgba8);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = a;
    }
    return img;
}

// Both row limits are inclusive and clamped to the image, and the result is in whole-image
// coordinates, not relative to y_from.
Ink ink_box(const RgbImage& image, uint8_t r, uint8_t g, uint8_t b, int32_t y_from, int32_t y_to) {
    // The box starts inside out, so the first differing pixel sets all four sides: one at (3, 5)
    // gives left = right = 3 and top = bottom = 5.
    Ink ink{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), -1, -1};
    for (int32_t y = std::max(0, y_from); y <= std::min<int32_t>(y_to, image.height - 1); ++y) {
        for (int32_t x = 0; x < static_cast<int32_t>(image.width); ++x) {
            const Px p = pixel(image, x, y);
            if (p == Px{r, g, b}) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    // With no differing pixel the inside-out start values would give a negative width, so the
    // default Ink is returned, whose width is -1 - 0 + 1 = 0.
    if (ink.right < 0) return Ink{};
    return ink;
}

// The coordinates are not checked and must lie inside the image. In an image 10 wide, (2, 1)
// starts at byte (1 * 10 + 2) * 3 = 36.
Px pixel(const RgbImage& image, int32_t x, int32_t y) {
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

}  // namespace vestrel::render::test
