// Internal: what a LabelFont holds.
#pragma once

#include "render/label_font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vestrel::render {

// One horizontal format-0 subtable of `kern`: pairs sorted by
// (left << 16 | right).
struct KernSubtable {
    std::vector<uint32_t> keys;
    std::vector<int16_t> values;
};

struct LabelFont::Impl {
    std::filesystem::path path;
    uint32_t face_index = 0;
    std::string data;  // the whole file; the face reads from it
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::array<uint32_t, 256> latin{};  // glyphs of U+0000-U+00FF
    std::unordered_map<char32_t, uint32_t> cmap;  // the rest
    std::vector<int32_t> advances;                // by glyph, font units
    std::vector<KernSubtable> kern;
    int32_t ascender = 0;
    int32_t descender = 0;
    // Whether a text's width never shrinks when a character is appended: no
    // advance is negative and no kerning takes away as much as the advance of
    // the glyph it goes with (in every font we know). The line breaking then
    // decides as soon as a width passes the limit.
    bool widths_grow = false;
    // FreeType allows one thread at a time per face, and faces of one library
    // are made and dropped one at a time: held while a glyph of `face` is
    // loaded and while a face is made or dropped on `library`.
    mutable std::mutex freetype;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

}  // namespace vestrel::render
