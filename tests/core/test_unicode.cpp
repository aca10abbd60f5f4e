#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vestrel::unicode {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u00a0\u2003x\u3000"), "x");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero width space is no white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

TEST(Unicode, FullCaseMapping) {
    EXPECT_EQ(to_lower("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_lower("ΣΑΣ"), "σας");
    EXPECT_EQ(to_lower(std::string("a\xff")), std::string("a\xff"));
}

TEST(Unicode, Utf8Helpers) {
    EXPECT_TRUE(valid_utf8("äö✓"));
    EXPECT_FALSE(valid_utf8("\xc3"));
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_EQ(count_code_points("ä✓x"), 3u);
    std::string s;
    append_utf8(s, U'✓');
    append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "✓😀");
}

TEST(Unicode, Classes) {
    EXPECT_TRUE(is_non_printable(U'\u00a0'));
    EXPECT_TRUE(is_non_printable(U'\u0007'));
    EXPECT_FALSE(is_non_printable(U' '));
    EXPECT_FALSE(is_non_printable(U'ä'));
    EXPECT_TRUE(is_grapheme_extend(U'\u0301'));
    EXPECT_FALSE(is_grapheme_extend(U'a'));
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Kopfhörer", "Kopfhörer"},
        {"\xF0\x9F\x8E\xA7 AirPods", "\xF0\x9F\x8E\xA7 AirPods"},
        {"Ger\xE4t", "Ger\uFFFDt"},
        {"a\xE2\x82" "b", "a\uFFFDb"},        // truncated sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},         // overlong form: each byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"x\xF0\x9F\x8E", "x\uFFFD"},         // cut at the end
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

TEST(ReplaceControlCharacters, NothingThatSteersATerminalGetsThrough) {
    const std::pair<std::string, std::string> cases[] = {
        {"AJAZZ AKP03E", "AJAZZ AKP03E"},
        {"\x01V3.1", "\uFFFDV3.1"},                            // SOH, as the feature report starts
        {"a\x1b[2Jb", "a\uFFFD[2Jb"},                          // ESC
        {"x\x1b]0;Titel\x07y", "x\uFFFD]0;Titel\uFFFDy"},     // OSC ended by BEL
        {"eins\nzwei\r\tdrei", "eins\uFFFDzwei\uFFFD\uFFFDdrei"},
        {std::string("a\0b", 3), "a\uFFFDb"},
        {"\x7f", "\uFFFD"},                                    // DEL
        {"\u009b31m", "\uFFFD31m"},                             // C1 CSI as a character
        {"\x9b" "31m", "\uFFFD31m"},                            // and as a raw byte
        {"\u00a0Gerät \u00e9\u200b\U0001F3A7", "\u00a0Gerät \u00e9\u200b\U0001F3A7"},  // printable stays
        {"\uFFFD", "\uFFFD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(replace_control_characters(in), out) << ::testing::PrintToString(in);
}

TEST(OutsideText, IsMadeSafeAndCutWithAnEllipsis) {
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"Büro", 4, "Büro"},                                          // fits exactly
        {"Wohnzimmer", 5, "Wohn…"},                                   // the ellipsis is one of the five
        {"\x1b]0;owned\x07\x1b[2J\x1b[31mALARM", 300, "\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD[31mALARM"},
        {"Zeile\r\nZeile", 300, "Zeile\uFFFD\uFFFDZeile"},
        {"äöüß", 3, "äö…"},                                           // characters, not bytes
        {"a\U0001F3A7b", 2, "a…"},
        {"\x1b[2J" + std::string(100, 'x'), 4, "\uFFFD[2…"},         // cut, then replaced
        {"ab\xE2\x82", 300, "ab\uFFFD"},
        {"", 5, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outside_text(c.in, c.max), c.out) << ::testing::PrintToString(c.in) << " " << c.max;
}

// A text of ten million characters (a peer's unterminated string) ends as one of
// the bound's length.
TEST(OutsideText, AHugeTextGivesABoundedOne) {
    const std::string huge = "\"" + std::string(10'000'000, 'a');
    const std::string text = outside_text(huge, kOutsideMessageChars);
    EXPECT_EQ(count_code_points(text), kOutsideMessageChars);
    EXPECT_TRUE(text.ends_with("a…"));
}

}  // namespace
}  // namespace vestrel::unicode
