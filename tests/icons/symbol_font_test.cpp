/*
 * Opens the embedded symbol fonts with FreeType and compares them with fixed figures and with the
 * symbol table, so that a swapped or cut-down font file shows up as a failed test.
 */
#include "icons/symbol_font.hpp"
#include "icons/symbols.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <memory>

namespace vestrel::icons {
namespace {

// Owns the library and a face over `data`. FreeType does not copy that memory, so it must outlive
// the face; `face` stays null when loading fails.
struct FreeTypeFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit FreeTypeFace(std::span<const unsigned char> data) {
        if (FT_Init_FreeType(&lib) != 0) return;
        if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0)
            face = nullptr;
    }
    ~FreeTypeFace() {
        // The face goes first, since closing the library also frees the faces still open in it.
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

TEST(SymbolFont, IsTheFillFontUnchanged) {
    EXPECT_EQ(SYMBOL_FONT.size(), 449252u);
    FreeTypeFace f(SYMBOL_FONT);
    ASSERT_NE(f.face, nullptr);
    EXPECT_STREQ(f.face->family_name, "Phosphor-Fill");
    EXPECT_EQ(f.face->units_per_EM, 1024);
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_HHEA));
    ASSERT_NE(hhea, nullptr);
    EXPECT_EQ(hhea->Ascender, 960);
    EXPECT_EQ(hhea->Descender, -64);
}

// Both variants draw every name of the table.
TEST(SymbolFont, BothVariantsMapEveryTableRowToAnOutline) {
    for (auto data : {SYMBOL_FONT, SYMBOL_FONT_REGULAR}) {
        FreeTypeFace f(data);
        ASSERT_NE(f.face, nullptr);
        int missing = 0;
        for (const SymbolRow& row : SYMBOL_TABLE) {
            const auto cp = symbol_codepoint(symbol_name_from_constant(row.constant));
            ASSERT_TRUE(cp.has_value()) << row.constant;
            const FT_UInt glyph = FT_Get_Char_Index(f.face, *cp);
            // Index 0 means the font does not map the code point. Loading unscaled needs no pixel
            // size to be set beforehand.
            if (glyph == 0 || FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_SCALE) != 0 ||
                f.face->glyph->outline.n_contours <= 0) {
                ++missing;
                ADD_FAILURE() << row.constant << " has no outline";
            }
        }
        EXPECT_EQ(missing, 0);
    }
}

}  // namespace
}  // namespace vestrel::icons
