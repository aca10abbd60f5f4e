// The fixed-point Lanczos3 resize: within 1 of the floating-point resize it
// replaced on every pixel and channel, turned in one go exactly as resized
// and turned in two steps, and the same in every version of its passes.
#include "float_resize.hpp"
#include "passes.hpp"
#include "resize.hpp"
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sorvalix::images;
using namespace vestrel::sim;

// --- Pictures ------------------------------------------------------------

// Like a key face: a dark gradient, a bright disc, fine light stripes and a
// blue bar.
Image key_face(uint32_t w, uint32_t h) {
    Image img = Image::blank(w, h, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(28 + x / 8), p[1] = uint8_t(28 + y / 8), p[2] = 30;
            const double dx = x - w / 2.0, dy = y - h / 3.0;
            if (dx * dx + dy * dy < w * w / 24.0) p[0] = 255, p[1] = 159, p[2] = 10;
            if (y > h * 2 / 3 && y < h * 5 / 6 && (x / 3 + y / 4) % 3 != 0) p[0] = p[1] = p[2] = 245;
            if (y > h * 9 / 10 && x < w * 2 / 3) p[0] = 10, p[1] = 132, p[2] = 255;
        }
    }
    return img;
}

// One-pixel squares of black and white: the most ringing, and the values
// between the passes at their extremes.
Image checkerboard(uint32_t w, uint32_t h) {
    Image img = Image::blank(w, h, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) std::fill_n(img.pixel(x, y), 3, uint8_t((x + y) % 2 ? 255 : 0));
    }
    return img;
}

// Random values in every channel, the same on every run.
Image noise(uint32_t w, uint32_t h) {
    Image img = Image::blank(w, h, PixelLayout::Rgb8);
    std::mt19937 rng(w * 7919u + h);
    for (uint8_t& v : img.pixels) v = uint8_t(rng());
    return img;
}

struct Picture {
    const char* name;
    std::function<Image(uint32_t, uint32_t)> make;
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all = {
        {"numbered", numbered_picture},
        {"key face", key_face},
        {"checkerboard", checkerboard},
        {"noise", noise},
        {"quadrants", [](uint32_t w, uint32_t h) { return quadrant_picture(w, h, red, green, blue, white); }},
        {"solid", [](uint32_t w, uint32_t h) { return solid_picture(w, h, {12, 200, 77}); }},
    };
    return all;
}

// The picture in a layout: grey from the red channel, alpha from the green.
Image in_layout(const Image& rgb, PixelLayout layout) {
    if (layout == PixelLayout::Rgb8) return rgb;
    Image out = Image::blank(rgb.width, rgb.height, layout);
    const unsigned ch = out.channels();
    for (size_t i = 0; i < size_t(rgb.width) * rgb.height; ++i) {
        const uint8_t* s = rgb.pixels.data() + 3 * i;
        uint8_t* d = out.pixels.data() + ch * i;
        switch (layout) {
            case PixelLayout::L8: d[0] = s[0]; break;
            case PixelLayout::La8: d[0] = s[0], d[1] = s[1]; break;
            default: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[1]; break;
        }
    }
    return out;
}

const char* layout_name(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::L8: return "L8";
        case PixelLayout::La8: return "La8";
        case PixelLayout::Rgb8: return "Rgb8";
        case PixelLayout::Rgba8: return "Rgba8";
    }
    return "?";
}

// Empty when both pictures have the same size and layout and every value is
// within 1; else where they first differ by more.
std::string first_difference_over_one(const Image& ours, const Image& theirs) {
    if (ours.width != theirs.width || ours.height != theirs.height || ours.layout != theirs.layout) {
        return "size " + std::to_string(ours.width) + "×" + std::to_string(ours.height) + " instead of " +
               std::to_string(theirs.width) + "×" + std::to_string(theirs.height);
    }
    const unsigned ch = ours.channels();
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        if (std::abs(int(ours.pixels[i]) - int(theirs.pixels[i])) > 1) {
            const size_t px = i / ch;
            return "pixel " + std::to_string(px % ours.width) + "," + std::to_string(px / ours.width) +
                   " channel " + std::to_string(i % ch) + ": " + std::to_string(ours.pixels[i]) + " instead of " +
                   std::to_string(theirs.pixels[i]);
        }
    }
    return "";
}

