/*
 * Copies a glyph's outline out of a FreeType face, scales and places it, and later turns it into
 * covered pixels. The factory splits the requested origin into a whole-pixel anchor and a fraction
 * that is baked into the outline, so one glyph can be drawn again at another anchor with the same
 * subpixel shape. Rasterising clips to both image and glyph box, then passes FreeType's spans to
 * the caller's step pixel by pixel. Outline coordinates grow upwards and image rows downwards,
 * hence the sign changes throughout.
 */
#include "render/freetype_glyph.hpp"
#include "render/numeric.hpp"

#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

namespace vestrel::render {

// Owns the copied outline. `library` stays null until the outline is allocated, which tells the
// destructor whether there is anything to release. The FreeType library must outlive the glyph,
// since releasing the outline goes through it.
struct OutlinedGlyph::Impl {
    FT_Library library = nullptr;
    FT_Outline outline{};
    ~Impl() {
        if (library) FT_Outline_Done(library, &outline);
    }
};

OutlinedGlyph::OutlinedGlyph(std::unique_ptr<Impl> impl, PixelBox box, int32_t ax, int32_t ay)
    : impl_(std::move(impl)), box_(box), anchor_x_(ax), anchor_y_(ay) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it.
OutlinedGlyph::OutlinedGlyph(OutlinedGlyph&&) noexcept = default;
OutlinedGlyph& OutlinedGlyph::operator=(OutlinedGlyph&&) noexcept = default;
OutlinedGlyph::~OutlinedGlyph() = default;

namespace {

// Converts 1/64 pixels to whole pixels, rounding down. Plain division would round negative values
// towards zero: -65 must give -2, not -1.
int64_t floor64(FT_Pos v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
int64_t ceil64(FT_Pos v) { return -floor64(-v); }

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct SpanContext {
    int64_t anchor_x;
    int64_t anchor_y;
    OutlinedGlyph::PixelStep step;
    void* context;
};

// Span rows count upwards from the anchor: row y covers [y, y + 1) above it,
// which is image row anchor_y - y - 1.
void on_spans(int y, int count, const FT_Span* spans, void* user) {
    const auto* ctx = static_cast<const SpanContext*>(user);
    const int64_t row = ctx->anchor_y - y - 1;
    for (int i = 0; i < count; ++i) {
        const FT_Span& s = spans[i];
        // Skipping empty spans keeps the promise that the step sees coverage from 1 to 255.
        if (s.coverage == 0) continue;
        for (int j = 0; j < s.len; ++j) {
            ctx->step(ctx->context, static_cast<int32_t>(ctx->anchor_x + s.x + j),
                      static_cast<int32_t>(row), s.coverage);
        }
    }
}

}  // namespace

void OutlinedGlyph::rasterise(int32_t anchor_x, int32_t anchor_y, int32_t width, int32_t height,
                              PixelStep step, void* context) const {
    // A glyph that has been moved from has no outline left and draws nothing.
    if (!impl_ || width <= 0 || height <= 0) return;
    // The visible image in span coordinates: x from -anchor_x, rows from
    // anchor_y - height up to anchor_y.
    const int64_t x_min = -static_cast<int64_t>(anchor_x);
    const int64_t x_max = x_min + width;
    const int64_t y_min = static_cast<int64_t>(anchor_y) - height;
    const int64_t y_max = anchor_y;
    // Only what overlaps the glyph's own box needs a pass of the rasteriser.
    const int64_t gx_min = box_.left, gx_max = static_cast<int64_t>(box_.left) + box_.width;
    // The box is flipped into upward rows: top -12 and height 15 give rows from -3 up to 12, the
    // upper end excluded.
    const int64_t gy_min = -(static_cast<int64_t>(box_.top) + box_.height), gy_max = -static_cast<int64_t>(box_.top);
    FT_BBox clip;
    clip.xMin = static_cast<FT_Pos>(std::max(x_min, gx_min));
    clip.xMax = static_cast<FT_Pos>(std::min(x_max, gx_max));
    clip.yMin = static_cast<FT_Pos>(std::max(y_min, gy_min));
    clip.yMax = static_cast<FT_Pos>(std::min(y_max, gy_max));
    if (clip.xMin >= clip.xMax || clip.yMin >= clip.yMax) return;

    SpanContext ctx{anchor_x, anchor_y, step, context};
    FT_Raster_Params params{};
    params.source = &impl_->outline;
    // Direct mode sends spans to the callback instead of filling a bitmap, and the clip flag makes
    // `clip_box` count. Without it the step would also get pixels outside the image.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = on_spans;
    params.user = &ctx;
    params.clip_box = clip;
    FT_Outline_Render(impl_->library, &impl_->outline, &params);
}

std::optional<OutlinedGlyph> GlyphFactory::outline(FT_Face face, FT_UInt glyph, float scale, float x,
                                                   float y) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return std::nullopt;
    FT_GlyphSlot slot = face->glyph;
    // Glyphs without contours, such as a space, end here; that is a normal result.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
        slot->outline.n_points <= 0)
        return std::nullopt;

    auto impl = std::make_unique<OutlinedGlyph::Impl>();
    FT_Library library = slot->library;
    if (FT_Outline_New(library, slot->outline.n_points, slot->outline.n_contours, &impl->outline) != 0)
        return std::nullopt;
    impl->library = library;
    // The copy is needed because the face's glyph slot is overwritten by the next load.
    FT_Outline_Copy(&slot->outline, &impl->outline);

    // The origin's whole pixel becomes the anchor; its fraction moves the
    // outline. Outline coordinates grow upwards, image rows downwards.
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const int32_t ax = to_pixel(fx);
    const int32_t ay = to_pixel(fy);
    // An infinite or NaN position has no usable fraction: subtracting its floor would give NaN and
    // spoil every point.
    const float dx = std::isfinite(x) ? x - fx : 0.0f;
    const float dy = std::isfinite(y) ? y - fy : 0.0f;
    for (int i = 0; i < static_cast<int>(impl->outline.n_points); ++i) {
        FT_Vector& p = impl->outline.points[i];
        const float u = static_cast<float>(p.x) * scale + dx;
        // The downward fraction is subtracted since outline y points up. For y = 20.25 the anchor
        // row is 20, and a point 10 pixels above the origin lies 9.75 above the anchor.
        const float v = static_cast<float>(p.y) * scale - dy;
        // Back to FreeType's 1/64 pixels: 100 font units at scale 0.25 with a fraction of 0.5 give
        // 25.5 pixels, stored as 1632.
        p.x = to_pixel(u * 64.0f);
        p.y = to_pixel(v * 64.0f);
    }

    FT_BBox bbox;
    FT_Outline_Get_BBox(&impl->outline, &bbox);
    PixelBox box;
    box.left = clamp32(floor64(bbox.xMin));
    // The highest outline point becomes the top edge, negated: a yMax of 624, or 9.75 pixels,
    // rounds up to 10 and gives top -10.
    box.top = clamp32(-ceil64(bbox.yMax));
    box.width = clamp32(ceil64(bbox.xMax) - floor64(bbox.xMin));
    box.height = clamp32(ceil64(bbox.yMax) - floor64(bbox.yMin));
    return OutlinedGlyph(std::move(impl), box, ax, ay);
}

std::pair<int32_t, int32_t> vertical_metrics(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF, so its fields must not be read
    // then.
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)) != 0)
        return {os2->sTypoAscender, os2->sTypoDescender};
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea) return {hhea->Ascender, hhea->Descender};
    return {face->ascender, face->descender};
}

}  // namespace vestrel::render
