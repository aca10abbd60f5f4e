#include "render/label_font.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::render {
namespace {

using Lines = std::vector<std::string>;
using test::dejavu;

float width(std::string_view s, float size) { return measure_text_width(dejavu(), s, size); }

struct LayoutCase {
    const char* text;
    float size;
    bool breaking;
    Lines expected;
};

TEST(LayoutLabelLines, ParagraphsWordsAndWhiteSpace) {
    const LayoutCase cases[] = {
        {"a\n\nb", 20, false, {"a", "b"}},
        {"   ", 20, false, {}},
        {"\n\n", 20, false, {}},
        {"", 20, true, {}},
        {"Ton \t\t  an", 20, false, {"Ton an"}},
        {"  Ton an  ", 20, false, {"Ton an"}},
        {"a\rb", 20, false, {"a b"}},                 // a carriage return is white space
        {"a\u00a0b\u2003c", 20, false, {"a b c"}},    // so are no-break and em spaces
        {"Ton\nan", 20, false, {"Ton", "an"}},
        {"-5 Ton-", 300, false, {"-5", "Ton-"}},      // a first or last hyphen does not cut
        {"a--b", 100, false, {"a-", "-b"}},
        {"E-Mail", 20, false, {"E-Mail"}},            // pieces of a word join without a space
        {"W", 300, true, {"W"}},                      // one character wider than the limit stays
        {"WM", 300, true, {"W", "M"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout_label_lines(dejavu(), c.text, c.size, c.breaking), c.expected)
            << '"' << c.text << "\" at " << c.size;
    }
}

TEST(LayoutLabelLines, LongHyphenatedWordBreaksAfterAHyphen) {
    ASSERT_GT(width("E-Mail-Konto", 34), 124.0f);
    const Lines lines = layout_label_lines(dejavu(), "E-Mail-Konto", 34, false);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().back(), '-');
    std::string joined;
    for (const auto& l : lines) {
        joined += l;
        EXPECT_LE(width(l, 34), 124.0f) << l;
    }
    EXPECT_EQ(joined, "E-Mail-Konto");
    // At a size where it fits the word stays whole.
    EXPECT_EQ(layout_label_lines(dejavu(), "E-Mail-Konto", 17, false), Lines{"E-Mail-Konto"});
}

TEST(LayoutLabelLines, WordsFillLinesGreedily) {
    const float s = 34;
    const Lines lines = layout_label_lines(dejavu(), "Ton an aus Mikro", s, false);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(width(lines[i], s), 124.0f);
        // The next line's first word would not have fitted.
        const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(width(lines[i] + " " + next_word, s), 124.0f) << lines[i];
    }
}

TEST(LayoutLabelLines, WithoutWordBreakingAWideWordStandsAlone) {
    ASSERT_GT(width("Lautsprechersystem", 34), 124.0f);
    EXPECT_EQ(layout_label_lines(dejavu(), "ab Lautsprechersystem cd", 34, false),
              (Lines{"ab", "Lautsprechersystem", "cd"}));
}

TEST(LayoutLabelLines, WordBreakingCutsBetweenCharacters) {
    const std::string word = "Donaudampfschifffahrtsgesellschaft";  // 34 characters
    const Lines lines = layout_label_lines(dejavu(), word, 17, true);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i];
        EXPECT_LE(width(lines[i], 17), 124.0f) << lines[i];
        if (i + 1 < lines.size()) {
            // Each cut line is as long as the limit allows.
            EXPECT_GT(width(lines[i] + lines[i + 1].substr(0, 1), 17), 124.0f) << lines[i];
        }
    }
    EXPECT_EQ(joined, word);
}

TEST(LayoutLabelLines, WordBreakingKeepsMultiByteCharactersWhole) {
    const std::string word = "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß";
    const Lines lines = layout_label_lines(dejavu(), word, 17, true);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (const auto& l : lines) joined += l;
    EXPECT_EQ(joined, word);
}

}  // namespace
}  // namespace vestrel::render