constexpr PixelLayout kLayouts[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};

// --- Within 1 of the floating-point resize ---------------------------------

using ResizeFn = Image (*)(const Image&, uint32_t, uint32_t);

struct SizeRow {
    uint32_t w, h, nw, nh;
};

// Every picture in every layout, w×h resized to nw×nh by ours and by the
// floating-point resize: no value more than 1 apart.
void expect_within_one_of_the_float_resize(const SizeRow& r, ResizeFn ours, ResizeFn reference, const char* to) {
    for (const Picture& p : pictures()) {
        const Image rgb = p.make(r.w, r.h);
        for (PixelLayout layout : kLayouts) {
            const Image src = in_layout(rgb, layout);
            EXPECT_EQ(first_difference_over_one(ours(src, r.nw, r.nh), reference(src, r.nw, r.nh)), "")
                << p.name << " " << layout_name(layout) << " " << r.w << "×" << r.h << " " << to << " " << r.nw
                << "×" << r.nh;
        }
    }
}

TEST(FixedPointResize, ExactSizesStayWithinOneOfTheFloatResize) {
    const SizeRow table[] = {
        {144, 144, 60, 60},   // key image, protocol 2
        {144, 144, 64, 64},   // key image, protocol 3
        {144, 144, 32, 32},   // the probe command's sizes
        {144, 144, 128, 128},
        {20, 15, 144, 97},    // enlarged
        {300, 40, 17, 90},    // shrunk across, enlarged down
        {7, 300, 64, 11},     // the other way round
        {1000, 700, 124, 87}, // a photo for a key picture
        {3, 2, 5, 200},       // windows cut at both ends
    };
    for (const SizeRow& r : table) {
        expect_within_one_of_the_float_resize(r, resize_exact, vestrel::test::float_resize_exact, "to");
    }
}

TEST(FixedPointResize, CoverWithACutStaysWithinOneOfTheFloatResize) {
    const SizeRow table[] = {
        {1000, 500, 320, 240},  // loses 80 columns at each side
        {97, 61, 320, 240},     // enlarged, loses rows
        {40, 300, 320, 240},    // enlarged, loses many rows
        {640, 480, 320, 240},   // no cut
        {50, 37, 16, 9},
    };
    for (const SizeRow& r : table) {
        expect_within_one_of_the_float_resize(r, resize_cover, vestrel::test::float_resize_cover, "to cover");
    }
}

// Shrinking by hundreds takes weights and sums too large for 16 and 32
// bits in one pass or both; those passes keep the same precision.
TEST(FixedPointResize, HugeShrinksStayWithinOneOfTheFloatResize) {
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {
        {1100, 1200, 2, 1},  // both passes in wide sums
        {1100, 40, 2, 5},    // the second one only
        {40, 1100, 9, 2},    // the first one only
        {900, 9, 100, 4},    // shrunk by 9 across: the second one
    };
    for (const Row& r : table) {
        for (const char* name : {"noise", "checkerboard", "numbered"}) {
            const auto& p = *std::find_if(pictures().begin(), pictures().end(),
                                          [&](const Picture& q) { return std::string(q.name) == name; });
            const Image src = in_layout(p.make(r.w, r.h), PixelLayout::L8);
            EXPECT_EQ(first_difference_over_one(resize_exact(src, r.nw, r.nh),
                                                vestrel::test::float_resize_exact(src, r.nw, r.nh)),
                      "")
                << name << " " << r.w << "×" << r.h << " to " << r.nw << "×" << r.nh;
        }
        const Image plain = in_layout(solid_picture(r.w, r.h, {99, 0, 0}), PixelLayout::L8);
        EXPECT_EQ(resize_exact(plain, r.nw, r.nh), in_layout(solid_picture(r.nw, r.nh, {99, 0, 0}), PixelLayout::L8))
            << r.w << "×" << r.h << " to " << r.nw << "×" << r.nh;
    }
}

