// Reading colour texts.
#include "gui/hex_color_field.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using config::Rgb;

// Three digits are doubled one by one, so "#fa0" gives FF AA 00. Blanks around the text and
// repeated "#" are dropped, while a blank between the digits makes the whole text invalid.
TEST(ParseHexColor, Table) {
    struct Row {
        std::string_view text;
        std::optional<Rgb> want;
    };
    const Row rows[] = {
        {"#0a84ff", Rgb{0x0A, 0x84, 0xFF}},
        {"0A84FF", Rgb{0x0A, 0x84, 0xFF}},
        {"  ##0a84ff\t", Rgb{0x0A, 0x84, 0xFF}},
        {"#fa0", Rgb{0xFF, 0xAA, 0x00}},
        {"F0a", Rgb{0xFF, 0x00, 0xAA}},
        {"#0a84f", std::nullopt},     // five digits
        {"#0a84ff0", std::nullopt},   // seven digits
        {"#0g84ff", std::nullopt},    // not a hexadecimal digit
        {"#0a 4ff", std::nullopt},
        {"#äbc", std::nullopt},       // a byte outside ASCII
        {"", std::nullopt},
        {"#", std::nullopt},
    };
    // EXPECT lets the loop go on after a failing row, and the streamed text tells which one it
    // was.
    for (const Row& r : rows) EXPECT_EQ(parse_hex_color(r.text), r.want) << r.text;
}

TEST(HexText, LowerCaseWithHash) { EXPECT_EQ(hex_text(Rgb{0xFF, 0x9F, 0x0A}), "#ff9f0a"); }

}  // namespace
}  // namespace vestrel::gui
