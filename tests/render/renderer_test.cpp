#include "render/renderer.hpp"
#include "pipe_without_writer.hpp"
#include "test_support.hpp"

#include "render/numeric.hpp"
#include "render/picture_file.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

namespace vestrel::render {
namespace {

using test::dejavu;
using test::Ink;
using test::ink_box;
using test::Px;
using test::pixel;

constexpr config::Rgb kBlack{0, 0, 0};
constexpr config::Rgb kWhite{255, 255, 255};
constexpr config::Rgb kGrey{28, 28, 30};

KeyFace face(std::string label, std::optional<std::string> symbol = std::nullopt,
             std::optional<float> level = std::nullopt, config::Rgb bg = kBlack, config::Rgb fg = kWhite) {
    KeyFace f;
    f.label = std::move(label);
    f.symbol = std::move(symbol);
    f.level = level;
    f.bg = bg;
    f.fg = fg;
    return f;
}

RgbImage render(const KeyFace& f, const std::string& png_name = "") {
    RgbImage img = render_key_image(f, dejavu());
    if (!png_name.empty()) test::save_png(png_name, img);
    return img;
}

Ink ink(const RgbImage& img, int32_t y_from = 0, int32_t y_to = 143) { return ink_box(img, 0, 0, 0, y_from, y_to); }

// ------------------------------------------------------------------ blend_pixel

TEST(BlendPixel, MixesRoundsAndSkipsOutside) {
    RgbImage img = RgbImage::filled(144, 144, 0, 0, 0);
    blend_pixel(img, 5, 6, {255, 1, 3}, 0.5f);
    EXPECT_EQ(pixel(img, 5, 6), (Px{128, 1, 2}));  // 127.5, 0.5, 1.5 rounded away from zero
    blend_pixel(img, 7, 7, {200, 100, 50}, 7.0f);
    EXPECT_EQ(pixel(img, 7, 7), (Px{200, 100, 50}));  // alpha above 1 counts as 1
    blend_pixel(img, 7, 7, {0, 0, 0}, -2.0f);
    EXPECT_EQ(pixel(img, 7, 7), (Px{200, 100, 50}));  // below 0 as 0

    const RgbImage before = img;
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {144, 0}, {0, 144}, {INT32_MIN, INT32_MAX}}) {
        blend_pixel(img, x, y, kWhite, 1.0f);
    }
    EXPECT_EQ(img, before);
}

// ------------------------------------------------------------------ plain faces

TEST(RenderKeyImage, EmptyFaceIsAPlainSquare) {
    const RgbImage img = render(face("", std::nullopt, std::nullopt, kGrey));
    EXPECT_EQ(img.width, 144u);
    EXPECT_EQ(img.height, 144u);
    EXPECT_EQ(img, RgbImage::filled(144, 144, 28, 28, 30));
}

TEST(RenderKeyImage, ForegroundEqualToBackgroundDrawsNothingVisible) {
    const RgbImage img = render(face("Ton", "speaker-high", 0.5f, kGrey, kGrey));
    EXPECT_EQ(img, RgbImage::filled(144, 144, 28, 28, 30));
}

TEST(RenderKeyImage, WhiteSpaceLabelCountsAsNoLabel) {
    EXPECT_EQ(render(face(" \n\t\u00a0 ")), RgbImage::filled(144, 144, 0, 0, 0));
    EXPECT_EQ(render(face(" \n ", "gear")), render(face("", "gear")));
}

// ------------------------------------------------------------------ level bar

TEST(RenderKeyImage, LevelBarFillsLeftOfTheFillEnd) {
    const RgbImage half = render(face("", std::nullopt, 0.5f), "level-half");
    // Fill end 14 + 58 = 72: the pixel centred at 71.5 is solid, 72.5 is track.
    EXPECT_EQ(pixel(half, 71, 129), (Px{255, 255, 255}));
    EXPECT_EQ(pixel(half, 72, 129), (Px{64, 64, 64}));  // 0.25 coverage of white
    // Row 124 lies within the radius (centre 4.5 from the axis).
    EXPECT_EQ(pixel(half, 40, 124), (Px{255, 255, 255}));
    // The rounded ends: (14.5, 124.5) is 6.4 from (19, 129), outside.
    EXPECT_EQ(pixel(half, 14, 124), (Px{0, 0, 0}));
    // Partial coverage at the cap: centre (14.5, 129.5) is 4.53 away, coverage 0.972.
    EXPECT_EQ(pixel(half, 14, 129), (Px{248, 248, 248}));
    // Nothing outside rows 124-133 and columns 14-129.
    EXPECT_TRUE(ink(half, 0, 123).empty());
    EXPECT_TRUE(ink(half, 134, 143).empty());
    const Ink bar = ink(half);
    EXPECT_GE(bar.left, 14);
    EXPECT_LE(bar.right, 129);
}

