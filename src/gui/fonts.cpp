/*
 * Gathers font files and embedded symbol fonts, orders them into families of fallback faces, and
 * bakes the families into an ImGui atlas at fixed point sizes. window_font_definitions reads the
 * bytes and describes a family as a list of indices into one shared face list, its own faces
 * before the default ones. FontSet::install takes that result over, adds a family's first face as
 * a font and merges the rest into it. The lookups font and baked_size read what install stored, so
 * until it has run they give null and the requested size.
 */
#include "gui/fonts.hpp"

#include "core/regular_file.hpp"
#include "icons/symbol_font.hpp"
#include "render/label_font.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

using Bytes = std::shared_ptr<const std::vector<unsigned char>>;

// A font file's bytes, or nothing when it cannot be read as a regular file of
// at most kFontFileLimit bytes, or is empty.
Bytes read_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, render::kFontFileLimit);
    if (!bytes || bytes->empty()) return nullptr;
    return std::make_shared<const std::vector<unsigned char>>(bytes->begin(), bytes->end());
}

// Copies the embedded bytes so that built-in faces and faces from files are held in the same way.
Bytes embedded(std::span<const unsigned char> data) {
    return std::make_shared<const std::vector<unsigned char>>(data.begin(), data.end());
}

// Families refer to faces by the index returned here, which stays valid while the vector grows;
// removing or reordering entries would break them.
size_t add(FontDefinitions& defs, FontData d) {
    defs.data.push_back(std::move(d));
    return defs.data.size() - 1;
}

// The first readable file of a list, as a face named `name`.
std::optional<size_t> add_first_readable(FontDefinitions& defs, const std::string& name,
                                         const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        if (auto bytes = read_file(f)) return add(defs, FontData{name, f, std::move(bytes), 0, false});
    }
    return std::nullopt;
}

// Appends the defaults behind a family's own faces, leaving out one that is already there with the
// same path and embolden flag. If DejaVuSans.ttf is both the ui face and the default, Proportional
// lists it once. An emboldened face does not block its plain default, and embedded faces, having
// no path, never count as the same file.
std::vector<size_t> with_defaults(std::vector<size_t> own, const std::vector<size_t>& defaults,
                                  const FontDefinitions& defs) {
    for (size_t d : defaults) {
        bool same_file = std::any_of(own.begin(), own.end(), [&](size_t o) {
            return !defs.data[o].path.empty() && defs.data[o].path == defs.data[d].path &&
                   defs.data[o].embolden == defs.data[d].embolden;
        });
        if (!same_file) own.push_back(d);
    }
    return own;
}

// Baked sizes per family, in points.
constexpr float kProportionalSizes[] = {8, 10, 11, 11.5f, 12, 12.5f, 13, 14, 15, 16, 17.5f};
constexpr float kSemiboldSizes[] = {10, 12.5f, 13, 15, 17, 19, 22};
constexpr float kSymbolSizes[] = {15, 16};
constexpr float kSymbolFillSizes[] = {16};
constexpr float kMonospaceSizes[] = {11.5f, 12};

// Inclusive first/last pairs closed by a zero. ImGui keeps the pointer rather than a copy, so the
// table needs static storage.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // General Punctuation: – — „ “ ” … •
    0x20AC, 0x20AC,  // €
    0x2190, 0x21FF,  // Arrows: → ↻ ⇧
    0x2300, 0x23FF,  // Miscellaneous Technical: ⌃ ⌘ ⌥ ⏎
    0x25CF, 0x25CF,  // ●
    0x2713, 0x2717,  // ✓ ✗
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr ImWchar kSymbolRanges[] = {0xE000, 0xF8FF, 0};

}  // namespace

std::optional<size_t> FontDefinitions::find(std::string_view name) const {
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i].name == name) return i;
    }
    return std::nullopt;
}

std::vector<std::string> FontDefinitions::family_names(Family f) const {
    std::vector<std::string> names;
    for (size_t i : families[size_t(f)]) names.push_back(data[i].name);
    return names;
}

