#include "gui/widgets/text_helpers.hpp"

#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

TEST(TruncateChars, Table) {
    struct Case {
        std::string text;
        size_t n;
        std::string want;
    };
    const Case cases[] = {
        // 28 characters whose 23rd is a blank: 22 kept, the blank dropped.
        {"Wohnzimmer Deckenlampe Ost-Ecke", 24, "Wohnzimmer Deckenlampe…"},
        {"abcdefghijklmnopqrstuvwx", 24, "abcdefghijklmnopqrstuvwx"},  // exactly 24
        {"abc", 0, "…"},
        {"", 0, ""},
        {"abcdef", 4, "abc…"},
        {"äöüßäöü", 5, "äöüß…"},  // characters, not bytes
        {"ab   cd", 5, "ab…"},     // every trailing blank goes
        {"ab\u3000\u3000cdefg", 4, "ab…"},  // Unicode white space
        {"Lautstärke", 10, "Lautstärke"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text << " / " << c.n;
    }
}

// Widths as a font would give them: "W" is three units wide, "…" two, every
// other character one.
float units(std::string_view text) {
    float width = 0;
    for (size_t pos = 0; pos < text.size();) {
        const auto cp = unicode::next_code_point(text, pos);
        width += cp == U'W' ? 3.0f : cp == U'…' ? 2.0f : 1.0f;
    }
    return width;
}

TEST(CutToWidth, Table) {
    struct Case {
        std::string text;
        float room;
        std::string want;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},          // fits exactly
        {"", 0, ""},
        {"abcdef", 5, "abc…"},      // the "…" takes its room
        {"abcdef", 5.5f, "abc…"},
        {"WWWW", 7, "W…"},          // by width, not by characters
        {"WWWW", 8, "WW…"},
        {"äöüßäöü", 6, "äöüß…"},    // characters, not bytes
        {"ab   cdef", 7, "ab…"},    // every trailing blank goes
        {"ab\u3000\u3000cdefg", 5, "ab…"},  // Unicode white space
        {"abc", 2, "…"},
        {"abc", 1.5f, ""},          // not even "…" fits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_to_width(c.text, c.room, units), c.want) << c.text << " / " << c.room;
    }
}

}  // namespace
}  // namespace vestrel::gui
