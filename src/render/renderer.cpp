/*
 * Draws one key face into an RGB picture in layers: background, level bar, icon or symbol, then
 * label. render_key_image divides the height before it draws the picture, because the picture box
 * decides how large an icon is asked for and where the label begins. Icons come from the picture
 * cache already resized, and a symbol steps in when no icon could be used. The label is first
 * fitted to the height left, at smaller and smaller sizes, and then drawn glyph by glyph. Glyphs
 * and the bar go through blend_pixel, which clips to the picture.
 */
#include "render/renderer.hpp"
#include "render/freetype_glyph.hpp"
#include "render/label_font_impl.hpp"
#include "render/numeric.hpp"

#include "core/unicode.hpp"
#include "icons/symbol_font.hpp"
#include "icons/symbols.hpp"
#include "sorvalix/images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vestrel::render {

RgbImage RgbImage::filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    RgbImage img;
    img.width = width;
    img.height = height;
    // Widened to size_t before multiplying, so that large sides do not wrap in 32 bits.
    img.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
    }
    return img;
}

// Taken by value so that the pixel buffer can be moved on: a caller who gives its picture away
// pays for no copy.
sorvalix::images::Image to_codec_image(RgbImage image) {
    sorvalix::images::Image out;
    out.width = image.width;
    out.height = image.height;
    out.layout = sorvalix::images::PixelLayout::Rgb8;
    out.pixels = std::move(image.pixels);
    return out;
}

KeyFace KeyFace::make(config::Rgb fg, config::Rgb bg, std::string label, std::string_view symbol,
                      std::optional<float> level) {
    KeyFace face;
    face.label = std::move(label);
    face.symbol = std::string(symbol);
    face.level = level;
    face.bg = bg;
    face.fg = fg;
    return face;
}

// Mixes the colour over the pixel by alpha: 200 over 100 at 0.25 gives 200 * 0.25 + 100 * 0.75 =
// 125.
void blend_pixel(RgbImage& image, int32_t x, int32_t y, config::Rgb colour, float alpha) {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= image.width || static_cast<uint32_t>(y) >= image.height)
        return;
    // std::clamp lets NaN through, so it is caught before the mixing.
    if (std::isnan(alpha)) return;
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    const float keep = 1.0f - a;
    uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3;
    p[0] = to_channel(static_cast<float>(colour.r) * a + static_cast<float>(p[0]) * keep);
    p[1] = to_channel(static_cast<float>(colour.g) * a + static_cast<float>(p[1]) * keep);
    p[2] = to_channel(static_cast<float>(colour.b) * a + static_cast<float>(p[2]) * keep);
}

namespace {

struct BlendContext {
    RgbImage* image;
    config::Rgb colour;
};

// Callback for rasterise: the context is a BlendContext on the caller's stack, so the pointer
// holds only during that call.
void blend_step(void* context, int32_t x, int32_t y, uint8_t coverage) {
    auto* ctx = static_cast<BlendContext*>(context);
    blend_pixel(*ctx->image, x, y, ctx->colour, static_cast<float>(coverage) / 255.0f);
}

int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A side above INT32_MAX would turn negative in a plain cast.
int32_t dim(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); }

}  // namespace

void draw_symbol_glyph(const OutlinedGlyph& glyph, RgbImage& image, int32_t x, int32_t y,
                       config::Rgb colour) {
    BlendContext ctx{&image, colour};
    // x and y say where the top left corner of the glyph's box goes, so the box's offset is taken
    // off: x = 40 with left = 3 passes 37. The 64-bit difference cannot overflow before it is
    // clamped.
    glyph.rasterise(saturate(static_cast<int64_t>(x) - glyph.box().left),
                    saturate(static_cast<int64_t>(y) - glyph.box().top), dim(image.width), dim(image.height),
                    blend_step, &ctx);
}

void draw_label_glyph(const OutlinedGlyph& glyph, RgbImage& image, config::Rgb colour) {
    BlendContext ctx{&image, colour};
    // The glyph carries its place from when its outline was made, so the caller passes no
    // position.
    glyph.rasterise(glyph.anchor_x(), glyph.anchor_y(), dim(image.width), dim(image.height), blend_step, &ctx);
}

