/*
 * Writes generated pictures to the temporary directory and reads them back with load_picture, or
 * alters their bytes in memory and hands them to decode_picture, then compares pixels or error
 * texts. The resize tests work on RgbaImage values alone, without files. All index arithmetic
 * relies on one layout: four bytes per pixel in the order red, green, blue, alpha, rows from the
 * top without padding, so channel c of (x, y) is at (y * width + x) * 4 + c.
 */
#include "render/picture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vestrel::render {
namespace {

// Red rises from 0 to 255 across the width and green down the height, so swapped axes or channels
// show up. With w = 37, column 18 has red 18 * 255 / 36 = 127. The max keeps a side of one pixel
// from dividing by zero.
RgbaImage gradient(uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            img.pixels.insert(img.pixels.end(),
                              {static_cast<uint8_t>(x * 255 / std::max(1u, w - 1)),
                               static_cast<uint8_t>(y * 255 / std::max(1u, h - 1)), 128, 255});
        }
    }
    return img;
}

TEST(LoadPicture, LosslessFormatsGiveThePixelsBack) {
    RgbaImage img = gradient(37, 21);
    img.pixels[3] = 0;     // a transparent corner
    img.pixels[7] = 100;   // and a half-transparent pixel
    const auto png = test::temp_dir() / "g.png";
    test::write_png(png, img);
    auto from_png = load_picture(png);
    ASSERT_TRUE(from_png.ok()) << fmt::format("{:#}", from_png.error());
    EXPECT_EQ(*from_png, img);

    // TIFF hands out premultiplied colour: opaque pixels come back exactly,
    // translucent ones within rounding, alpha always.
    const auto tif = test::temp_dir() / "g.tif";
    test::write_tiff(tif, img);
    auto from_tiff = load_picture(tif);
    ASSERT_TRUE(from_tiff.ok()) << fmt::format("{:#}", from_tiff.error());
    ASSERT_EQ(from_tiff->width, img.width);
    ASSERT_EQ(from_tiff->height, img.height);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        const uint8_t a = img.pixels[i + 3];
        EXPECT_EQ(from_tiff->pixels[i + 3], a) << i;
        // Premultiplying by alpha 0 turns every colour into 0, so the original colour cannot be
        // recovered or compared.
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) {
            // At alpha 100 one premultiplied step is worth 255 / 100 = 2.55 of the original
            // colour; rounding to the nearest step shifts it by up to about 1.3, and converting
            // back rounds once more.
            EXPECT_NEAR(from_tiff->pixels[i + c], img.pixels[i + c], a == 255 ? 0 : 2) << i;
        }
    }

    // BMP keeps the colours; it has no alpha channel.
    const auto bmp = test::temp_dir() / "g.bmp";
    test::write_bmp(bmp, img);
    auto loaded = load_picture(bmp);
    ASSERT_TRUE(loaded.ok()) << fmt::format("{:#}", loaded.error());
    RgbaImage opaque = img;
    for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    EXPECT_EQ(*loaded, opaque);
}

TEST(LoadPicture, GreyAndPalettePngsBecomeRgba) {
    const auto grey = test::temp_dir() / "grey.png";
    test::write_png_gray(grey, 2, 1, {10, 250});
    auto g = load_picture(grey);
    ASSERT_TRUE(g.ok()) << fmt::format("{:#}", g.error());
    EXPECT_EQ(g->pixels, (std::vector<uint8_t>{10, 10, 10, 255, 250, 250, 250, 255}));

    const auto palette = test::temp_dir() / "palette.png";
    // Two RGBA entries, then one index per pixel. Entry 1 is blue with alpha 0, and its colour
    // must survive although it is invisible.
    test::write_png_palette(palette, 3, 1, {255, 0, 0, 255, 0, 0, 255, 0}, {0, 1, 0});
    auto p = load_picture(palette);
    ASSERT_TRUE(p.ok()) << fmt::format("{:#}", p.error());
    EXPECT_EQ(p->pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255}));
}

TEST(LoadPicture, JpegIsCloseToTheOriginal) {
    const RgbaImage img = test::solid_rgba(16, 8, 200, 40, 90, 255);
    const auto path = test::temp_dir() / "s.jpg";
    test::write_jpeg(path, img, 95);
    auto loaded = load_picture(path);
    ASSERT_TRUE(loaded.ok()) << fmt::format("{:#}", loaded.error());
    ASSERT_EQ(loaded->width, 16u);
    ASSERT_EQ(loaded->height, 8u);
    for (size_t i = 0; i < loaded->pixels.size(); ++i) {
        // Alpha is compared too, so it must come back opaque although JPEG stores none.
        EXPECT_NEAR(loaded->pixels[i], img.pixels[i], 3) << i;
    }
}

TEST(LoadPicture, FailuresCarryTheReason) {
    const auto missing = load_picture(test::temp_dir() / "fehlt.png");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(fmt::format("{:#}", missing.error()), "No such file or directory");

    const auto text = test::temp_dir() / "text.png";
    // The name ends in .png, but the format is sought in the bytes, and these match none.
    test::write_bytes(text, {'h', 'a', 'l', 'l', 'o'});
    const auto unknown = load_picture(text);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(fmt::format("{:#}", unknown.error()), "the image format could not be determined");

    // Truncated files of every format fail with the decoder's text.
    const RgbaImage img = gradient(40, 40);
    const auto png = test::temp_dir() / "t.png";
    const auto jpg = test::temp_dir() / "t.jpg";
    const auto bmp = test::temp_dir() / "t.bmp";
    const auto tif = test::temp_dir() / "t.tif";
    test::write_png(png, img);
    test::write_jpeg(jpg, img, 90);
    test::write_bmp(bmp, img);
    test::write_tiff(tif, img);
    for (const auto& path : {png, jpg, bmp, tif}) {
        auto bytes = test::read_bytes(path);
        // Twelve bytes keep the signature but end before the dimensions, which start at 16 in PNG
        // and at 18 in BMP.
        bytes.resize(12);
        EXPECT_FALSE(decode_picture(bytes).ok()) << path;
    }
    EXPECT_FALSE(load_picture(test::temp_dir()).ok());  // a folder
}

