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

// A picture whose every pixel differs: (x, y) holds x, y and x + 10 y.
Image numbered(uint32_t w, uint32_t h) {
    Image img = Image::blank(w, h, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + 10 * y);
        }
    }
    return img;
}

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
    const Image same = numbered(7, 9);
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
        const Image src = numbered(r.w, r.h);
        const auto [nw, nh] = cover_size(r.w, r.h, r.tw, r.th);
        const Image whole = resize_exact(src, nw, nh);
        EXPECT_EQ(resize_cover(src, r.tw, r.th), crop(whole, (nw - r.tw) / 2, (nh - r.th) / 2, r.tw, r.th))
            << r.w << "×" << r.h << " to " << r.tw << "×" << r.th;
    }
    EXPECT_TRUE(resize_cover(Image{}, 320, 240).empty());
    EXPECT_TRUE(resize_cover(numbered(5, 5), 0, 240).empty());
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
        std::thread([&] { alone.push_back(resize_exact(numbered(r.w, r.h), r.nw, r.nh)); }).join();
    }
    std::vector<Image> in_a_row;
    std::thread([&] {
        for (const Row& r : table) in_a_row.push_back(resize_exact(numbered(r.w, r.h), r.nw, r.nh));
    }).join();
    ASSERT_EQ(in_a_row.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(in_a_row[i], alone[i]) << "resize " << i;
}

TEST(Crop, TakesTheNamedArea) {
    const Image src = numbered(10, 8);
    const Image out = crop(src, 3, 2, 4, 5);
    ASSERT_EQ(out.width, 4u);
    ASSERT_EQ(out.height, 5u);
    EXPECT_EQ(pixel_at(out, 0, 0), pixel_at(src, 3, 2));
    EXPECT_EQ(pixel_at(out, 3, 4), pixel_at(src, 6, 6));
}

TEST(Turns, EveryPixelGoesWhereTheTurnPutsIt) {
    const Image src = numbered(5, 3);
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
    const Image face = numbered(30, 20);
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

// --- Encoders --------------------------------------------------------------

TEST(Encoders, JpegQualityChangesTheSize) {
    const Image busy = numbered(120, 90);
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
    const Image src = numbered(3, 2);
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
