#include "gui/widgets/text_helpers.hpp"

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

}  // namespace
}  // namespace vestrel::gui
