// Resizing, turning, mirroring, layout conversion and the key-image
// conversion.
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace sorvalix::images;
using namespace vestrel::sim;

TEST(Resize, APlainColourStaysPlainAtEverySize) {
    const Image src = solid_picture(144, 144, {12, 200, 77});
    for (auto [w, h] : {std::pair{60u, 60u}, {64u, 64u}, {1u, 1u}, {300u, 17u}, {144u, 145u}}) {
        const Image out = resize_exact(src, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (size_t i = 0; i < out.pixels.size(); i += 3) {
            ASSERT_EQ(pixel_at(out, uint32_t(i / 3 % w), uint32_t(i / 3 / w)), (Rgb{12, 200, 77}));
        }
    }
}

TEST(Resize, APlainTranslucentColourStaysPlainShrunkAndEnlarged) {
    // RGBA with a translucent alpha, at the sizes key pictures take.
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {{1000, 500, 124, 62}, {1000, 500, 1, 1}, {10, 10, 65, 65}, {3, 400, 1, 65}};
    for (const Row& r : table) {
        Image src = to_rgba8(solid_picture(r.w, r.h, {215, 0, 21}));
        for (size_t i = 3; i < src.pixels.size(); i += 4) src.pixels[i] = 128;
        const Image out = resize_exact(src, r.nw, r.nh);
        Image expected = to_rgba8(solid_picture(r.nw, r.nh, {215, 0, 21}));
        for (size_t i = 3; i < expected.pixels.size(); i += 4) expected.pixels[i] = 128;
        EXPECT_EQ(out, expected) << r.w << "×" << r.h << " to " << r.nw << "×" << r.nh;
    }
}

TEST(Resize, KeepsTheLayoutAndTheSameSizeUnchanged) {
    Image grey = Image::blank(10, 10, PixelLayout::La8);
    grey.pixels[0] = 200;
    const Image out = resize_exact(grey, 5, 4);
    EXPECT_EQ(out.layout, PixelLayout::La8);
    EXPECT_EQ(out.pixels.size(), 5u * 4 * 2);
    const Image same = numbered_picture(7, 9);
    EXPECT_EQ(resize_exact(same, 7, 9), same);
    EXPECT_TRUE(resize_exact(Image{}, 60, 60).empty());
    EXPECT_TRUE(resize_exact(same, 0, 60).empty());
}

TEST(Resize, LanczosKeepsEdgesSharpAndFarPixelsUntouched) {
    // Left half black, right half white, shrunk from 144 to 60 columns.
    const Image src = quadrant_picture(144, 144, black, white, black, white);
    const Image out = resize_exact(src, 60, 60);
    for (uint32_t y = 0; y < 60; ++y) {
        EXPECT_EQ(pixel_at(out, 0, y), black);
        EXPECT_EQ(pixel_at(out, 20, y), black);
        EXPECT_EQ(pixel_at(out, 40, y), white);
        EXPECT_EQ(pixel_at(out, 59, y), white);
    }
    // Lanczos rings a little: the row's values dip below 0 (clamped) and
    // overshoot 255 (clamped) next to the edge, and the edge itself is mid grey.
    const int mid = (pixel_at(out, 29, 30)[0] + pixel_at(out, 30, 30)[0]) / 2;
    EXPECT_NEAR(mid, 128, 20);
}

TEST(Resize, EnlargingInterpolatesBetweenPixels) {
    Image src = Image::blank(2, 1, PixelLayout::L8);
    src.pixels = {0, 200};
    const Image out = resize_exact(src, 8, 1);
    EXPECT_LT(out.pixels[0], out.pixels[3]);
    EXPECT_LT(out.pixels[3], out.pixels[5]);
    EXPECT_GE(out.pixels[7], 190);
}

// Lanczos3 itself: a bright pixel on grey, enlarged three times, spreads by
// the kernel's exact values. Output pixel 3k + 1 + m has its centre m / 3 of
// a source pixel from the bright one; every output pixel's weights are the
// kernel's values at its distances to the source pixels, divided by their sum.
TEST(Resize, EnlargingFollowsTheLanczos3Kernel) {
    // L(x) = 3 sin(pi x) sin(pi x / 3) / (pi x)^2 at x = m / 3, m = 0 … 8.
    constexpr double kKernel[9] = {1.0,       0.810301, 0.380717, 0.0,     -0.145823,
                                   -0.093327, 0.0,      0.031079, 0.012661};
    const auto kernel = [&](int m) { return kKernel[std::abs(m)]; };
    // The weights of one output pixel: the kernel at m, m ± 3, m ± 6, …
    const auto weight_sum = [&](int m) {
        double sum = 0;
        for (int n = m % 3 - 9; n <= 8; n += 3) {
            if (n >= -8) sum += kernel(n);
        }
        return sum;
    };
    EXPECT_NEAR(weight_sum(1), 0.995608, 1e-6);
    EXPECT_NEAR(weight_sum(0), 1.0, 1e-9);

    constexpr uint32_t kBright = 10;  // far enough from both ends
    for (bool across : {true, false}) {
        Image src = Image::blank(across ? 20 : 1, across ? 1 : 20, PixelLayout::L8);
        std::fill(src.pixels.begin(), src.pixels.end(), 50);
        src.pixels[kBright] = 250;
        const Image out = resize_exact(src, across ? 60 : 1, across ? 1 : 60);
        ASSERT_EQ(out.pixels.size(), 60u);
        for (int m = -8; m <= 8; ++m) {
            const double expected = 50.0 + 200.0 * kernel(m) / weight_sum(((m % 3) + 3) % 3);
            EXPECT_NEAR(out.pixels[3 * kBright + 1 + m], expected, 0.6) << (across ? "across" : "down") << ", m = " << m;
        }
        // Beyond the kernel's reach the grey is untouched.
        EXPECT_EQ(out.pixels[3 * kBright + 1 - 9], 50);
        EXPECT_EQ(out.pixels[3 * kBright + 1 + 10], 50);
    }
}

// Shrinking widens the filter by the scale, so that every source pixel
// counts: stripes one pixel wide average out to an even grey at 144 → 60
// instead of turning into coarse bands.
TEST(Resize, FineStripesShrinkToAnEvenGrey) {
    for (bool columns : {true, false}) {
        Image src = Image::blank(144, 144, PixelLayout::Rgb8);
        for (uint32_t y = 0; y < 144; ++y) {
            for (uint32_t x = 0; x < 144; ++x) {
                const uint8_t v = (columns ? x : y) % 2 ? 255 : 0;
                std::fill_n(src.pixel(x, y), 3, v);
            }
        }
        const Image out = resize_exact(src, 60, 60);
        int lowest = 255, highest = 0;
        for (uint32_t y = 0; y < 60; ++y) {
            for (uint32_t x = 0; x < 60; ++x) {
                const uint32_t along = columns ? x : y;
                const int v = out.pixel(x, y)[0];
                // The outermost pixels see a cut-off window and stay near grey.
                if (along >= 3 && along < 57) {
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
                ASSERT_NEAR(v, 128, 20) << (columns ? "columns" : "rows") << " at " << x << "," << y;
            }
        }
        EXPECT_GE(lowest, 125) << (columns ? "columns" : "rows");
        EXPECT_LE(highest, 131) << (columns ? "columns" : "rows");
    }
}

TEST(Cover, SizeCoversTheTargetWithTheAspectRatioKept) {
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {
        {1000, 500, 480, 240}, {640, 480, 320, 240}, {320, 240, 320, 240},
        {100, 1000, 320, 3200}, {4000, 3000, 320, 240}, {1, 1, 320, 320},
    };
    for (const Row& r : table) {
        EXPECT_EQ(cover_size(r.w, r.h, 320, 240), (std::pair{r.nw, r.nh})) << r.w << "×" << r.h;
    }
}

TEST(Cover, TheCentredAreaIsCut) {
    // 1000 × 500 scales to 480 × 240 and loses 80 columns at each side: the
    // outer sixth at each side (red, green) is nearly gone, the blue middle stays.
    Image src = solid_picture(1000, 500, blue);
    for (uint32_t y = 0; y < 500; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            std::copy_n(red.begin(), 3, src.pixel(x, y));
            std::copy_n(green.begin(), 3, src.pixel(999 - x, y));
        }
    }
    const Image out = resize_cover(src, 320, 240);
    ASSERT_EQ(out.width, 320u);
    ASSERT_EQ(out.height, 240u);
    EXPECT_TRUE(near_colour(pixel_at(out, 10, 120), blue, 8));
    EXPECT_TRUE(near_colour(pixel_at(out, 309, 120), blue, 8));
    // Without a cut nothing is lost: 640 × 480 with a red left half.
    const Image half = quadrant_picture(640, 480, red, blue, red, blue);
    const Image whole = resize_cover(half, 320, 240);
    EXPECT_EQ(pixel_at(whole, 0, 0), red);
    EXPECT_EQ(pixel_at(whole, 319, 239), blue);
}

TEST(Cover, TheCutEqualsTheSameAreaOfTheWholeScaledPicture) {
    // Only the kept area is computed; its pixels are those of the whole
    // scaled picture, wherever the cut lies.
    struct Row {
        uint32_t w, h, tw, th;
    };
    const Row table[] = {
        {50, 37, 16, 9}, {37, 50, 16, 9}, {100, 20, 12, 12}, {13, 11, 30, 40}, {9, 300, 20, 15}, {64, 36, 16, 9},
    };
    for (const Row& r : table) {
        const Image src = numbered_picture(r.w, r.h);
        const auto [nw, nh] = cover_size(r.w, r.h, r.tw, r.th);
        const Image whole = resize_exact(src, nw, nh);
        EXPECT_EQ(resize_cover(src, r.tw, r.th), crop(whole, (nw - r.tw) / 2, (nh - r.th) / 2, r.tw, r.th))
            << r.w << "×" << r.h << " to " << r.tw << "×" << r.th;
    }
    EXPECT_TRUE(resize_cover(Image{}, 320, 240).empty());
    EXPECT_TRUE(resize_cover(numbered_picture(5, 5), 0, 240).empty());
}

TEST(Cover, ThinPicturesAreFilledWithoutScalingTheWholeStrip) {
    // 1 × 2,000,000 covers 320 × 240 only at 320 × 640,000,000 pixels, and
    // 2,000,000 × 1 at 480,000,000 × 240: far too large to scale whole.
    for (auto [w, h] : {std::pair{1u, 2'000'000u}, {2'000'000u, 1u}, {3u, 1'000'000u}}) {
        Image thin = Image::blank(w, h, PixelLayout::L8);
        std::fill(thin.pixels.begin(), thin.pixels.end(), uint8_t(90));
        const Image out = resize_cover(thin, 320, 240);
        ASSERT_EQ(out.width, 320u) << w << "×" << h;
        ASSERT_EQ(out.height, 240u) << w << "×" << h;
        EXPECT_EQ(out.layout, PixelLayout::L8);
        EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(), [](uint8_t v) { return v == 90; }))
            << w << "×" << h;
    }
}

