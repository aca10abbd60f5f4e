/*
 * Finds the font files, bakes them into ImGui's atlas and answers which baked font serves a family
 * and size. window_font_definitions reads the candidates into a list of faces and, per family, an
 * ordered list of indices into it. FontSet::install takes that over, bakes each family at its
 * sizes and records the results in a map per family, which lookup searches for font and
 * baked_size. The atlas reads the file bytes in place, so they must stay until it is built;
 * release_font_files then drops them, after which a new install needs fresh definitions.
 */
#include "gui/widgets/fonts.hpp"

#include "core/regular_file.hpp"
#include "icons/symbol_font.hpp"
#include "render/label_font.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

// A view of the bytes together with what keeps them alive; copies share the one buffer. It tests
// false when there are no bytes.
struct FileBytes {
    std::span<const unsigned char> bytes;
    std::shared_ptr<const void> owner;
    explicit operator bool() const { return !bytes.empty(); }
};

// A font file's bytes, or nothing when it cannot be read as a regular file of
// at most kFontFileLimit bytes, or is empty. The text read is kept as it is
// (no second copy); the span points into it.
FileBytes read_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, render::kFontFileLimit);
    if (!bytes || bytes->empty()) return {};
    auto data = std::make_shared<const std::string>(std::move(*bytes));
    // Taken only after the string has reached its final place: moving a short string changes the
    // address of its characters.
    const std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(data->data()), data->size());
    return FileBytes{span, std::move(data)};
}

// Copies the owner along with the span, so that several faces can be made from one read, as the
// regular and the emboldened one are.
FontData face(std::string name, const std::filesystem::path& path, const FileBytes& b, bool embolden = false) {
    return FontData{std::move(name), path, b.bytes, b.owner, 0, embolden};
}

// Returns the index of the new face. Indices stay right while `data` grows, where pointers into it
// would not.
size_t add(FontDefinitions& defs, FontData d) {
    defs.data.push_back(std::move(d));
    return defs.data.size() - 1;
}

// The first readable file of a list, as a face named `name`.
std::optional<size_t> add_first_readable(FontDefinitions& defs, const std::string& name,
                                         const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        if (FileBytes bytes = read_file(f)) return add(defs, face(name, f, bytes));
    }
    return std::nullopt;
}

std::vector<size_t> with_defaults(std::vector<size_t> own, const std::vector<size_t>& defaults,
                                  const FontDefinitions& defs) {
    for (size_t d : defaults) {
        // A default is left out when the family already has the same file with the same
        // emboldening. With DejaVuSans.ttf as both `ui` and default, the proportional family holds
        // just `ui`, while a semibold family led by DejaVuSans-Bold.ttf still gets the default.
        // Compiled-in faces have an empty path and match nothing.
        bool same_file = std::any_of(own.begin(), own.end(), [&](size_t o) {
            return !defs.data[o].path.empty() && defs.data[o].path == defs.data[d].path &&
                   defs.data[o].embolden == defs.data[d].embolden;
        });
        if (!same_file) own.push_back(d);
    }
    return own;
}

// Baked sizes per family, in points. The device picture scales its labels
// (proportional 11 and 11.5, semibold 12.5) with the window from 0.75 to 1.5:
// the sizes above 13 serve it; below its own size it draws from the next
// larger one.
constexpr BakedSize kProportionalSizes[] = {{11, true},   {11.5f, true}, {12, true}, {12.5f, true},
                                            {13, true},   {15, true},    {17.5f, true}};
// Semibold 12.5 scaled lands on 13 and 15 too; only the heading's 22 is
// beyond the picture's largest label.
constexpr BakedSize kSemiboldSizes[] = {{12.5f, true}, {13, true}, {15, true},
                                        {17, true},    {19, true}, {22, false}};
constexpr BakedSize kSymbolSizes[] = {{15, false}, {16, false}};
constexpr BakedSize kSymbolFillSizes[] = {{16, false}};
constexpr BakedSize kMonospaceSizes[] = {{11.5f, true}, {12, true}};

constexpr ImWchar kUiRanges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x2000, 0x206F,  // General Punctuation: – — „ “ ” … •
    0x20AC, 0x20AC,  // €
    0x2190, 0x21FF,  // Arrows: → ↻ ⇧
    0x2300, 0x23FF,  // Miscellaneous Technical: ⌃ ⌘ ⌥ ⏎
    0x25CF, 0x25CF,  // ●
    0x2713, 0x2717,  // ✓ ✗
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr ImWchar kUserRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic, Cyrillic Supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // General Punctuation
    0x20AC, 0x20AC,  // €
    0x2190, 0x21FF,  // Arrows
    0x2300, 0x23FF,  // Miscellaneous Technical
    0x25CF, 0x25CF,  // ●
    0x2713, 0x2717,  // ✓ ✗
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr ImWchar kSymbolRanges[] = {0xE000, 0xF8FF, 0};