TEST(RenderKeyImage, LevelIsLimitedToZeroAndOne) {
    const RgbImage zero = render(face("", std::nullopt, 0.0f), "level-zero");
    const RgbImage full = render(face("", std::nullopt, 1.0f), "level-full");
    EXPECT_EQ(pixel(zero, 60, 129), (Px{64, 64, 64}));
    EXPECT_EQ(pixel(full, 60, 129), (Px{255, 255, 255}));
    EXPECT_EQ(pixel(full, 14, 129), (Px{248, 248, 248}));
    EXPECT_EQ(pixel(zero, 14, 129), (Px{62, 62, 62}));  // 0.25 x 0.97 of white
    EXPECT_EQ(render(face("", std::nullopt, -0.3f)), zero);
    EXPECT_EQ(render(face("", std::nullopt, std::nanf(""))), zero);
    EXPECT_EQ(render(face("", std::nullopt, 1.7f)), full);
}

// ------------------------------------------------------------------ label fitting

TEST(FitLabel, ShortLabelAloneStartsAt56) {
    const FittedLabel f = fit_label(dejavu(), "Ton", 56, 124);
    EXPECT_EQ(f.size, 56.0f);
    EXPECT_EQ(f.lines, std::vector<std::string>{"Ton"});
    EXPECT_FALSE(f.last_resort);
}

TEST(FitLabel, LineCountAgainstTheAvailableHeight) {
    struct Case {
        const char* label;
        float start, avail, size;
        size_t lines;
    } cases[] = {
        {"Ton\nan", 56, 124, 54, 2},     // 2 x 54 x 1.12 = 120.96
        {"Ton\nan", 56, 108, 48, 2},     // with level bar: 107.52
        {"Ton", 34, 47.6f, 34, 1},       // under a picture
        {"Ton\nan", 34, 41.2f, 18, 2},   // under a picture, with level bar
        {"Ton\nan", 34, 47.6f, 20, 2},   // under a picture, no level bar
    };
    for (const auto& c : cases) {
        const FittedLabel f = fit_label(dejavu(), c.label, c.start, c.avail);
        EXPECT_EQ(f.size, c.size) << c.label << " in " << c.avail;
        EXPECT_EQ(f.lines.size(), c.lines) << c.label << " in " << c.avail;
        EXPECT_FALSE(f.last_resort);
    }
}

TEST(FitLabel, LastResortCutsToTheLineLimitWithAnEllipsis) {
    // Three paragraphs never fit under a picture: two lines remain.
    const FittedLabel under = fit_label(dejavu(), "eins\nzwei\ndrei", 34, 47.6f);
    EXPECT_TRUE(under.last_resort);
    EXPECT_EQ(under.size, 17.0f);
    EXPECT_EQ(under.lines, (std::vector<std::string>{"eins", "zwei…"}));

    const std::string many = "1\n2\n3\n4\n5\n6\n7\n8";
    EXPECT_EQ(fit_label(dejavu(), many, 56, 124).lines.size(), 6u);
    EXPECT_EQ(fit_label(dejavu(), many, 56, 108).lines.size(), 5u);
    EXPECT_EQ(fit_label(dejavu(), many, 56, 108).lines.back(), "5…");

    // A full last line loses characters until the ellipsis fits.
    const std::string wide = "Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichen\nx\ny";
    const FittedLabel cut = fit_label(dejavu(), wide, 34, 41.2f);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_TRUE(cut.lines[1].ends_with("…"));
    EXPECT_LE(measure_text_width(dejavu(), cut.lines[1], 17), 124.0f);
    EXPECT_GT(measure_text_width(dejavu(), cut.lines[0], 17), 110.0f);
}

