#include "core/unicode.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vestrel::unicode