// Files the baked replacement glyph under `kReplacementSlot` and makes it the
// fallback, so that the lookup tables end at the highest real character.
void file_replacement_glyph(ImFont* font) {
    // Does nothing for a font without a U+FFFD glyph. For a text font whose next highest character
    // is U+2717, the tables shrink from about 393 KB to about 60 KB.
    bool moved = false;
    for (ImFontGlyph& g : font->Glyphs) {
        if (g.Codepoint == 0xFFFD) {
            g.Codepoint = kReplacementSlot;
            moved = true;
        }
    }
    if (!moved) return;
    // Set before the rebuild, which looks the fallback glyph up by this code point.
    font->FallbackChar = kReplacementSlot;
    font->BuildLookupTable();
}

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

// Built once, at the first call. The order within each list is the order of preference, since the
// first readable file wins.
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
    // The defaults come first in `data`, but that gives them no precedence: the order within each
    // family's list decides.
    if (auto d = add_first_readable(defs, "default", candidates.default_proportional)) default_prop.push_back(*d);
    if (auto d = add_first_readable(defs, "default-mono", candidates.default_monospace)) default_mono.push_back(*d);

    std::optional<size_t> ui, ui_semibold;
    // The first candidate with a readable regular file settles both faces. Its semibold file may
    // be missing; later candidates are not tried for one, so the two weights do not come from
    // different typefaces.
    for (const auto& c : candidates.ui) {
        FileBytes regular = read_file(c.regular);
        if (!regular) continue;
        ui = add(defs, face("ui", c.regular, regular));
        if (!c.semibold) {
            // Made from the bytes already read, not from a second read of the file.
            ui_semibold = add(defs, face("ui-semibold", c.regular, regular, true));
        } else if (FileBytes semi = read_file(*c.semibold)) {
            ui_semibold = add(defs, face("ui-semibold", *c.semibold, semi));
        }
        break;
    }
    // Compiled-in data needs no owner, and the empty path marks it as not coming from a file.
    size_t symbols = add(defs, FontData{"symbols", {}, icons::SYMBOL_FONT_REGULAR, nullptr, 0, false});
    size_t symbols_fill = add(defs, FontData{"symbols-fill", {}, icons::SYMBOL_FONT, nullptr, 0, false});
    // Covers an unreadable semibold file. With no `ui` either, both stay empty and the families
    // hold only the default face, if there is one.
    if (!ui_semibold) ui_semibold = ui;
    auto own = [](std::optional<size_t> i) { return i ? std::vector<size_t>{*i} : std::vector<size_t>{}; };

    defs.families[size_t(Family::Proportional)] = with_defaults(own(ui), default_prop, defs);
    defs.families[size_t(Family::Semibold)] = with_defaults(own(ui_semibold), default_prop, defs);
    defs.families[size_t(Family::Symbols)] = with_defaults({symbols}, default_prop, defs);
    defs.families[size_t(Family::SymbolsFill)] = with_defaults({symbols_fill}, default_prop, defs);
    std::vector<size_t> own_mono;
    std::vector<std::filesystem::path> mono_files = candidates.mono;
    if (auto m = add_first_readable(defs, "mono", mono_files)) own_mono.push_back(*m);
    defs.families[size_t(Family::Monospace)] = with_defaults(own_mono, default_mono, defs);
    return defs;
}

std::span<const BakedSize> baked_sizes(Family f) {
    switch (f) {
        case Family::Proportional: return kProportionalSizes;
        case Family::Semibold: return kSemiboldSizes;
        case Family::Symbols: return kSymbolSizes;
        case Family::SymbolsFill: return kSymbolFillSizes;
        case Family::Monospace: return kMonospaceSizes;
    }
    return {};
}

const ImWchar* ui_glyph_ranges() { return kUiRanges; }
const ImWchar* user_glyph_ranges() { return kUserRanges; }
const ImWchar* symbol_glyph_ranges() { return kSymbolRanges; }