const FontCandidates& system_font_candidates() {
    static const FontCandidates c{
        {
            {"/System/Library/Fonts/SFNS.ttf", std::nullopt},
            {"/usr/share/fonts/opentype/inter/Inter-Regular.otf", "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"},
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        },
        {"/System/Library/Fonts/SFNSMono.ttf", "/System/Library/Fonts/Menlo.ttc"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    };
    return c;
}

FontDefinitions window_font_definitions(const FontCandidates& candidates) {
    FontDefinitions defs;
    std::vector<size_t> default_prop, default_mono;
    if (auto d = add_first_readable(defs, "default", candidates.default_proportional)) default_prop.push_back(*d);
    if (auto d = add_first_readable(defs, "default-mono", candidates.default_monospace)) default_mono.push_back(*d);

    std::vector<size_t> own_prop, own_semi;
    // The first candidate whose regular file is readable wins, even if its semibold file is not;
    // later candidates are then not tried.
    for (const auto& c : candidates.ui) {
        Bytes regular = read_file(c.regular);
        if (!regular) continue;
        own_prop.push_back(add(defs, FontData{"ui", c.regular, regular, 0, false}));
        if (!c.semibold) {
            // With no semibold file named, the regular bytes are shared and the weight is
            // synthesised when the atlas is built.
            own_semi.push_back(add(defs, FontData{"ui-semibold", c.regular, regular, 0, true}));
        } else if (Bytes semi = read_file(*c.semibold)) {
            own_semi.push_back(add(defs, FontData{"ui-semibold", *c.semibold, std::move(semi), 0, false}));
        }
        break;
    }
    size_t symbols = add(defs, FontData{"symbols", {}, embedded(icons::SYMBOL_FONT_REGULAR), 0, false});
    size_t symbols_fill = add(defs, FontData{"symbols-fill", {}, embedded(icons::SYMBOL_FONT), 0, false});
    // Covers an unreadable semibold file: headings then use the regular face. This has to come
    // before the defaults are appended below.
    if (own_semi.empty()) own_semi = own_prop;

    defs.families[size_t(Family::Proportional)] = with_defaults(own_prop, default_prop, defs);
    defs.families[size_t(Family::Semibold)] = with_defaults(own_semi, default_prop, defs);
    defs.families[size_t(Family::Symbols)] = with_defaults({symbols}, default_prop, defs);
    defs.families[size_t(Family::SymbolsFill)] = with_defaults({symbols_fill}, default_prop, defs);
    std::vector<size_t> own_mono;
    std::vector<std::filesystem::path> mono_files = candidates.mono;
    if (auto m = add_first_readable(defs, "mono", mono_files)) own_mono.push_back(*m);
    defs.families[size_t(Family::Monospace)] = with_defaults(own_mono, default_mono, defs);
    return defs;
}

std::span<const float> baked_sizes(Family f) {
    switch (f) {
        case Family::Proportional: return kProportionalSizes;
        case Family::Semibold: return kSemiboldSizes;
        case Family::Symbols: return kSymbolSizes;
        case Family::SymbolsFill: return kSymbolFillSizes;
        case Family::Monospace: return kMonospaceSizes;
    }
    return {};
}

const ImWchar* text_glyph_ranges() { return kTextRanges; }
const ImWchar* symbol_glyph_ranges() { return kSymbolRanges; }

void FontSet::install(FontDefinitions defs, ImFontAtlas& atlas, float pixel_ratio) {
    defs_ = std::move(defs);
    // Clearing the atlas destroys its fonts, so the pointers kept from an earlier install must go
    // too.
    for (auto& m : fonts_) m.clear();
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    for (size_t f = 0; f < kFamilyCount; ++f) {
        const auto& faces = defs_.families[f];
        bool symbol_family = f == size_t(Family::Symbols) || f == size_t(Family::SymbolsFill);
        for (float size : baked_sizes(Family(f))) {
            ImFont* font = nullptr;
            for (size_t k = 0; k < faces.size(); ++k) {
                const FontData& d = defs_.data[faces[k]];
                ImFontConfig cfg;
                cfg.FontData = const_cast<unsigned char*>(d.bytes->data());
                cfg.FontDataSize = int(d.bytes->size());
                // The bytes belong to the shared vector and serve several sizes, so the atlas must
                // not free them.
                cfg.FontDataOwnedByAtlas = false;
                cfg.FontNo = d.face_index;
                // Rasterised in device pixels and scaled back below: at ratio 2, size 12.5 is
                // baked at 25 pixels and drawn with Scale 0.5, which keeps it sharp at 12.5
                // points. The ratio must not be zero.
                cfg.SizePixels = size * pixel_ratio;
                // Merging goes into the font added last, so all faces of one size must be added in
                // a row. A glyph already supplied by an earlier face is kept, which makes the list
                // order the fallback order.
                cfg.MergeMode = k > 0;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                // Only the leading face of a symbol family is read for private-use code points;
                // the defaults behind it supply ordinary text.
                cfg.GlyphRanges = symbol_family && k == 0 ? kSymbolRanges : kTextRanges;
                if (d.embolden) cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
                ImFont* added = atlas.AddFont(&cfg);
                if (!font) font = added;
            }
            // Reached when a family has no faces because no file was readable; ImGui's built-in
            // font stands in.
            if (!font) {
                ImFontConfig cfg;
                cfg.SizePixels = size * pixel_ratio;
                font = atlas.AddFontDefault(&cfg);
            }
            font->Scale = 1.0f / pixel_ratio;
            fonts_[f][size] = font;
        }
    }
    atlas.Build();
}

ImFont* FontSet::font(FontSpec ft) const {
    const auto& m = fonts_[size_t(ft.family)];
    if (m.empty()) return nullptr;
    // Picks the smallest baked size not below the request, else the largest. Monospace 11.8 gives
    // 12, and 13 also gives 12. The 0.01 absorbs rounding: 12.005 still finds 12 instead of moving
    // up to the next size.
    auto it = m.lower_bound(ft.size - 0.01f);
    if (it == m.end()) --it;
    return it->second;
}

// Must keep the same lookup as font, so that the size returned belongs to the font returned:
// Semibold 14 gives 15 in both.
float FontSet::baked_size(FontSpec ft) const {
    const auto& m = fonts_[size_t(ft.family)];
    if (m.empty()) return ft.size;
    auto it = m.lower_bound(ft.size - 0.01f);
    if (it == m.end()) --it;
    return it->first;
}

}  // namespace vestrel::gui