// Before the final rounding the fixed-point sums stay within 0.36 of exact
// arithmetic (the library's own reckoning), so every value is within 0.86
// of the exact value limited to 0 … 255. On pictures like these the errors
// of the weights mostly cancel: this catches gross losses of precision (8
// fraction bits for the weights fail here), while the reckoning covers the
// worst case, a picture bright exactly where the weights were rounded up.
TEST(FixedPointResize, EveryValueIsWithinTheErrorBoundOfExactArithmetic) {
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {
        {144, 144, 60, 60}, {144, 144, 64, 64}, {20, 15, 144, 97}, {300, 40, 17, 90},
        {1000, 700, 124, 87}, {1100, 40, 2, 5}, {3, 2, 5, 200},
    };
    for (const Row& r : table) {
        for (const Picture& p : pictures()) {
            const Image src = p.make(r.w, r.h);
            const Image ours = resize_exact(src, r.nw, r.nh);
            const std::vector<double> exact = vestrel::test::exact_resize_values(src, r.nw, r.nh);
            ASSERT_EQ(ours.pixels.size(), exact.size());
            double worst = 0;
            size_t at = 0;
            for (size_t i = 0; i < exact.size(); ++i) {
                const double d = std::abs(ours.pixels[i] - std::clamp(exact[i], 0.0, 255.0));
                if (d > worst) worst = d, at = i;
            }
            EXPECT_LE(worst, 0.86) << p.name << " " << r.w << "×" << r.h << " to " << r.nw << "×" << r.nh
                                   << ": value " << at << " is " << int(ours.pixels[at]) << ", exactly "
                                   << exact[at];
        }
    }
}

// --- Resized and turned in one go ----------------------------------------

TEST(FixedPointResize, TurningWhileResizingGivesTheResizedPictureTurned) {
    struct Row {
        uint32_t w, h, nw, nh;
    };
    const Row table[] = {{144, 144, 64, 64}, {30, 20, 12, 10}, {7, 9, 20, 3}, {5, 4, 5, 4}};
    Image (*const turn[])(const Image&) = {nullptr, rotate90, rotate180, rotate270};
    for (const Row& r : table) {
        for (PixelLayout layout : kLayouts) {
            const Image src = in_layout(noise(r.w, r.h), layout);
            const Image resized = resize_exact(src, r.nw, r.nh);
            for (unsigned q = 0; q < 4; ++q) {
                EXPECT_EQ(resize_turned(src, r.nw, r.nh, q), q == 0 ? resized : turn[q](resized))
                    << layout_name(layout) << " " << r.w << "×" << r.h << " to " << r.nw << "×" << r.nh << ", "
                    << q << " quarter turns";
            }
        }
    }
    EXPECT_TRUE(resize_turned(Image{}, 64, 64, 1).empty());
    EXPECT_TRUE(resize_turned(noise(4, 4), 0, 64, 1).empty());
}

// --- Every version of the passes -------------------------------------------

// One pass computed plainly: 64-bit sums, rounded half up, limited.
template <class Src, class Dst>
void reference_pass(const std::vector<Src>& src, size_t stride, const std::vector<uint32_t>& first,
                    const std::vector<int16_t>& w, uint32_t taps, uint32_t base, int shift, int64_t lowest,
                    int64_t highest, std::vector<Dst>& dst, ptrdiff_t start, ptrdiff_t step, size_t len) {
    for (size_t y = 0; y < first.size(); ++y) {
        for (size_t i = 0; i < len; ++i) {
            int64_t sum = 0;
            for (uint32_t k = 0; k < taps; ++k) {
                sum += int64_t(w[y * taps + k]) * src[(first[y] - base + k) * stride + i];
            }
            const int64_t v = std::clamp((sum + (int64_t(1) << (shift - 1))) >> shift, lowest, highest);
            dst[size_t(start + ptrdiff_t(y) * step) + i] = static_cast<Dst>(v);
        }
    }
}

