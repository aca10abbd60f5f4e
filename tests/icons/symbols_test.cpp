/*
 * Pins down the symbol table and the functions that read it. The table tests fix its size, order
 * and sharing of glyphs; the lookup tests follow a name through its clean-up to a code point; the
 * search tests check how words filter the rows; and the device tests check which symbol a sound
 * device gets from the words in its name. The expected values are written out here, so a changed
 * table must be matched by changed numbers.
 */
#include "icons/symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace vestrel::icons {
namespace {

TEST(SymbolTable, HoldsThePublishedListInItsOrder) {
    // Stops the test on a wrong size, so that the fixed indexes below stay within the table.
    ASSERT_EQ(SYMBOL_TABLE.size(), 1530u);
    EXPECT_EQ(SYMBOL_TABLE.front().constant, "ACORN");
    EXPECT_EQ(SYMBOL_TABLE.back().constant, "YOUTUBE_LOGO");
    EXPECT_EQ(SYMBOL_TABLE[3].constant, "AIR_TRAFFIC_CONTROL");
    EXPECT_EQ(SYMBOL_TABLE[4].constant, "AIRPLANE");

    std::set<std::string_view> constants;
    std::set<std::string_view> glyphs;
    for (const SymbolRow& row : SYMBOL_TABLE) {
        constants.insert(row.constant);
        glyphs.insert(row.glyph);
        ASSERT_EQ(row.glyph.size(), 3u) << row.constant;  // one character of the private use area
    }
    // A set drops duplicates, so a size equal to the row count proves that no constant occurs
    // twice. The glyphs do repeat: 1530 rows share 1512 of them, 18 fewer.
    EXPECT_EQ(constants.size(), 1530u);
    EXPECT_EQ(glyphs.size(), 1512u);
}

struct CodepointCase {
    const char* name;
    char32_t code;
};

TEST(SymbolCodepoint, RowsTheProgramUsesAndExamples) {
    const CodepointCase cases[] = {
        {"speaker-high", 0xE44A}, {"speaker-low", 0xE44C},      {"speaker-none", 0xE44E},
        {"speaker-slash", 0xE45A}, {"speaker-x", 0xE45C},       {"microphone", 0xE326},
        {"microphone-slash", 0xE328}, {"headphones", 0xE2A6},   {"headset", 0xE584},
        {"monitor", 0xE32E},       {"gear", 0xE270},            {"check-circle", 0xE184},
        {"x-circle", 0xE4F8},      {"hourglass-medium", 0xE2B8}, {"folder", 0xE24A},
        {"terminal-window", 0xEAE8}, {"compass", 0xE1C8},       {"globe", 0xE288},
        {"hammer", 0xE80E},        {"acorn", 0xEB9A},           {"youtube-logo", 0xE4FC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(symbol_codepoint(c.name), std::optional<char32_t>(c.code)) << c.name;
    }
}

TEST(SymbolCodepoint, AliasesShareTheirGlyph) {
    // Two names may lead to one code point, so a code point alone does not tell which name was
    // asked for.
    EXPECT_EQ(symbol_codepoint("folder"), symbol_codepoint("folder-notch"));
    EXPECT_EQ(symbol_codepoint("archive-box"), symbol_codepoint("box-arrow-down"));
    EXPECT_EQ(symbol_codepoint("asclepius"), symbol_codepoint("caduceus"));
}

// Different spellings of one name must all reach the code point of speaker-high: outer white space
// is dropped, case is ignored and an underscore counts as a hyphen.
TEST(SymbolCodepoint, NormalisesSpacesCaseAndSeparators) {
    const std::optional<char32_t> high = 0xE44A;
    EXPECT_EQ(symbol_codepoint("Speaker-High"), high);
    EXPECT_EQ(symbol_codepoint("  speaker-high \t"), high);
    EXPECT_EQ(symbol_codepoint("\u00a0speaker-high\u3000"), high);  // Unicode white space
    EXPECT_EQ(symbol_codepoint("SPEAKER_HIGH"), high);
    EXPECT_EQ(symbol_codepoint("speaker_high"), high);
    EXPECT_EQ(symbol_codepoint("\u017fpeaker-high"), high);  // long s upper-cases to S
}

TEST(SymbolCodepoint, UnknownNamesGiveNothing) {
    // The clean-up stops at the ends of the name: a space inside it does not become a hyphen, and
    // a doubled hyphen is not reduced to one.
    for (const char* name : {"", "   ", "speaker high", "no-such-symbol", "speaker--high", "ACORN x"}) {
        EXPECT_EQ(symbol_codepoint(name), std::nullopt) << '"' << name << '"';
    }
}

TEST(SymbolNameFromConstant, LowerCaseWithHyphens) {
    EXPECT_EQ(symbol_name_from_constant("HOURGLASS_MEDIUM"), "hourglass-medium");
    EXPECT_EQ(symbol_name_from_constant("ACORN"), "acorn");
    // Lower-casing reaches beyond ASCII: a capital A umlaut becomes the small one.
    EXPECT_EQ(symbol_name_from_constant("\u00c4_B"), "\u00e4-b");
}

TEST(SearchSymbols, EmptyQueryGivesAllInTableOrder) {
    // A query of nothing but white space holds no words, so there is nothing a row could fail to
    // match.
    for (const char* q : {"", "   ", "\t\n"}) {
        const auto all = search_symbols(q);
        ASSERT_EQ(all.size(), 1530u);
        EXPECT_EQ(all.front(), "acorn");
        EXPECT_EQ(all[3], "air-traffic-control");
        EXPECT_EQ(all.back(), "youtube-logo");
    }
}

TEST(SearchSymbols, EveryWordAnywhereInAnyOrder) {
    const auto speaker = search_symbols("speaker");
    EXPECT_EQ(search_symbols("SPEAKER"), speaker);
    EXPECT_FALSE(speaker.empty());
    for (const auto& n : speaker) EXPECT_NE(n.find("speaker"), std::string::npos) << n;

    // The two blanks are deliberate: they must not yield an empty word or change the result
    // against the single blank below.
    const auto arrows = search_symbols("arrow  down");
    EXPECT_EQ(search_symbols("down arrow"), arrows);
    ASSERT_FALSE(arrows.empty());
    for (const auto& n : arrows) {
        EXPECT_NE(n.find("arrow"), std::string::npos) << n;
        EXPECT_NE(n.find("down"), std::string::npos) << n;
    }
    // Both words stand behind "box-" here, which shows that a match need not begin at the start of
    // the name.
    EXPECT_NE(std::find(arrows.begin(), arrows.end(), "box-arrow-down"), arrows.end());

    // Results keep the table's order, not the alphabet's.
    const auto air = search_symbols("air");
    ASSERT_GE(air.size(), 2u);
    EXPECT_EQ(air[0], "air-traffic-control");
    EXPECT_EQ(air[1], "airplane");

    EXPECT_TRUE(search_symbols("zzzz").empty());
}

TEST(CollectSymbolNames, NoWordsGivesAll) {
    EXPECT_EQ(collect_symbol_names({}).size(), 1530u);
    // A word may be a fragment with a hyphen in it: "x-circ" is found in "x-circle" and in no
    // other name.
    const std::vector<std::string> words = {"x-circ"};
    EXPECT_EQ(collect_symbol_names(words), std::vector<std::string>{"x-circle"});
}

struct DeviceCase {
    const char* name;
    const char* symbol;
};

// Case is ignored for umlauts too, as the two spellings of "Kopfhörer" show. A name without a
// known word, the empty one included, falls back to speaker-high.
TEST(OutputSymbolFor, ByNameWords) {
    const DeviceCase cases[] = {
        {"Astro A50 Game", "headphones"},  {"Beamer (HDMI)", "monitor"},
        {"Eingebaute Lautsprecher", "speaker-high"}, {"USB-Kopfhörer", "headphones"},
        {"USB-KOPFHÖRER", "headphones"},   {"AirPods Pro", "headphones"},
        {"Galaxy Buds", "headphones"},     {"Arctis Nova", "headphones"},
        {"LG Display", "monitor"},         {"DELL MONITOR", "monitor"},
        {"Headset Monitor", "headphones"},  // the headphone words come first
        {"", "speaker-high"},
    };
    for (const auto& c : cases) EXPECT_EQ(output_symbol_for(c.name), c.symbol) << c.name;
}

// Inputs are judged by rules of their own: "Arctis Nova" is a headset here but headphones as an
// output, and "Headphone Mic" stays a microphone although it names headphones.
TEST(InputSymbolFor, ByNameWords) {
    const DeviceCase cases[] = {
        {"Arctis Nova", "headset"},       {"Eingebautes Mikrofon", "microphone"},
        {"Astro A50 Voice", "headset"},   {"USB Headset", "headset"},
        {"AirPods", "headset"},           {"Headphone Mic", "microphone"},
        {"Kopfhörer-Mikro", "microphone"}, {"", "microphone"},
    };
    for (const auto& c : cases) EXPECT_EQ(input_symbol_for(c.name), c.symbol) << c.name;
}

}  // namespace
}  // namespace vestrel::icons