// CRC-32 as PNG chunks use it, bit by bit: the register starts with all ones and is inverted at
// the end. 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
// is mixed in without a branch.
uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A small file may claim a huge size: it is refused before any pixels are
// allocated.
TEST(LoadPicture, HugeClaimedSizesAreRefused) {
    const RgbaImage img = test::solid_rgba(4, 4, 1, 2, 3, 255);
    const auto png = test::temp_dir() / "huge.png";
    test::write_png(png, img);
    auto bytes = test::read_bytes(png);
    // IHDR data starts at 16: width and height, big-endian; its CRC follows the 13 data bytes.
    for (size_t at : {16u, 20u}) {
        bytes[at] = 0x00;
        bytes[at + 1] = 0x01;
        bytes[at + 2] = 0x00;
        bytes[at + 3] = 0x00;  // 65536
    }
    // The checksum covers the four bytes of the chunk type at 12 and the 13 data bytes, and is
    // stored big-endian at 29. Left stale, it could get the header refused as damaged before its
    // size is judged.
    const uint32_t crc = crc32(bytes.data() + 12, 17);
    for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    auto decoded = decode_picture(bytes);
    ASSERT_FALSE(decoded.ok());
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the limit must be checked in wider
    // arithmetic.
    EXPECT_EQ(fmt::format("{:#}", decoded.error()), "picture too large: 65536 x 65536 pixels");

    const auto bmp = test::temp_dir() / "huge.bmp";
    test::write_bmp(bmp, img);
    auto bmp_bytes = test::read_bytes(bmp);
    // BMP stores its sizes little-endian, so the third byte counts 65536s.
    bmp_bytes[18 + 2] = 0x01;  // width 4 + 65536
    bmp_bytes[22 + 2] = 0x01;
    auto bmp_decoded = decode_picture(bmp_bytes);
    ASSERT_FALSE(bmp_decoded.ok());
    EXPECT_EQ(fmt::format("{:#}", bmp_decoded.error()), "picture too large: 65540 x 65540 pixels");
}

TEST(ResizeLanczos3, SameSizeIsTheIdentity) {
    // The fixed seed gives the same bytes on every run. Alpha is random as well, so colours must
    // survive even where alpha is low.
    std::mt19937 rng(7);
    RgbaImage img;
    img.width = 23;
    img.height = 17;
    for (size_t i = 0; i < 23 * 17 * 4; ++i) img.pixels.push_back(static_cast<uint8_t>(rng()));
    EXPECT_EQ(resize_lanczos3(img, 23, 17), img);
}

// Holds only if the weights of each target pixel sum to one, also at the borders where the filter
// window is cut off.
TEST(ResizeLanczos3, ConstantColourStaysConstant) {
    const RgbaImage img = test::solid_rgba(1000, 500, 215, 0, 21, 255);
    for (auto [w, h] : {std::pair{124u, 62u}, {65u, 65u}, {1u, 1u}}) {
        const RgbaImage out = resize_lanczos3(img, w, h);
        EXPECT_EQ(out, test::solid_rgba(w, h, 215, 0, 21, 255)) << w << "x" << h;
    }
    // Premultiplying in eight bits would lose these colours: 3 * 4 / 255 is about 0.05 and rounds
    // to 0.
    const RgbaImage small = test::solid_rgba(10, 10, 1, 2, 3, 4);
    EXPECT_EQ(resize_lanczos3(small, 65, 65), test::solid_rgba(65, 65, 1, 2, 3, 4));
}

TEST(ResizeLanczos3, KeepsEdgesSharpAndOvershootsOnlyInRange) {
    // Left half black, right half white, shrunk by 4: far from the edge the
    // colours stay, at the edge they pass through grey.
    RgbaImage img = test::solid_rgba(64, 8, 0, 0, 0, 255);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 32; x < 64; ++x)
            for (int c = 0; c < 3; ++c) img.pixels[(y * 64 + x) * 4 + c] = 255;
    // Shrinking by 4 widens the filter's reach to 3 * 4 = 12 source pixels. Target column 15 is
    // centred at 62 and reaches back to 50, all white; columns 7 and 8 straddle the edge at 32.
    const RgbaImage out = resize_lanczos3(img, 16, 2);
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[15 * 4], 255);
    EXPECT_GT(out.pixels[8 * 4], 0);
    EXPECT_LT(out.pixels[7 * 4], 255);
}

TEST(ResizeLanczos3, EmptySourceOrTarget) {
    // Without source pixels the result still has the requested size, 3 * 2 * 4 = 24 zero bytes.
    EXPECT_EQ(resize_lanczos3(RgbaImage{}, 3, 2).pixels, std::vector<uint8_t>(24, 0));
    EXPECT_TRUE(resize_lanczos3(test::solid_rgba(4, 4, 1, 1, 1, 1), 0, 5).pixels.empty());
}

}  // namespace
}  // namespace vestrel::render