void FontSet::install(FontDefinitions defs, ImFontAtlas& atlas, float pixel_ratio) {
    defs_ = std::move(defs);
    // The atlas deletes its fonts when cleared, so the pointers kept here go too; any that callers
    // still hold from an earlier install are dead from then on.
    for (auto& m : fonts_) m.clear();
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (size_t f = 0; f < kFamilyCount; ++f) {
        const auto& faces = defs_.families[f];
        bool symbol_family = f == size_t(Family::Symbols) || f == size_t(Family::SymbolsFill);
        for (const BakedSize& baked : baked_sizes(Family(f))) {
            ImFont* font = nullptr;
            for (size_t k = 0; k < faces.size(); ++k) {
                const FontData& d = defs_.data[faces[k]];
                ImFontConfig cfg;
                cfg.FontData = const_cast<unsigned char*>(d.bytes.data());
                cfg.FontDataSize = int(d.bytes.size());
                // Handed over as the atlas's own, so that it does not copy
                // them (it copies what it does not own), then taken back
                // below, so that it never frees them.
                cfg.FontDataOwnedByAtlas = true;
                cfg.FontNo = d.face_index;
                // Baked in pixels but filed in points: 13 points at ratio 2 are baked at 26
                // pixels, and the scale of 0.5 set below brings them back to 13.
                cfg.SizePixels = baked.size * pixel_ratio;
                // The first face creates the font; later ones merge into the font added last and
                // fill in only characters it lacks. The faces of one size must therefore be added
                // one right after the other.
                cfg.MergeMode = k > 0;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                // Only the leading face of a symbol family is read for the private-use range; the
                // text faces behind it supply ordinary characters.
                cfg.GlyphRanges = symbol_family && k == 0 ? kSymbolRanges
                                  : baked.user_text       ? kUserRanges
                                                          : kUiRanges;
                // Added to the atlas-wide light hinting, not put in its place.
                if (d.embolden) cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
                ImFont* added = atlas.AddFont(&cfg);
                // AddFont stores a copy of cfg, so the flag has to be cleared in that copy, the
                // last entry.
                atlas.ConfigData.back().FontDataOwnedByAtlas = false;
                if (!font) font = added;
            }
            // Reached when the family has no face at all, so that each baked size still gets a
            // font.
            if (!font) {
                ImFontConfig cfg;
                cfg.SizePixels = baked.size * pixel_ratio;
                font = atlas.AddFontDefault(&cfg);
            }
            font->Scale = 1.0f / pixel_ratio;
            fonts_[f][baked.size] = Baked{font, baked.user_text};
        }
    }
    atlas.Build();
    // Has to follow the build, which creates the glyphs and their lookup tables.
    for (ImFont* font : atlas.Fonts) file_replacement_glyph(font);
}

// The result points into the map and holds until the next install; it is null when the family has
// nothing baked.
const std::pair<const float, FontSet::Baked>* FontSet::lookup(FontSpec ft) const {
    const auto& m = fonts_[size_t(ft.family)];
    if (m.empty()) return nullptr;
    // The tolerance of 0.01 lets a size that comes out of a calculation still match its baked
    // entry.
    auto exact = m.lower_bound(ft.size - 0.01f);
    if (exact != m.end() && exact->first <= ft.size + 0.01f) return &*exact;
    // Families without any size for user text, such as the symbols, would otherwise be left with
    // no candidate, so there all sizes count.
    bool any_user = std::any_of(m.begin(), m.end(), [](const auto& e) { return e.second.user_text; });
    const std::pair<const float, Baked>* largest = nullptr;
    for (const auto& e : m) {
        if (any_user && !e.second.user_text) continue;
        // The map runs in ascending order, so the first hit is the smallest that fits.
        // Proportional 13.5 gets 15; semibold 20 passes over 22, which lacks the user's
        // characters, and ends with 19.
        if (e.first >= ft.size) return &e;
        largest = &e;
    }
    return largest;
}

void FontSet::release_font_files(ImFontAtlas& atlas) {
    // Drops the atlas's pointers into the font bytes before the bytes themselves go.
    atlas.ClearInputData();
    for (FontData& d : defs_.data) {
        d.bytes = {};
        // Faces may share a buffer, which is freed with its last owner. Names and paths stay
        // readable through definitions().
        d.owner.reset();
    }
}

ImFont* FontSet::font(FontSpec ft) const {
    auto* e = lookup(ft);
    return e ? e->second.font : nullptr;
}

// In points, whatever the pixel ratio. With nothing baked it returns the size asked for, so a
// ratio of the two is then 1.
float FontSet::baked_size(FontSpec ft) const {
    auto* e = lookup(ft);
    return e ? e->first : ft.size;
}

}  // namespace vestrel::gui
