/*
 * Checks how a label font is chosen, loaded and measured. The loading tests hand load_label_font
 * an optional configured path and an ordered candidate list, then look at the chosen path or error
 * text and, in most cases, at what was printed to stderr. Captured stderr is fetched before any
 * ASSERT, since fetching ends the capture and a failed ASSERT leaves the test at once. The
 * remaining tests compare metrics, kerning, glyph lookup and text width with known font values,
 * with FreeType's own answers or with sums built by hand.
 */
#include "render/label_font.hpp"
#include "pipe_without_writer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <optional>

namespace vestrel::render {
namespace {

using test::dejavu;
using test::kDejaVuBold;

const std::string kNoFont =
    "keine Schrift gefunden – bitte in der Config `font = \"/pfad/zur/schrift.ttf\"` setzen";

// Keeps the order given, which is the order of preference, and asks for face 0 of each file.
std::vector<FontCandidate> system_list(std::initializer_list<std::filesystem::path> paths) {
    std::vector<FontCandidate> out;
    for (const auto& p : paths) out.push_back({p, 0});
    return out;
}

TEST(LoadLabelFont, ConfiguredFontComesFirst) {
    // With no usable system font in the list, success can only come from the configured file.
    const auto missing_system = test::temp_dir() / "no-system-font.ttf";
    testing::internal::CaptureStderr();
    auto font = load_label_font(kDejaVuBold, system_list({missing_system}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->path(), kDejaVuBold);
    EXPECT_EQ(font->face_index(), 0u);
}

TEST(LoadLabelFont, MissingConfiguredFileGivesTheNoteThenTheSystemFont) {
    const auto missing = test::temp_dir() / "fehlt.ttf";
    testing::internal::CaptureStderr();
    auto font = load_label_font(missing, system_list({kDejaVuBold}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Hinweis: Schrift " + missing.string() + " nicht lesbar, nehme Systemschrift\n");
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->path(), kDejaVuBold);
}

TEST(LoadLabelFont, TheNoteShowsThePathAsText) {
    const auto dir = test::temp_dir();
    testing::internal::CaptureStderr();
    // The byte 0xFE never occurs in valid UTF-8, so the note must show U+FFFD in its place. The
    // file does not exist, which is what triggers the note.
    auto font = load_label_font(dir / "schrift-\xfe.ttf", system_list({kDejaVuBold}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Hinweis: Schrift " + dir.string() + "/schrift-\uFFFD.ttf nicht lesbar, nehme Systemschrift\n");
    EXPECT_TRUE(font.ok());
}

TEST(LoadLabelFont, ConfiguredFolderCannotBeReadEither) {
    testing::internal::CaptureStderr();
    auto font = load_label_font(test::temp_dir(), system_list({kDejaVuBold}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nicht lesbar, nehme Systemschrift"), std::string::npos);
    EXPECT_TRUE(font.ok());
}

// A configured file that can be read but holds no font gives no note, unlike one that cannot be
// read. DejaVu stands last, so the text file, the missing path and the empty file must all be
// passed over to reach it.
TEST(LoadLabelFont, FilesThatAreNoFontsArePassedOverSilently) {
    const auto text = test::temp_dir() / "notiz.ttf";
    std::ofstream(text) << "keine Schrift\n";
    const auto empty = test::temp_dir() / "leer.ttf";
    // Braces matter here: with parentheses this would declare a variable named empty instead of
    // creating the file. The temporary closes at the end of the statement, leaving zero bytes.
    std::ofstream{empty};
    const auto missing_system = test::temp_dir() / "missing-system.ttf";
    testing::internal::CaptureStderr();
    auto font = load_label_font(text, system_list({missing_system, empty, kDejaVuBold}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->path(), kDejaVuBold);
}

TEST(LoadLabelFont, AFaceIndexTheFileLacksIsPassedOver) {
    // The path is good and only the index is wrong. As the sole candidate it must end in the
    // error, not in a fallback to face 0.
    const std::vector<FontCandidate> list = {{kDejaVuBold, 1}};
    auto font = load_label_font(std::nullopt, list);
    ASSERT_FALSE(font.ok());
    EXPECT_EQ(fmt::format("{:#}", font.error()), kNoFont);
}

TEST(LoadLabelFont, NoUsableCandidateIsAnError) {
    const auto missing = test::temp_dir() / "fehlt.ttf";
    testing::internal::CaptureStderr();
    auto font = load_label_font(std::nullopt, system_list({missing}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(font.ok());
    EXPECT_EQ(fmt::format("{:#}", font.error()), kNoFont);
}

// A configured named pipe, device or enormous file is not read: a pipe
// without a writer would hold the loader for ever, /dev/zero would be read
// until memory runs out (it is refused as /dev/null is; the test takes the
// device that ends). Each gives the note, then the system font serves. A
// system candidate of that kind is passed over without a note.
TEST(LoadLabelFont, OnlyRegularFilesOfSaneSizeAreRead) {
    const vestrel::test::PipeWithoutWriter pipe(test::temp_dir() / "schrift.fifo");
    const std::filesystem::path& fifo = pipe.path();
    const auto huge = test::temp_dir() / "riesig.ttf";
    std::ofstream{huge};
    // One byte past the limit is the smallest size that must be refused.
    std::filesystem::resize_file(huge, kFontFileLimit + 1);  // sparse: nothing is written
    const std::vector<std::filesystem::path> unusable = {fifo, "/dev/null", huge};
    for (const std::filesystem::path& configured : unusable) {
        std::vector<FontCandidate> system;
        // Each unusable file is configured once and is a system candidate in the other rounds.
        // With the pipe configured, the list is /dev/null, riesig.ttf, DejaVu, and the exact match
        // below allows one note, for the pipe alone.
        for (const auto& other : unusable) {
            if (other != configured) system.push_back({other, 0});
        }
        system.push_back({kDejaVuBold, 0});
        testing::internal::CaptureStderr();
        auto font = load_label_font(configured, system);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Hinweis: Schrift " + configured.string() + " nicht lesbar, nehme Systemschrift\n");
        ASSERT_TRUE(font.ok()) << configured;
        EXPECT_EQ(font->path(), kDejaVuBold);
    }
}

TEST(LoadLabelFont, DefaultCandidatesInOrder) {
    const auto list = system_font_candidates();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].path, "/System/Library/Fonts/Supplemental/Arial Bold.ttf");
    EXPECT_EQ(list[1].path, "/System/Library/Fonts/Helvetica.ttc");
    // A .ttc file holds several faces, so the index is part of the choice here.
    EXPECT_EQ(list[1].face_index, 1u);
    EXPECT_EQ(list[2].path, "/System/Library/Fonts/SFNS.ttf");
    EXPECT_EQ(list[3].path, "/Library/Fonts/Arial Unicode.ttf");
    EXPECT_EQ(list[4].path, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    EXPECT_EQ(list[5].path, "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf");
}

#if !defined(__APPLE__)
TEST(LoadLabelFont, WithoutTheMacFontsDejaVuServesHere) {
    auto font = load_label_font(std::nullopt);
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->path(), kDejaVuBold);
}
#endif

TEST(LabelFontMetrics, HheaValuesOfDejaVu) {
    EXPECT_EQ(dejavu().ascender(), 1901);
    EXPECT_EQ(dejavu().descender(), -483);
    // The scale is the size divided by ascender minus descender: 1901 - (-483) = 2384, so size
    // 2384 gives exactly 1.
    EXPECT_FLOAT_EQ(dejavu().scale_for(2384.0f), 1.0f);
}

// Sets USE_TYPO_METRICS in a copy of DejaVu and gives it its own typographic
// ascender and descender: those then size the text.
TEST(LabelFontMetrics, TypoMetricsWhenTheFontAsksForThem) {
    auto bytes = test::read_bytes(kDejaVuBold);
    ASSERT_GT(bytes.size(), 12u);
    // Font files store numbers big-endian, so the bytes are joined by hand, whatever the host's
    // byte order.
    const auto be16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]); };
    const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    const uint32_t tables = be16(4);
    size_t os2 = 0;
    for (uint32_t i = 0; i < tables; ++i) {
        // The table directory follows a 12-byte header in 16-byte records: tag at 0, offset of the
        // table at 8. Record 2, for example, starts at 12 + 2 * 16 = 44.
        const size_t rec = 12 + i * 16;
        if (std::string(bytes.begin() + rec, bytes.begin() + rec + 4) == "OS/2") os2 = be32(rec + 8);
    }
    // Offset 0 is the file header, so 0 can stand for a table that was not found. Without this
    // check the writes below would land in the header.
    ASSERT_NE(os2, 0u);
    // The field is two bytes at 62 and 63, high byte first, so bit 7 lies in the second byte.
    bytes[os2 + 63] |= 0x80;  // fsSelection bit 7
    bytes[os2 + 68] = 0x07;   // sTypoAscender 2000
    bytes[os2 + 69] = 0xD0;
    // 0xFE70 is 65136, which read as a signed 16-bit value is 65136 - 65536 = -400.
    bytes[os2 + 70] = 0xFE;   // sTypoDescender -400
    bytes[os2 + 71] = 0x70;
    const auto path = test::temp_dir() / "typo.ttf";
    test::write_bytes(path, bytes);
    // The empty system list keeps a rejected copy from being replaced by an unpatched font.
    auto font = load_label_font(path, {});
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->ascender(), 2000);
    EXPECT_EQ(font->descender(), -400);
}

// The kerning table read by the font matches FreeType's own reading of
// DejaVu's single kerning subtable for every pair of printable ASCII glyphs.
TEST(LabelFontKerning, MatchesTheKerningTable) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, kDejaVuBold.c_str(), 0, &face), 0);
    int kerned = 0;
    for (char32_t a = 0x20; a < 0x7F; ++a) {
        for (char32_t b = 0x20; b < 0x7F; ++b) {
            const uint32_t ga = dejavu().glyph_for(a), gb = dejavu().glyph_for(b);
            // Both sides must agree on the glyph index, or the kerning values below would belong
            // to different pairs.
            ASSERT_EQ(ga, FT_Get_Char_Index(face, a));
            FT_Vector k;
            // Unscaled mode gives font units, the same unit kerning() returns, and needs no size
            // set on the face.
            ASSERT_EQ(FT_Get_Kerning(face, ga, gb, FT_KERNING_UNSCALED, &k), 0);
            ASSERT_EQ(dejavu().kerning(ga, gb), k.x) << static_cast<char>(a) << static_cast<char>(b);
            if (k.x != 0) ++kerned;
        }
    }
    // Guards against a pass in which both sides report zero for all 95 * 95 = 9025 pairs.
    EXPECT_GT(kerned, 100);
    // The face goes before the library, because FT_Done_FreeType also destroys the faces still
    // open in it.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(LabelFontGlyphs, MissingCharactersUseGlyphZero) {
    EXPECT_EQ(dejavu().glyph_for(U'\u4E2D'), 0u);  // no CJK in DejaVu Sans Bold
    EXPECT_EQ(dejavu().glyph_for(0x10FFFF), 0u);
    EXPECT_NE(dejavu().glyph_for(U'ä'), 0u);
    // Glyph counts in a font fit in 16 bits, so this index is out of range for any font and must
    // give 0.
    EXPECT_EQ(dejavu().advance(0xFFFFFF), 0);
}

TEST(MeasureTextWidth, SumsAdvancesAndKerning) {
    const LabelFont& f = dejavu();
    EXPECT_EQ(measure_text_width(f, "", 40.0f), 0.0f);

    const float scale = f.scale_for(40.0f);
    const uint32_t a = f.glyph_for(U'A'), v = f.glyph_for(U'V');
    EXPECT_EQ(measure_text_width(f, "A", 40.0f), static_cast<float>(f.advance(a)) * scale);
    // If this pair had no kerning, the sum below would hold even for code that ignores kerning.
    ASSERT_NE(f.kerning(a, v), 0);
    // Each term is scaled before it is added, from left to right. The comparison is exact, and
    // adding font units first and scaling once could round differently in the last bit.
    const float expected = static_cast<float>(f.advance(a)) * scale + static_cast<float>(f.kerning(a, v)) * scale +
                           static_cast<float>(f.advance(v)) * scale;
    EXPECT_EQ(measure_text_width(f, "AV", 40.0f), expected);
    EXPECT_LT(measure_text_width(f, "AV", 40.0f), measure_text_width(f, "A", 40.0f) + measure_text_width(f, "V", 40.0f));

    // Width grows in proportion to size, but rounding differs over twelve glyphs, hence the
    // tolerance.
    EXPECT_NEAR(measure_text_width(f, "Lautsprecher", 34.0f), 2.0f * measure_text_width(f, "Lautsprecher", 17.0f),
                1e-3f);
    // Code points, not bytes: "Ä" is one glyph.
    EXPECT_EQ(measure_text_width(f, "\u00c4", 20.0f), static_cast<float>(f.advance(f.glyph_for(U'Ä'))) * f.scale_for(20.0f));
    // A character the font lacks counts glyph 0's advance.
    EXPECT_EQ(measure_text_width(f, "\u4E2D", 20.0f), static_cast<float>(f.advance(0)) * f.scale_for(20.0f));
}

}  // namespace
}  // namespace vestrel::render
