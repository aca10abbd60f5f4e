// The colour text reading, the entity filter and the symbol search count.
#include "gui/entity_filter.hpp"
#include "gui/hex_color_field.hpp"
#include "gui/symbol_picker.hpp"
#include "icons/symbols.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vestrel::gui {
namespace {

using config::Rgb;

// In the three-digit form each digit stands for a doubled pair, so "#fa0" reads as FF AA 00. Case
// does not matter, and blanks and "#" signs before the digits are dropped, but a blank between
// digits refuses the text.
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
    for (const Row& r : rows) EXPECT_EQ(parse_hex_color(r.text), r.want) << r.text;
}

// The 0x0A channel keeps its leading zero, so the text has two digits per channel.
TEST(HexText, LowerCaseWithHash) { EXPECT_EQ(hex_text(Rgb{0xFF, 0x9F, 0x0A}), "#ff9f0a"); }

TEST(CollectSplitWords, SplitsAtUnicodeWhiteSpace) {
    // The no-break space (U+00A0) splits like a blank or tab, and runs of white space at the ends
    // leave no empty words.
    EXPECT_EQ(collect_split_words("  licht\u00a0küche\tflur  "), (std::vector<std::string>{"licht", "küche", "flur"}));
    EXPECT_TRUE(collect_split_words(" \t ").empty());
}

live::HaEntity entity(std::string id, std::string name) { return live::HaEntity{std::move(id), std::move(name)}; }

TEST(EntityMatches, WordsAcrossIdAndName) {
    live::HaEntity lamp = entity("light.kitchen_ceiling", "Küche Decke");
    struct Row {
        std::vector<std::string> words;
        bool hit;
    };
    // Every word must occur, so one miss refuses the entity, while an empty list accepts it. The
    // entry with a blank inside is a single word: it hits only because id and name are searched as
    // one text, joined by a blank.
    const Row rows[] = {
        {{}, true},
        {{"kitchen", "decke"}, true},  // one in the id, one in the name
        {{"küche"}, true},
        {{"kuche"}, false},            // an umlaut the text has, a word without it
        {{"light.kitchen_ceiling küche"}, true},
        {{"kitchen", "bad"}, false},
    };
    for (const Row& r : rows) EXPECT_EQ(entity_matches(r.words, lamp), r.hit) << fmt::format("{}", fmt::join(r.words, " "));
    EXPECT_TRUE(entity_matches({"küche"}, entity("light.x", "KÜCHE")));  // the entity side is lower-cased
}

TEST(FilterEntities, SixtyOneMatchesGiveTheFirstSixty) {
    std::vector<live::HaEntity> list;
    for (int i = 0; i < 61; ++i) list.push_back(entity(fmt::format("light.lamp_{:02}", i), fmt::format("Lampe {}", i)));
    // The fan sits among the first sixty entries without matching. Were the limit to count entries
    // looked at instead of matches, the result would end at lamp_58.
    list.insert(list.begin() + 5, entity("switch.fan", "Lüfter"));
    auto matches = filter_entities(list, {"lamp"});
    // Stops the test here on a wrong size, since front() and back() need a list that is not empty.
    ASSERT_EQ(matches.size(), 60u);
    EXPECT_EQ(matches.front().entity_id, "light.lamp_00");
    EXPECT_EQ(matches.back().entity_id, "light.lamp_59");
    // Narrowing the filter brings the last one.
    auto narrow = filter_entities(list, {"lamp_60"});
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow[0].entity_id, "light.lamp_60");
}

TEST(SymbolSearch, EmptyTextGivesEverySymbolInRowsOfTen) {
    auto all = icons::search_symbols("");
    // Both numbers follow the symbol set: 1530 symbols fill 153 rows of ten, and one more symbol
    // would need a 154th row, just as 11 need two.
    EXPECT_EQ(all.size(), 1530u);
    EXPECT_EQ(symbol_rows(all.size()), 153u);
    EXPECT_EQ(symbol_rows(0), 0u);
    EXPECT_EQ(symbol_rows(11), 2u);
    for (const auto& name : icons::search_symbols("arrow left")) {
        EXPECT_NE(name.find("arrow"), std::string::npos);
        EXPECT_NE(name.find("left"), std::string::npos);
    }
    EXPECT_TRUE(icons::search_symbols("keinsymbolheisstso").empty());
}

}  // namespace
}  // namespace vestrel::gui
