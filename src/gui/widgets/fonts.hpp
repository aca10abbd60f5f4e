// The window's fonts: which files serve the five families (proportional,
// semibold, symbols, symbols-fill, monospace), the glyph ranges every face is
// baked with, and the baked fonts per family and size. ImGui 1.86 rasterises
// each (family, size) into its atlas once; text at a size that was not baked
// is drawn from the next larger baked size, scaled.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

namespace vestrel::gui {

enum class Family : uint8_t { Proportional, Semibold, Symbols, SymbolsFill, Monospace };
inline constexpr size_t kFamilyCount = 5;

struct FontSpec {
    Family family = Family::Proportional;
    float size = 13.0f;  // points
    bool operator==(const FontSpec&) const = default;
};

// One face the families draw from: the bytes of a font file, read once and
// shared by every family and size baked from them (the atlas reads them in
// place, it keeps no copy), the face within the file, and synthetic
// emboldening where a variable font's weight axis stands in for a semibold
// file.
struct FontData {
    std::string name;  // "ui", "ui-semibold", "symbols", "symbols-fill", "mono", "default", ...
    std::filesystem::path path;  // empty for the compiled-in fonts
    std::span<const unsigned char> bytes;
    std::shared_ptr<const void> owner;  // holds `bytes` when they were read from a file
    int face_index = 0;
    bool embolden = false;
};

// Which faces each family tries for a character, in order (indices into
// `data`). An empty family falls back to ImGui's built-in font.
struct FontDefinitions {
    std::vector<FontData> data;
    std::array<std::vector<size_t>, kFamilyCount> families;

    std::optional<size_t> find(std::string_view name) const;
    // The names of a family's faces, in order.
    std::vector<std::string> family_names(Family f) const;
};

// One candidate for the `ui` and `ui-semibold` faces.
struct UiFontCandidate {
    std::filesystem::path regular;
    // The semibold file; none: the regular file's weight axis (the Mac's
    // system font), drawn emboldened since ImGui 1.86 cannot instance it.
    std::optional<std::filesystem::path> semibold;
};

// The files looked for: the Mac's system fonts, then Inter, then DejaVu; the
// toolkit's default faces behind every family are DejaVu Sans and DejaVu
// Sans Mono where present.
struct FontCandidates {
    std::vector<UiFontCandidate> ui;
    std::vector<std::filesystem::path> mono;
    std::vector<std::filesystem::path> default_proportional;
    std::vector<std::filesystem::path> default_monospace;
};
const FontCandidates& system_font_candidates();

// Reads the candidates as regular files of at most the label font's size
// limit (unreadable files, named pipes and devices are skipped without a
// message) and builds the families: proportional = ui + defaults; semibold =
// ui-semibold (else ui) + defaults; symbols and symbols-fill = the compiled-in
// Phosphor variants + defaults; monospace = mono + default monospace.
FontDefinitions window_font_definitions(const FontCandidates& candidates);

// A size (points) a family is baked at, and whether texts of the user's own
// (names, labels, field contents, log lines) show in it: those sizes get
// every character the faces hold of Latin with its extensions, Greek and
// Cyrillic; the others only what the program's own texts need.
struct BakedSize {
    float size;
    bool user_text;
};
std::span<const BakedSize> baked_sizes(Family f);

// The code point ranges (zero-terminated pairs). The program's own texts:
// Latin with Latin-1 and Extended-A, punctuation with „ “ – …, arrows with ↻,
// the command-key signs, check marks and U+FFFD. The user's texts: the same
// with Latin Extended-B and Extended Additional, Greek, Cyrillic with its
// supplement. The symbol faces: the private-use range.
const ImWchar* ui_glyph_ranges();
const ImWchar* user_glyph_ranges();
const ImWchar* symbol_glyph_ranges();

// The code point under which every baked font files its replacement glyph
// (U+FFFD) after baking: ImGui sizes a font's lookup tables by its highest
// code point, six bytes for every code point below it, and the fallback is
// looked up by code point. A character no face has draws that glyph.
inline constexpr ImWchar kReplacementSlot = 0x0001;

// The baked fonts of one atlas. Owns the font bytes the atlas points into, so
// it must outlive the atlas.
class FontSet {
public:
    // Bakes every family at its sizes into the atlas (cleared first) with the
    // FreeType builder; pixel_ratio > 1 bakes sharper glyphs for dense screens.
    void install(FontDefinitions defs, ImFontAtlas& atlas, float pixel_ratio = 1.0f);

    // The baked font for a family and size: that size when it is baked;
    // otherwise the smallest size not below it that holds the user's texts
    // (a size that shows only the program's own texts is taken only when
    // asked for by name), else the largest of those. Null before install.
    ImFont* font(FontSpec ft) const;
    // The size the returned font was baked at (points).
    float baked_size(FontSpec ft) const;

    const FontDefinitions& definitions() const { return defs_; }

    // Once the atlas's pixels are on the GPU: the font files and the atlas's
    // build input go. The baked fonts stay usable; the atlas cannot be built
    // again.
    void release_font_files(ImFontAtlas& atlas);

private:
    struct Baked {
        ImFont* font;
        bool user_text;
    };
    const std::pair<const float, Baked>* lookup(FontSpec ft) const;

    FontDefinitions defs_;
    std::array<std::map<float, Baked>, kFamilyCount> fonts_;
};

}  // namespace vestrel::gui