namespace {

constexpr float kColumnLeft = 10.0f;
constexpr float kColumnWidth = 124.0f;
constexpr float kContentTop = 10.0f;

void draw_level_bar(RgbImage& img, float level, config::Rgb fg) {
    // NaN counts as an empty bar.
    const float v = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    // At v = 0.5 the fill ends at 72: pixel 71, with its centre at 71.5, gets the full colour,
    // pixel 72 only a quarter of it.
    const float fill_end = 14.0f + 116.0f * v;
    for (int32_t y = 124; y <= 133; ++y) {
        for (int32_t x = 14; x <= 129; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const float py = static_cast<float>(y) + 0.5f;
            // The nearest point on the centre line between 19 and 125; measuring the distance from
            // there rounds both ends of the bar.
            const float qx = std::clamp(px, 19.0f, 125.0f);
            const float dx = px - qx;
            const float dy = py - 129.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Softens the edge over one pixel: full coverage up to distance 4.5, half at 5, none
            // from 5.5 on.
            const float coverage = std::clamp(5.0f - d + 0.5f, 0.0f, 1.0f);
            const float alpha = px < fill_end ? coverage : 0.25f * coverage;
            blend_pixel(img, x, y, fg, alpha);
        }
    }
}

void print_note(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The size a decoded picture of w × h is drawn at in the picture box of
// height p: as large as fits, keeping its aspect ratio, at least one pixel
// each way; nothing (0 × 0) when the picture or the box is empty.
PictureCache::Size fit_picture(uint32_t width, uint32_t height, float p) {
    if (width == 0 || height == 0 || p < 1.0f) return {0, 0};
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The tighter side decides: 248 x 124 in a box of height 124 gives min(0.5, 1) and is drawn at
    // 124 x 62.
    const float scale = std::min(kColumnWidth / w, p / h);
    // Without the lower bound a very flat picture, such as 1000 x 1, could round to height 0 and
    // vanish.
    return {std::max<uint32_t>(1, to_size(w * scale)), std::max<uint32_t>(1, to_size(h * scale))};
}

// Draws a picture already resized for the picture box of height p (RGBA, 8
// bits per channel), centred in it.
void draw_picture(RgbImage& img, const sorvalix::images::Image& scaled, float p) {
    if (scaled.empty()) return;
    const uint32_t nw = scaled.width, nh = scaled.height;
    const int32_t ox = to_pixel((kColumnWidth - static_cast<float>(nw)) * 0.5f + kColumnLeft);
    const int32_t oy = to_pixel((p - static_cast<float>(nh)) * 0.5f + kContentTop);
    for (uint32_t j = 0; j < nh; ++j) {
        const int32_t y = saturate(static_cast<int64_t>(oy) + j);
        for (uint32_t i = 0; i < nw; ++i) {
            const uint8_t* px = scaled.pixel(i, j);
            const int32_t x = saturate(static_cast<int64_t>(ox) + i);
            // Alpha 0 leaves the pixel and alpha 1 replaces it: the blend
            // gives exactly that, so those pixels skip its arithmetic.
            if (px[3] == 0) continue;
            // This path writes without blend_pixel, so it has to check the bounds itself.
            if (px[3] == 255 && x >= 0 && y >= 0 && static_cast<uint32_t>(x) < img.width &&
                static_cast<uint32_t>(y) < img.height) {
                uint8_t* d = img.pixels.data() + (static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 3;
                d[0] = px[0], d[1] = px[1], d[2] = px[2];
                continue;
            }
            blend_pixel(img, x, y, config::Rgb{px[0], px[1], px[2]}, static_cast<float>(px[3]) / 255.0f);
        }
    }
}

// The compiled-in symbol font, parsed for one drawing on the label font's
// FreeType library (made and dropped under its lock; the face is our own).
struct SymbolFace {
    LabelFont::Impl& owner;
    FT_Face face = nullptr;
    explicit SymbolFace(LabelFont::Impl& font) : owner(font) {
        const std::lock_guard lock(owner.freetype);
        // FreeType reads from these bytes without copying them, so they must stay in place until
        // FT_Done_Face.
        if (FT_New_Memory_Face(owner.library, icons::SYMBOL_FONT.data(),
                               static_cast<FT_Long>(icons::SYMBOL_FONT.size()), 0, &face) != 0) {
            // The font is part of the program: failing to parse it is a defect of the build.
            std::fputs("eingebaute Symbolschrift\n", stderr);
            std::abort();
        }
    }
    ~SymbolFace() {
        const std::lock_guard lock(owner.freetype);
        FT_Done_Face(face);
    }
    // A copy would release the same face twice.
    SymbolFace(const SymbolFace&) = delete;
    SymbolFace& operator=(const SymbolFace&) = delete;
};

// Draws the named symbol into the picture box of height p; false when there
// is nothing to draw (unknown name, glyph without outline).
bool draw_symbol(RgbImage& img, const LabelFont& font, std::string_view name, bool has_label, float p,
                 config::Rgb fg) {
    // A symbol standing alone gets a margin of 14% on each side; above a label it uses the whole
    // box. For p = 124 the margin is 17.36 and leaves 89.28.
    const float inset = has_label ? 0.0f : 0.14f * p;
    const auto cp = icons::symbol_codepoint(name);
    if (!cp) return false;
    SymbolFace sf(font.impl());
    const FT_UInt glyph_index = FT_Get_Char_Index(sf.face, *cp);
    const float box = p - 2.0f * inset;
    const float size = std::clamp(box, 1.0f, 124.0f);
    const auto [asc, desc] = vertical_metrics(sf.face);
    // Scaled by the font's full height from descender to ascender, not by the single glyph, so
    // symbols keep their sizes relative to each other.
    const float scale = size / static_cast<float>(asc - desc);
    const auto glyph = GlyphFactory::outline(sf.face, glyph_index, scale, 0.0f, 0.0f);
    if (!glyph) return false;
    const float w = static_cast<float>(glyph->box().width);
    const float h = static_cast<float>(glyph->box().height);
    // Centred by the box of the outline itself, which is why the glyph is outlined at 0, 0 first
    // and placed afterwards.
    const int32_t x = to_pixel(kColumnLeft + (kColumnWidth - w) * 0.5f);
    const int32_t y = to_pixel(kContentTop + inset + (box - h) * 0.5f);
    draw_symbol_glyph(*glyph, img, x, y, fg);
    return true;
}

void draw_label(RgbImage& img, const LabelFont& font, const FittedLabel& fitted, float label_top, float avail,
                config::Rgb fg) {
    const float s = fitted.size;
    const float scale = font.scale_for(s);
    const float ascent = static_cast<float>(font.ascender()) * scale;
    const float descent = static_cast<float>(font.descender()) * scale;
    // The same 1.12 line spacing that fit_label counts with; change both together, or fitted lines
    // no longer match the height they take.
    const float line_height = 1.12f * s;
    const float n = static_cast<float>(fitted.lines.size());
    const float block_top = label_top + (avail - n * line_height) * 0.5f;
    // The block of lines is centred in the height left, and each line's ascent and descent are
    // centred within its line height.
    float baseline = block_top + (line_height - (ascent - descent)) * 0.5f + ascent;
    for (const std::string& line : fitted.lines) {
        const std::u32string cps = decode_code_points(line);
        const float w = measure_text_width(font, std::u32string_view(cps), s);
        float x = (kColumnWidth - w) * 0.5f + kColumnLeft;
        uint32_t prev = 0;
        for (size_t i = 0; i < cps.size(); ++i) {
            const uint32_t g = font.glyph_for(cps[i]);
            // Kerning belongs to the pair, so it is applied before the glyph is placed and skipped
            // for the first one.
            if (i > 0) x = x + static_cast<float>(font.kerning(prev, g)) * scale;
            if (const auto outline = font.outline(g, s, x, baseline)) draw_label_glyph(*outline, img, fg);
            // Also done for glyphs without an outline, so that they keep their width in the line.
            x = x + static_cast<float>(font.advance(g)) * scale;
            prev = g;
        }
        baseline = baseline + line_height;
    }
}

}  // namespace

FittedLabel fit_label(const LabelFont& font, std::string_view label, float start_size, float avail) {
    size_t read = 0;
    // From 34 or 56 the steps of 2 end at 18; size 17 is left to the last resort below.
    for (float s = start_size; s >= 17.0f; s -= 2.0f) {
        // The most lines the height takes at this size; the layout stops at
        // one more, or at a line wider than the limit.
        size_t room = 0;
        while (room < 1'000'000 && avail >= (static_cast<float>(room + 1) * s) * 1.12f) ++room;
        LabelLines laid = first_label_lines(font, label, s, false, LayoutLimits{room, true});
        // Adds up over all attempts, so it counts characters again each time they are laid out.
        read += laid.characters_read;
        if (!laid.more && !laid.too_wide) return {s, std::move(laid.lines), false, read};
    }

    constexpr float kLastResortSize = 17.0f;
    // 19.04 is the line height at size 17 (17 * 1.12): a height of 41.2 takes two rows. At least
    // one row is allowed even when none fits.
    const float rows = std::floor(avail / 19.04f);
    const size_t limit = rows >= 1.0f ? static_cast<size_t>(std::min(rows, 1e6f)) : 1;
    LabelLines laid = first_label_lines(font, label, kLastResortSize, true, LayoutLimits{limit, false});
    read += laid.characters_read;
    std::vector<std::string> lines = std::move(laid.lines);
    if (laid.more) {
        // Shortened by whole code points, so no UTF-8 sequence is cut apart. If nothing fits
        // beside the ellipsis, it stands alone.
        std::u32string last = decode_code_points(lines.back());
        const auto too_wide = [&] {
            std::u32string with = last + U"\u2026";
            return measure_text_width(font, std::u32string_view(with), kLastResortSize) > kLabelWidthLimit;
        };
        while (!last.empty() && too_wide()) last.pop_back();
        last += U"\u2026";
        lines.back() = encode_utf8(last);
    }
    // The flag is true for every label that gets here, even if no text was cut.
    return {kLastResortSize, std::move(lines), true, read};
}

RgbImage render_key_image(const KeyFace& face, const LabelFont& font) {
    return render_key_image(face, font, shared_picture_cache());
}

RgbImage render_key_image(const KeyFace& face, const LabelFont& font, PictureCache& pictures) {
    RgbImage img = RgbImage::filled(kKeyImageSize, kKeyImageSize, face.bg.r, face.bg.g, face.bg.b);

    const bool has_level = face.level.has_value();
    if (has_level) draw_level_bar(img, *face.level, face.fg);
    const float content_bottom = has_level ? 118.0f : 134.0f;

    const bool has_label = !unicode::trim(face.label).empty();
    // With a label the picture gets 60% of the content height: down to 84.4 without a level bar,
    // 74.8 with one.
    const float picture_bottom = has_label ? (content_bottom - 10.0f) * 0.6f + 10.0f : content_bottom;
    const float picture_height = picture_bottom - kContentTop;

    bool picture = false;
    if (face.icon) {
        // The cache may call the fit more than once, for the decoding and again for the resizing,
        // so it must give the same size for the same input.
        auto fitted = pictures.fitted(
            *face.icon, [&](uint32_t w, uint32_t h) { return fit_picture(w, h, picture_height); });
        if (fitted) {
            // Set even when the picture is empty and draws nothing; the symbol is then not tried.
            picture = true;
            draw_picture(img, **fitted, picture_height);
        } else {
            print_note(fmt::format("Hinweis: Icon {} nicht ladbar ({})\n", unicode::utf8_lossy(face.icon->native()),
                                   fitted.error().display()));
        }
    }
    // Also reached when the icon failed to load, so the symbol is its fallback.
    if (!picture && face.symbol) picture = draw_symbol(img, font, *face.symbol, has_label, picture_height, face.fg);

    if (!has_label) return img;
    // With no picture drawn, the label takes the whole content height and starts at the larger
    // size, even if an icon or symbol was asked for.
    const float label_top = picture ? picture_bottom + 2.0f : kContentTop;
    const float start_size = picture ? 34.0f : 56.0f;
    const float avail = content_bottom - label_top;
    const FittedLabel fitted = fit_label(font, face.label, start_size, avail);
    draw_label(img, font, fitted, label_top, avail, face.fg);
    return img;
}

}  // namespace vestrel::render