// A label far longer than the key can show is fitted from the lines the key
// shows: the same size and lines as its beginning alone, at every start size
// and height, for words and for one endless word, and its work follows what
// the key shows, not the label's length.
TEST(FitLabel, AMegabyteLabelFitsLikeItsBeginning) {
    std::string words;
    while (words.size() < 1'000'000) words += "Lautstärke leiser ";
    const std::string word(1'000'000, 'x');
    const std::string* const labels[] = {&words, &word};
    struct Space {
        float start, avail;
    } spaces[] = {{56, 124}, {56, 108}, {34, 47.6f}, {34, 41.2f}};
    for (const std::string* label : labels) {
        for (const Space& sp : spaces) {
            const FittedLabel whole = fit_label(dejavu(), *label, sp.start, sp.avail);
            const FittedLabel head = fit_label(dejavu(), label->substr(0, 3000), sp.start, sp.avail);
            EXPECT_TRUE(whole.last_resort);
            EXPECT_EQ(whole.size, head.size);
            EXPECT_EQ(whole.lines, head.lines);
            ASSERT_FALSE(whole.lines.empty());
            EXPECT_TRUE(whole.lines.back().ends_with("…"));
            EXPECT_LT(whole.characters_read, 5000u) << sp.start << " in " << sp.avail;
        }
    }
    // A label that does fit reads no further than itself.
    const FittedLabel ton = fit_label(dejavu(), "Ton", 56, 124);
    EXPECT_EQ(ton.characters_read, 3u);
}

TEST(FitLabel, AvailableHeightBelowOneLineStillKeepsOne) {
    const FittedLabel f = fit_label(dejavu(), "a\nb", 34, 10.0f);
    EXPECT_EQ(f.lines, std::vector<std::string>{"a…"});
}

// ------------------------------------------------------------------ label drawing

TEST(RenderKeyImage, LabelAloneIsCentred) {
    const RgbImage img = render(face("Ton"), "label-ton");
    const Ink box = ink(img);
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR((box.left + box.right) / 2.0, 71.5, 2.0);
    // Size 56: the line (62.72 high) sits in the middle of rows 10-134; the
    // capitals reach from the baseline up about 0.73 of the em.
    const float scale = dejavu().scale_for(56);
    const float baseline = 10 + (124 - 62.72f) * 0.5f + (62.72f - 56) * 0.5f + 1901 * scale;
    EXPECT_NEAR(box.bottom, baseline, 1.5);
    EXPECT_GT(box.height(), 35);
}

TEST(RenderKeyImage, LinesStackByTheLineHeight) {
    const RgbImage one = render(face("Aa"));
    const RgbImage two = render(face("Aa\nAa"), "label-two-lines");
    const Ink top = ink(two, 0, 71);
    const Ink bottom = ink(two, 72, 143);
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    // Size 54, line height 60.48: the same ink one line lower.
    EXPECT_NEAR(bottom.top - top.top, 60.48, 1.0);
    EXPECT_NEAR(top.left, bottom.left, 0);
    EXPECT_LT(ink(one).top, bottom.top);
}

// A key with a megabyte label shows what a key with its beginning shows:
// filled lines at the smallest size, the last cut with "…".
TEST(RenderKeyImage, AMegabyteLabelDrawsLikeItsBeginning) {
    std::string label;
    while (label.size() < 1'000'000) label += "Lautstärke leiser ";
    const RgbImage alone = render(face(label), "label-megabyte");
    EXPECT_EQ(alone, render(face(label.substr(0, 3000))));
    const RgbImage under = render(face(label, "speaker-high", 0.5f), "label-megabyte-under-symbol");
    EXPECT_EQ(under, render(face(label.substr(0, 3000), "speaker-high", 0.5f)));
}

// DejaVu Sans Bold with its line height (ascender - descender) cut to 200
// font units: at the last-resort size 17 a "W" is about 180 pixels wide and
// 127 high, and the baseline comes to lie near the bottom of the key.
const LabelFont& wide_font() {
    static const LabelFont* font = [] {
        auto bytes = test::read_bytes(test::kDejaVuBold);
        const auto be16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]); };
        const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
        size_t hhea = 0;
        for (uint32_t i = 0; i < be16(4); ++i) {
            const size_t rec = 12 + i * 16;
            if (std::string(bytes.begin() + rec, bytes.begin() + rec + 4) == "hhea") hhea = be32(rec + 8);
        }
        EXPECT_NE(hhea, 0u);
        bytes[hhea + 4] = 800 >> 8, bytes[hhea + 5] = 800 & 0xFF;  // ascender 800
        bytes[hhea + 6] = 600 >> 8, bytes[hhea + 7] = 600 & 0xFF;  // descender 600
        const auto path = test::temp_dir() / "wide.ttf";
        test::write_bytes(path, bytes);
        auto loaded = load_label_font(path, {});
        EXPECT_TRUE(loaded.ok());
        return new LabelFont(std::move(loaded).value());
    }();
    return *font;
}