const char* kernel_name(sorvalix::images::passes::Kernel k) {
    switch (k) {
        case sorvalix::images::passes::Kernel::Loops: return "loops";
        case sorvalix::images::passes::Kernel::Sse2: return "SSE2";
        case sorvalix::images::passes::Kernel::Avx2: return "AVX2";
    }
    return "?";
}

// Each kernel against the plain sums, on random values and weights large
// enough to reach both limits: rows shorter than a block, rows that end
// inside one, odd and even taps, rows written upwards with gaps between
// them that must stay untouched.
TEST(FixedPointResize, EveryVersionOfThePassesGivesThePlainSums) {
    namespace ps = sorvalix::images::passes;
    ASSERT_FALSE(ps::kernels().empty());
    std::mt19937 rng(5);
    const auto random = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const size_t len : {1u, 5u, 31u, 32u, 33u, 64u, 95u, 100u}) {
        for (const uint32_t taps : {1u, 2u, 7u, 16u, 17u}) {
            for (const bool upwards : {false, true}) {
                const uint32_t out_rows = 5, base = 3, source_rows = out_rows + taps + 4;
                const size_t stride = len + 9, gap = 3;
                std::vector<uint32_t> first(out_rows);
                for (uint32_t& f : first) f = base + uint32_t(random(0, int(source_rows - taps)));
                const ptrdiff_t step = upwards ? -ptrdiff_t(len + gap) : ptrdiff_t(len + gap);
                const ptrdiff_t start = upwards ? ptrdiff_t((out_rows - 1) * (len + gap)) : 0;
                const size_t dst_size = out_rows * (len + gap);

                // Down: 8-bit values, weights up to the 16-bit limit.
                std::vector<uint8_t> bytes(source_rows * stride);
                for (uint8_t& v : bytes) v = uint8_t(random(0, 255));
                std::vector<int16_t> wide(out_rows * taps);
                for (int16_t& v : wide) v = int16_t(random(-32768, 32767));
                const int down_shift = random(1, 12);
                std::vector<int16_t> down_expected(dst_size, 0x5A5A);
                reference_pass(bytes, stride, first, wide, taps, base, down_shift, -32768, 32767, down_expected,
                               start, step, len);

                // Across: 16-bit values, weights small enough for 32-bit sums.
                std::vector<int16_t> shorts(source_rows * stride);
                for (int16_t& v : shorts) v = int16_t(random(-32768, 32767));
                std::vector<int16_t> narrow(out_rows * taps);
                for (int16_t& v : narrow) v = int16_t(random(-2000, 2000));
                const int across_shift = random(1, 24);
                std::vector<uint8_t> across_expected(dst_size, 0xA5);
                reference_pass(shorts, stride, first, narrow, taps, base, across_shift, 0, 255, across_expected, start,
                               step, len);

                for (const ps::Kernel kernel : ps::kernels()) {
                    std::vector<int16_t> down_got(dst_size, 0x5A5A);
                    ps::down(kernel, bytes.data(), stride, {first.data(), wide.data(), taps, base}, down_shift,
                             {down_got.data() + start, step, out_rows, len});
                    EXPECT_EQ(down_got, down_expected) << kernel_name(kernel) << " down, " << len << " values, "
                                                       << taps << " taps" << (upwards ? ", upwards" : "");
                    std::vector<uint8_t> across_got(dst_size, 0xA5);
                    ps::across(kernel, shorts.data(), stride, {first.data(), narrow.data(), taps, base},
                               across_shift, {across_got.data() + start, step, out_rows, len});
                    EXPECT_EQ(across_got, across_expected) << kernel_name(kernel) << " across, " << len
                                                           << " values, " << taps << " taps"
                                                           << (upwards ? ", upwards" : "");
                }
            }
        }
    }
}

}  // namespace
