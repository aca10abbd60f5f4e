// The label font of the key faces: loading it from the configured file or the
// first usable system font, measuring text in it and breaking labels into
// lines.
//
// Size means the height from descender to ascender in pixels: a text at pixel
// size s uses scale = s / (ascender - descender) font units.
#pragma once

#include "core/error.hpp"
#include "render/glyph.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::render {

// The width limit of a label line in pixels.
inline constexpr float kLabelWidthLimit = 124.0f;

// The largest font file read: generous, far above the largest system fonts
// (collections with several scripts come to a few tens of MB).
inline constexpr uint64_t kFontFileLimit = uint64_t(256) << 20;

struct FontCandidate {
    std::filesystem::path path;
    uint32_t face_index = 0;
};

// The system fonts tried after the configured one, in order: the macOS fonts,
// then DejaVu Sans Bold and Liberation Sans Bold.
std::span<const FontCandidate> system_font_candidates();

// The loaded label font. Built by load_label_font, then only read; it may be
// shared for reading by several threads (glyphs are loaded one at a time).
class LabelFont {
public:
    LabelFont(LabelFont&&) noexcept;
    LabelFont& operator=(LabelFont&&) noexcept;
    ~LabelFont();

    // The glyph of a character: the first character-map subtable that maps
    // it decides; glyph 0 when none does.
    uint32_t glyph_for(char32_t c) const;
    // The horizontal advance in font units; 0 for a glyph without one.
    int32_t advance(uint32_t glyph) const;
    // The pair kerning in font units from the first `kern` subtable that
    // holds the pair; 0 when none does.
    int32_t kerning(uint32_t left, uint32_t right) const;
    // Vertical metrics in font units (descender is negative).
    int32_t ascender() const;
    int32_t descender() const;
    // Pixels per font unit at pixel size `size`.
    float scale_for(float size) const;

    // The glyph scaled to pixel size `size` with its origin at (x, baseline)
    // in image coordinates; nothing when the glyph has no outline.
    std::optional<OutlinedGlyph> outline(uint32_t glyph, float size, float x, float baseline) const;

    // The face index and the file the font came from.
    const std::filesystem::path& path() const;
    uint32_t face_index() const;

    struct Impl;
    // Internal: the FreeType objects, for the renderer.
    Impl& impl() const { return *impl_; }

private:
    explicit LabelFont(std::unique_ptr<Impl> impl);
    friend Result<LabelFont> load_label_font(const std::optional<std::filesystem::path>&,
                                             std::span<const FontCandidate>);
    std::unique_ptr<Impl> impl_;
};

// Loads the configured font (face 0) or else the first system candidate that
// reads and parses. Files are read as regular files of at most
// kFontFileLimit bytes. A configured file that cannot be read (missing, a
// named pipe or device, too large) gives the note
// "Hinweis: Schrift {} nicht lesbar, nehme Systemschrift" on standard error;
// one that reads but is no font is passed over silently.
Result<LabelFont> load_label_font(const std::optional<std::filesystem::path>& configured);

// The same with another list of system candidates (tests, other platforms).
Result<LabelFont> load_label_font(const std::optional<std::filesystem::path>& configured,
                                  std::span<const FontCandidate> system_candidates);

// The pen width of a text at pixel size `size`: advances and pair kerning,
// unrounded; the last glyph's advance counts in full. Empty text measures 0.
float measure_text_width(const LabelFont& font, std::string_view text, float size);
float measure_text_width(const LabelFont& font, std::u32string_view text, float size);

// Breaks a label into lines no wider than 124 pixels at `size` where it can:
// paragraphs at line feeds, words at white space, words also after inner
// hyphens; with word breaking, over-wide lines are cut between characters.
std::vector<std::string> layout_label_lines(const LabelFont& font, std::string_view text, float size,
                                            bool word_breaking);

// How much of a layout a caller needs: at most `max_lines` lines, and, with
// `stop_at_wide_line`, none wider than the limit.
struct LayoutLimits {
    size_t max_lines = SIZE_MAX;
    bool stop_at_wide_line = false;
};

// The beginning of layout_label_lines: its first lines up to the limits. The
// layout stops as soon as a line beyond `max_lines` would follow (`more`) or,
// with `stop_at_wide_line`, as soon as a line is sure to be wider than the
// limit (`too_wide`; `lines` then holds the lines before it). So the work
// follows what the caller can use, not the length of the text.
struct LabelLines {
    std::vector<std::string> lines;
    bool more = false;
    bool too_wide = false;
    // Characters of the text read (a measure of the work done).
    size_t characters_read = 0;
};
LabelLines first_label_lines(const LabelFont& font, std::string_view text, float size, bool word_breaking,
                             LayoutLimits limits);

// The text as code points; malformed UTF-8 bytes become U+FFFD.
std::u32string decode_code_points(std::string_view text);
std::string encode_utf8(std::u32string_view text);

}  // namespace vestrel::render