// A character wider than the key stays on its line and is drawn cut off at
// both edges: what shows is exactly the part of the glyph, drawn where the
// line puts it, that lies on the key (here on a canvas of 400 x 144 whose
// middle 144 columns are the key).
TEST(RenderKeyImage, WideCharacterIsCutOffAtTheEdge) {
    const LabelFont& font = wide_font();
    ASSERT_EQ(font.ascender() - font.descender(), 200);
    const FittedLabel fitted = fit_label(font, "W", 56, 124);
    EXPECT_TRUE(fitted.last_resort);
    EXPECT_EQ(fitted.lines, std::vector<std::string>{"W"});
    const float w = measure_text_width(font, "W", 17);
    ASSERT_GT(w, 170.0f);

    const RgbImage img = render_key_image(face("W"), font);
    test::save_png("label-wide-character", img);

    // The reference: the glyph at the line's pen position and baseline
    // (one line of 19.04 in the 124 rows below 10, centred), 128 columns
    // further right on the wide canvas.
    constexpr int32_t kShift = 128;
    const float scale = font.scale_for(17);
    const float ascent = static_cast<float>(font.ascender()) * scale;
    const float descent = static_cast<float>(font.descender()) * scale;
    const float baseline = 10.0f + (124.0f - 19.04f) * 0.5f + (19.04f - (ascent - descent)) * 0.5f + ascent;
    const float x = (124.0f - w) * 0.5f + 10.0f;
    RgbImage wide = RgbImage::filled(144 + 2 * kShift, 144, 0, 0, 0);
    const auto glyph = font.outline(font.glyph_for(U'W'), 17, x + kShift, baseline);
    ASSERT_TRUE(glyph);
    draw_label_glyph(*glyph, wide, kWhite);
    RgbImage expected = RgbImage::filled(144, 144, 0, 0, 0);
    for (int32_t yy = 0; yy < 144; ++yy) {
        for (int32_t xx = 0; xx < 144; ++xx) {
            const Px p = pixel(wide, xx + kShift, yy);
            blend_pixel(expected, xx, yy, {p.r, p.g, p.b}, 1.0f);
        }
    }
    EXPECT_EQ(img, expected);

    // The glyph reaches past both edges, and most of it lies on the key.
    const Ink box = ink(img);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 143);
    EXPECT_LT(ink_box(wide, 0, 0, 0).left, kShift);
    EXPECT_GT(ink_box(wide, 0, 0, 0).right, kShift + 143);
    EXPECT_GT(box.height(), 100);
}

// ------------------------------------------------------------------ symbols

TEST(RenderKeyImage, SymbolWithoutLabelUsesTheInsetBox) {
    // P = 124, inset 17.36, symbol size 89.28; with a level bar P = 108, 77.76.
    for (auto [level, box_top, box_bottom, size] :
         {std::tuple{std::optional<float>{}, 27.36f, 116.64f, 89.28f},
          std::tuple{std::optional<float>{0.5f}, 25.12f, 102.88f, 77.76f}}) {
        const RgbImage img = render(face("", "square", level), level ? "symbol-square-level" : "symbol-square");
        const Ink box = ink(img, 0, 118);
        ASSERT_FALSE(box.empty());
        EXPECT_NEAR((box.left + box.right + 1) / 2.0, 72.0, 1.0);
        EXPECT_NEAR((box.top + box.bottom + 1) / 2.0, (box_top + box_bottom) / 2.0, 1.0);
        EXPECT_LE(box.height(), size + 1);
        EXPECT_GT(box.height(), size * 0.6f);
    }
}

TEST(RenderKeyImage, SymbolWithLabelFillsThePictureBox) {
    const RgbImage img = render(face("Lautsprecher", "speaker-high"), "symbol-and-label");
    // A = 84.4: the symbol lies within rows 10-84, the label below 86.4.
    const Ink symbol = ink(img, 0, 85);
    const Ink label = ink(img, 86, 143);
    ASSERT_FALSE(symbol.empty());
    ASSERT_FALSE(label.empty());
    EXPECT_GE(symbol.top, 10);
    EXPECT_NEAR((symbol.top + symbol.bottom + 1) / 2.0, 47.2, 1.0);
    EXPECT_GT(symbol.height(), 40);
    EXPECT_GE(label.top, 86);
    EXPECT_LE(label.bottom, 134);
    EXPECT_NEAR((label.left + label.right + 1) / 2.0, 72.0, 2.5);
}