TEST(Resize, EarlierResizesOnTheSameThreadDoNotChangeTheResult) {
    // The same resizes, each alone on a fresh thread and all in a row on one
    // thread, give the same pictures: weights kept from earlier sizes never
    // stand in for the current ones.
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {
        {10, 20, 5, 6}, {30, 40, 7, 8},   {50, 20, 9, 6},   {20, 50, 6, 9}, {144, 144, 60, 60},
        {20, 6, 64, 9}, {50, 40, 6, 60},  {7, 20, 60, 6},   {144, 144, 64, 64}, {40, 30, 8, 7},
        {20, 10, 6, 5}, {50, 20, 9, 6},   {10, 20, 5, 6},   {144, 144, 60, 60},
    };
    std::vector<Image> alone;
    for (const Row& r : table) {
        std::thread([&] { alone.push_back(resize_exact(numbered_picture(r.w, r.h), r.nw, r.nh)); }).join();
    }
    std::vector<Image> in_a_row;
    std::thread([&] {
        for (const Row& r : table) in_a_row.push_back(resize_exact(numbered_picture(r.w, r.h), r.nw, r.nh));
    }).join();
    ASSERT_EQ(in_a_row.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(in_a_row[i], alone[i]) << "resize " << i;
}

TEST(Crop, TakesTheNamedArea) {
    const Image src = numbered_picture(10, 8);
    const Image out = crop(src, 3, 2, 4, 5);
    ASSERT_EQ(out.width, 4u);
    ASSERT_EQ(out.height, 5u);
    EXPECT_EQ(pixel_at(out, 0, 0), pixel_at(src, 3, 2));
    EXPECT_EQ(pixel_at(out, 3, 4), pixel_at(src, 6, 6));
}

TEST(Turns, EveryPixelGoesWhereTheTurnPutsIt) {
    const Image src = numbered_picture(5, 3);
    struct Row {
        const char* name;
        Image (*op)(const Image&);
        uint32_t w, h;
        // Where source pixel (x, y) ends up.
        std::pair<uint32_t, uint32_t> (*to)(uint32_t x, uint32_t y);
    };
    const Row table[] = {
        {"rotate90", rotate90, 3, 5, [](uint32_t x, uint32_t y) { return std::pair{2 - y, x}; }},
        {"rotate180", rotate180, 5, 3, [](uint32_t x, uint32_t y) { return std::pair{4 - x, 2 - y}; }},
        {"rotate270", rotate270, 3, 5, [](uint32_t x, uint32_t y) { return std::pair{y, 4 - x}; }},
        {"flip_horizontal", flip_horizontal, 5, 3, [](uint32_t x, uint32_t y) { return std::pair{4 - x, y}; }},
        {"flip_vertical", flip_vertical, 5, 3, [](uint32_t x, uint32_t y) { return std::pair{x, 2 - y}; }},
    };
    for (const Row& r : table) {
        const Image out = r.op(src);
        ASSERT_EQ(out.width, r.w) << r.name;
        ASSERT_EQ(out.height, r.h) << r.name;
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 5; ++x) {
                auto [tx, ty] = r.to(x, y);
                EXPECT_EQ(pixel_at(out, tx, ty), pixel_at(src, x, y)) << r.name << " " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(flip_vertical(flip_horizontal(src)), rotate180(src));
    EXPECT_EQ(rotate90(rotate90(src)), rotate180(src));
    EXPECT_EQ(rotate270(rotate90(src)), src);
}

TEST(Layouts, ConversionsToRgbAndRgba) {
    Image l8 = Image::blank(1, 1, PixelLayout::L8);
    l8.pixels = {7};
    Image la8 = Image::blank(1, 1, PixelLayout::La8);
    la8.pixels = {7, 9};
    Image rgba = Image::blank(1, 1, PixelLayout::Rgba8);
    rgba.pixels = {1, 2, 3, 4};
    Image rgb = Image::blank(1, 1, PixelLayout::Rgb8);
    rgb.pixels = {1, 2, 3};

    EXPECT_EQ(to_rgb8(l8).pixels, (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(to_rgb8(la8).pixels, (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(to_rgb8(rgba).pixels, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(to_rgb8(rgb), rgb);
    EXPECT_EQ(to_rgba8(l8).pixels, (std::vector<uint8_t>{7, 7, 7, 255}));
    EXPECT_EQ(to_rgba8(la8).pixels, (std::vector<uint8_t>{7, 7, 7, 9}));
    EXPECT_EQ(to_rgba8(rgb).pixels, (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(to_rgba8(rgba), rgba);
    EXPECT_EQ(to_rgb8(l8).layout, PixelLayout::Rgb8);
}

// --- Key-image conversion -----------------------------------------------

Image decoded(const std::vector<uint8_t>& data, ImageFormat f) {
    auto img = decode_image(data, f);
    EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.error().display());
    return img.ok() ? to_rgb8(*img) : Image{};
}

TEST(KeyImage, ProtocolThreeFormatTurnsTheTopLeftCornerToTheTopRight) {
    const Image face = quadrant_picture(144, 144, red, green, blue, white);
    auto jpeg = convert_image_with_format_impl({64, 64, 1, 0, 2}, face);
    ASSERT_TRUE(jpeg.ok());
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const Image img = decoded(*jpeg, ImageFormat::Jpeg);
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 64u);
    EXPECT_TRUE(near_colour(pixel_at(img, 56, 8), red, 40));
    EXPECT_TRUE(near_colour(pixel_at(img, 56, 56), green, 40));
    EXPECT_TRUE(near_colour(pixel_at(img, 8, 8), blue, 40));
    EXPECT_TRUE(near_colour(pixel_at(img, 8, 56), white, 40));
}

TEST(KeyImage, EveryStepIsAppliedInOrder) {
    // BMP is lossless: the result equals resize, turn and mirror by hand.
    const Image face = numbered_picture(30, 20);
    struct Row {
        uint8_t rotation, mirror;
        Image expected;
    };
    const Image resized = resize_exact(face, 12, 10);
    const Row table[] = {
        {0, 0, resized},
        {1, 0, rotate90(resized)},
        {2, 0, rotate180(resized)},
        {3, 0, rotate270(resized)},
        {0, 1, flip_horizontal(resized)},
        {0, 2, flip_vertical(resized)},
        {0, 3, rotate180(resized)},
        {1, 3, flip_vertical(flip_horizontal(rotate90(resized)))},
    };
    for (const Row& r : table) {
        auto bmp = convert_image_with_format_impl({12, 10, r.rotation, r.mirror, 1}, face);
        ASSERT_TRUE(bmp.ok());
        EXPECT_EQ(decoded(*bmp, ImageFormat::Bmp), r.expected) << int(r.rotation) << "/" << int(r.mirror);
    }
}

TEST(KeyImage, AnyLayoutIsConvertedToRgb) {
    Image rgba = Image::blank(40, 40, PixelLayout::Rgba8);
    for (size_t i = 0; i < rgba.pixels.size(); i += 4) {
        rgba.pixels[i] = 10, rgba.pixels[i + 1] = 20, rgba.pixels[i + 2] = 30, rgba.pixels[i + 3] = 0;
    }
    auto bmp = convert_image_with_format_impl({8, 8, 0, 0, 1}, rgba);
    ASSERT_TRUE(bmp.ok());
    EXPECT_EQ(decoded(*bmp, ImageFormat::Bmp), solid_picture(8, 8, {10, 20, 30}));
}

TEST(KeyImage, EncodingNoneGivesNoData) {
    auto none = convert_image_with_format_impl({60, 60, 0, 0, 0}, solid_picture(144, 144, red));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(convert_image_with_format_impl({60, 60, 0, 0, 0}, Image{}).ok());
}

TEST(KeyImage, EncoderFailuresAreImageErrors) {
    auto r = convert_image_with_format_impl({60, 60, 0, 0, 2}, Image{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), sorvalix::SorvalixError::Kind::ImageError);
    EXPECT_EQ(r.error().image_error()->kind, sorvalix::ImageCodecError::Kind::Parameter);
}

// The quantisation tables of a JPEG file, in the order stored (zig-zag).
std::vector<std::vector<int>> quantisation_tables(const std::vector<uint8_t>& jpeg) {
    std::vector<std::vector<int>> tables;
    size_t i = 2;  // after the start marker
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA) break;  // the picture data begin
        if (marker == 0xDB) {
            size_t at = i + 4;
            while (at < i + 2 + length) {
                const bool wide = jpeg[at] >> 4;
                std::vector<int> t;
                for (int k = 0; k < 64; ++k) {
                    t.push_back(wide ? jpeg[at + 1 + 2 * k] << 8 | jpeg[at + 2 + 2 * k] : jpeg[at + 1 + k]);
                }
                tables.push_back(std::move(t));
                at += 1 + (wide ? 128 : 64);
            }
        }
        i += 2 + length;
    }
    return tables;
}

// The tables a quality gives: the example tables of the JPEG standard for
// luminance and chrominance, scaled by 5000 / q below 50 and by 200 - 2 q
// from 50 on (in percent, rounded), limited to 1 … 255; stored in zig-zag
// order.
std::vector<std::vector<int>> tables_for_quality(int quality) {
    static constexpr int kLuminance[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static constexpr int kChrominance[64] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    static constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<std::vector<int>> tables;
    for (const int* base : {kLuminance, kChrominance}) {
        std::vector<int> t;
        for (int k = 0; k < 64; ++k) t.push_back(std::clamp((base[kZigZag[k]] * scale + 50) / 100, 1, 255));
        tables.push_back(std::move(t));
    }
    return tables;
}

TEST(KeyImage, JpegKeyImagesHaveQualityNinety) {
    ASSERT_EQ(tables_for_quality(90)[0][0], 3);  // 16 at 20 %
    const Image face = numbered_picture(144, 144);
    // The encoder's own tables for a quality are the standard's, scaled.
    for (int q : {30, 60, 90}) {
        EXPECT_EQ(quantisation_tables(encode_jpeg(face, q).value()), tables_for_quality(q)) << "quality " << q;
    }
    // Key images: JPEG at quality 90 for encoding 2 and any other value but
    // 0 and 1, at every size and turn.
    for (const KeyImageFormat& f : {KeyImageFormat{60, 60, 0, 0, 2}, KeyImageFormat{64, 64, 1, 0, 2},
                                    KeyImageFormat{100, 100, 0, 0, 2}, KeyImageFormat{60, 60, 0, 0, 7}}) {
        auto jpeg = convert_image_with_format_impl(f, face);
        ASSERT_TRUE(jpeg.ok());
        EXPECT_EQ(quantisation_tables(*jpeg), tables_for_quality(90))
            << f.width << "×" << f.height << ", encoding " << int(f.encoding);
    }
}

// --- Encoders --------------------------------------------------------------

TEST(Encoders, JpegQualityChangesTheSize) {
    const Image busy = numbered_picture(120, 90);
    auto q90 = encode_jpeg(busy, 90);
    auto q30 = encode_jpeg(busy, 30);
    ASSERT_TRUE(q90.ok());
    ASSERT_TRUE(q30.ok());
    EXPECT_LT(q30->size(), q90->size());
    // A smooth picture comes back close to itself.
    Image smooth = Image::blank(120, 90, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < 90; ++y) {
        for (uint32_t x = 0; x < 120; ++x) {
            uint8_t* p = smooth.pixel(x, y);
            p[0] = uint8_t(2 * x), p[1] = uint8_t(2 * y), p[2] = 128;
        }
    }
    const Image back = decoded(encode_jpeg(smooth, 90).value(), ImageFormat::Jpeg);
    ASSERT_EQ(back.width, 120u);
    for (auto [x, y] : {std::pair{5u, 5u}, {60u, 45u}, {110u, 80u}}) {
        EXPECT_TRUE(near_colour(pixel_at(back, x, y), pixel_at(smooth, x, y), 6)) << x << "," << y;
    }
}

TEST(Encoders, RefuseEmptyPicturesAndOtherLayouts) {
    EXPECT_EQ(encode_jpeg(Image{}, 90).error().kind, sorvalix::ImageCodecError::Kind::Parameter);
    EXPECT_EQ(encode_bmp(Image{}).error().kind, sorvalix::ImageCodecError::Kind::Parameter);
    const Image rgba = Image::blank(2, 2, PixelLayout::Rgba8);
    EXPECT_EQ(encode_jpeg(rgba, 90).error().kind, sorvalix::ImageCodecError::Kind::Parameter);
    EXPECT_FALSE(encode_jpeg(Image::blank(70000, 1, PixelLayout::Rgb8), 90).ok());
}

TEST(Encoders, BmpRowsArePaddedAndStoredBottomUp) {
    const Image src = numbered_picture(3, 2);
    auto bmp = encode_bmp(src);
    ASSERT_TRUE(bmp.ok());
    // 54 header bytes and two rows of 9 pixel bytes padded to 12.
    ASSERT_EQ(bmp->size(), 54u + 24);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    EXPECT_EQ((*bmp)[2], 78);
    // The first stored row is the bottom one, blue first.
    EXPECT_EQ((*bmp)[54], src.pixel(0, 1)[2]);
    EXPECT_EQ((*bmp)[56], src.pixel(0, 1)[0]);
    EXPECT_EQ(decoded(*bmp, ImageFormat::Bmp), src);
}

}  // namespace