TEST(RenderKeyImage, UnknownSymbolLeavesTheLabelAlone) {
    EXPECT_EQ(render(face("Ton", "kein-symbol")), render(face("Ton")));
    EXPECT_EQ(render(face("", "kein-symbol", 0.3f)), render(face("", std::nullopt, 0.3f)));
}

TEST(RenderKeyImage, SymbolNamesAreLookedUpLoosely) {
    EXPECT_EQ(render(face("", " Speaker_High ")), render(face("", "speaker-high"), "symbol-speaker-high"));
}

// ------------------------------------------------------------------ pictures

struct PictureCase {
    uint32_t w, h;
    int32_t x, y, nw, nh;
};

TEST(RenderKeyImage, PictureIsScaledAndCentredInItsBox) {
    const config::Rgb red{215, 0, 21};
    // Label and level: P = 64.8.
    const PictureCase cases[] = {
        {1000, 500, 10, 11, 124, 62},  // scale 0.124
        {10, 10, 40, 10, 65, 65},      // scale 6.48, enlarged
        {3, 400, 72, 10, 0, 65},       // nearest(0.486) = 0 becomes 1 column at nearest(71.5)
    };
    for (const auto& c : cases) {
        const auto path = test::temp_dir() / fmt::format("red-{}x{}.png", c.w, c.h);
        test::write_png(path, test::solid_rgba(c.w, c.h, red.r, red.g, red.b, 255));
        KeyFace f = face("Bild", std::nullopt, 0.25f);
        f.icon = path;
        const RgbImage img = render(f, fmt::format("picture-{}x{}", c.w, c.h));
        const Ink box = ink_box(img, 0, 0, 0, 0, 74);
        EXPECT_EQ(box.left, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(box.top, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(box.width(), std::max(1, c.nw)) << c.w << "x" << c.h;
        EXPECT_EQ(box.height(), c.nh) << c.w << "x" << c.h;
        EXPECT_EQ(pixel(img, box.left, box.top), (Px{215, 0, 21}));
        EXPECT_EQ(pixel(img, box.right, box.bottom), (Px{215, 0, 21}));
    }
}

TEST(RenderKeyImage, PictureAlphaBlendsOverTheBackground) {
    const auto path = test::temp_dir() / "half.png";
    test::write_png(path, test::solid_rgba(20, 20, 255, 255, 255, 128));
    KeyFace f = face("", std::nullopt, std::nullopt, kBlack);
    f.icon = path;
    const RgbImage img = render(f);
    // No label: P = 124, the picture becomes 124 x 124 at (10, 10).
    EXPECT_EQ(pixel(img, 70, 70), (Px{128, 128, 128}));
    EXPECT_EQ(pixel(img, 9, 70), (Px{0, 0, 0}));
}

TEST(RenderKeyImage, PictureReplacesTheSymbol) {
    const auto path = test::temp_dir() / "transparent.png";
    test::write_png(path, test::solid_rgba(8, 8, 255, 255, 255, 0));
    KeyFace with_picture = face("Ton", "speaker-high");
    with_picture.icon = path;
    // A fully transparent picture draws nothing, yet the symbol stays away and
    // the label sits below the picture box at size 34.
    const RgbImage img = render(with_picture);
    EXPECT_TRUE(ink(img, 0, 85).empty());
    const Ink label = ink(img);
    EXPECT_GE(label.top, 86);
    EXPECT_NE(img, render(face("Ton")));
}

TEST(RenderKeyImage, UnusablePictureIsNotedEveryTimeAndSkipped) {
    const auto missing = test::temp_dir() / "fehlt.png";
    KeyFace f = face("Ton", "gear");
    f.icon = missing;
    const std::string note = "Hinweis: Icon " + missing.string() + " nicht ladbar (No such file or directory)\n";
    testing::internal::CaptureStderr();
    const RgbImage first = render(f);
    const RgbImage second = render(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note + note);
    EXPECT_EQ(first, render(face("Ton", "gear")));
    EXPECT_EQ(second, first);

    KeyFace no_symbol = face("Ton");
    no_symbol.icon = missing;
    testing::internal::CaptureStderr();
    EXPECT_EQ(render(no_symbol), render(face("Ton")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note);
}

// The note shows the path as text: bytes that are no UTF-8 become U+FFFD.
TEST(RenderKeyImage, UnusablePictureNoteShowsThePathAsText) {
    const auto dir = test::temp_dir();
    KeyFace f = face("Ton");
    f.icon = dir / "fehlt-\xff.png";
    testing::internal::CaptureStderr();
    render(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Hinweis: Icon " + dir.string() + "/fehlt-\uFFFD.png nicht ladbar (No such file or directory)\n");
}

// Whatever layout the file holds (grey, RGB, RGBA), the picture is drawn in
// its own colours.
TEST(RenderKeyImage, PicturesOfEveryFormatAndLayoutAreDrawn) {
    const test::Picture colour = test::solid_rgba(30, 20, 40, 160, 220, 255);
    const auto png = test::temp_dir() / "layout.png";
    const auto grey = test::temp_dir() / "layout-grey.png";
    const auto bmp = test::temp_dir() / "layout.bmp";
    const auto tif = test::temp_dir() / "layout.TIF";
    const auto jpg = test::temp_dir() / "layout.jpeg";
    test::write_png(png, colour);
    test::write_png_gray(grey, 30, 20, std::vector<uint8_t>(600, 90));
    test::write_bmp(bmp, colour);
    test::write_tiff(tif, colour);
    test::write_jpeg(jpg, colour, 95);
    const struct {
        std::filesystem::path path;
        Px expected;
        int tolerance;
    } cases[] = {
        {png, {40, 160, 220}, 0}, {grey, {90, 90, 90}, 0}, {bmp, {40, 160, 220}, 0},
        {tif, {40, 160, 220}, 0}, {jpg, {40, 160, 220}, 3},
    };
    for (const auto& c : cases) {
        KeyFace f = face("");
        f.icon = c.path;
        testing::internal::CaptureStderr();
        const RgbImage img = render(f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
        // No label: P = 124, the picture becomes 124 x 83 at (10, 31).
        const Ink box = ink(img);
        EXPECT_EQ(box.left, 10) << c.path;
        EXPECT_EQ(box.top, 31) << c.path;
        EXPECT_EQ(box.width(), 124) << c.path;
        EXPECT_EQ(box.height(), 83) << c.path;
        const Px centre = pixel(img, 72, 72);
        EXPECT_NEAR(centre.r, c.expected.r, c.tolerance) << c.path;
        EXPECT_NEAR(centre.g, c.expected.g, c.tolerance) << c.path;
        EXPECT_NEAR(centre.b, c.expected.b, c.tolerance) << c.path;
    }
}

// The note carries the image codec's own text.
TEST(RenderKeyImage, UnusablePictureNoteCarriesTheCodecsText) {
    const auto text = test::temp_dir() / "text.png";
    test::write_bytes(text, {'h', 'a', 'l', 'l', 'o'});
    const auto named = test::temp_dir() / "picture.txt";
    test::write_png(named, test::solid_rgba(4, 4, 255, 0, 0, 255));
    const auto folder = test::temp_dir() / "folder.png";
    std::filesystem::create_directories(folder);
    // A named pipe without a writer and a device are refused at once (a
    // device of endless data such as /dev/zero as /dev/null is), an enormous
    // file unread.
    const vestrel::test::PipeWithoutWriter pipe(test::temp_dir() / "pipe.png");
    const std::filesystem::path& fifo = pipe.path();
    const auto device = test::temp_dir() / "device.png";
    std::filesystem::create_symlink("/dev/null", device);
    const auto huge = test::temp_dir() / "huge.png";
    test::write_bytes(huge, {});
    std::filesystem::resize_file(huge, kPictureFileLimit + 1);  // sparse: nothing is written
    // A downloaded icon whose Huffman table declares more codes than a
    // table holds (it once wrote past a decoder's tables).
    const std::filesystem::path huffman = std::filesystem::path(VESTREL_TEST_PICTURES) / "dht-more-than-256-codes.jpg";
    // Files of a few bytes that declare large pictures.
    const std::filesystem::path pictures(VESTREL_TEST_PICTURES);
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {text, "die Daten sind kein PNG-Bild"},
        {huffman, "die JPEG-Daten lassen sich nicht lesen (Bogus Huffman table definition)"},
        {pictures / "idat-empty-first.png", "die PNG-Daten sind zu kurz für ein Bild von 300 × 200 Pixeln"},
        {pictures / "bmp-7000-no-pixels.bmp", "die BMP-Daten sind zu kurz für ein Bild von 7000 × 7000 Pixeln"},
        {pictures / "tiff-7000-no-strip.tif", "die TIFF-Daten sind zu kurz für ein Bild von 7000 × 7000 Pixeln"},
        {named, "die Endung „.txt“ nennt kein Bildformat"},
        {folder, "Is a directory"},
        {fifo, "keine normale Datei, sondern eine benannte Pipe"},
        {device, "keine normale Datei, sondern ein Gerät"},
        {huge, "die Datei ist größer als 256 MB"},
    };
    for (const auto& [path, reason] : cases) {
        KeyFace f = face("Ton");
        f.icon = path;
        testing::internal::CaptureStderr();
        const RgbImage img = render(f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Hinweis: Icon " + path.string() + " nicht ladbar (" + reason + ")\n");
        EXPECT_EQ(img, render(face("Ton"))) << path;
    }
}

// ------------------------------------------------------------------ threads

// One label font shared for reading: threads drawing at the same time get the
// same pixels as one thread alone.
TEST(RenderKeyImage, OneFontSharedByThreadsDrawsTheSame) {
    const std::vector<KeyFace> faces = {
        face("Lautsprecher", "speaker-high"), face("Kopfhörer", "headphones", 0.4f),
        face("E-Mail-Konto abrufen", "folder"), face("WMW Quak"), face("", "gear", 1.0f),
    };
    std::vector<RgbImage> alone;
    for (const KeyFace& f : faces) alone.push_back(render(f));
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 40; ++i) {
                const size_t k = (i + t) % faces.size();
                if (render_key_image(faces[k], dejavu()) != alone[k]) ++differing;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

// ------------------------------------------------------------------ a few looks

TEST(RenderKeyImage, TypicalFacesForAPerson) {
    render(KeyFace::make(kWhite, kGrey, "42%", "speaker-low", 0.42f), "look-volume");
    render(KeyFace::make(kWhite, {215, 0, 21}, "Stumm", "speaker-x", 0.0f), "look-muted");
    render(KeyFace::make(kWhite, {31, 138, 59}, "OK", "check-circle", std::nullopt), "look-success");
    render(KeyFace::make(kWhite, kGrey, "E-Mail-Konto abrufen", "", std::nullopt), "look-hyphen");
    render(KeyFace::make(kWhite, kGrey, "Kopfhörer", "headphones", std::nullopt), "look-headphones");
    render(KeyFace::make(kWhite, {58, 58, 60}, "…", "gear", std::nullopt), "look-live-empty");
    render(KeyFace::make(kWhite, kGrey, "Donaudampfschifffahrtsgesellschaftskapitän mit sehr langem Namen",
                         "", std::nullopt),
           "look-last-resort");

    // A picture with a soft round edge and a colour gradient, shrunk.
    test::Picture round = test::Picture::blank(256, 256, sorvalix::images::PixelLayout::Rgba8);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            const float d = std::hypot(static_cast<float>(x) - 127.5f, static_cast<float>(y) - 127.5f);
            uint8_t* p = round.pixel(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 200;
            p[3] = static_cast<uint8_t>(std::clamp(120.0f - d, 0.0f, 1.0f) * 255);
        }
    }
    const auto path = test::temp_dir() / "round.png";
    test::write_png(path, round);
    KeyFace pic = KeyFace::make(kWhite, kGrey, "Browser", "", std::nullopt);
    pic.symbol.reset();
    pic.icon = path;
    render(pic, "look-picture");
}

#if FREETYPE_MAJOR == 2 && FREETYPE_MINOR == 12 && FREETYPE_PATCH == 1
// One pixel golden for the FreeType version of the build machine.
TEST(RenderKeyImage, GoldenChecksumOnFreeType2121) {
    const RgbImage img = render(KeyFace::make(kWhite, kGrey, "Lautsprecher", "speaker-high", 0.6f));
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : img.pixels) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(hash, 17447061339293627237ull) << "update the golden after a deliberate change";
}
#endif

}  // namespace
}  // namespace vestrel::render
