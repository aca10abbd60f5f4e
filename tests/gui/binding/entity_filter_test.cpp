// The entity filter: the query's words, one entity's match, the cap of 60.
#include "gui/binding/entity_filter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace vestrel::gui {
namespace {

TEST(CollectSplitWords, SplitsAtUnicodeWhiteSpace) {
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
    list.insert(list.begin() + 5, entity("switch.fan", "Lüfter"));
    auto matches = filter_entities(list, {"lamp"});
    ASSERT_EQ(matches.size(), 60u);
    EXPECT_EQ(matches.front().entity_id, "light.lamp_00");
    EXPECT_EQ(matches.back().entity_id, "light.lamp_59");
    // Narrowing the filter brings the last one.
    auto narrow = filter_entities(list, {"lamp_60"});
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow[0].entity_id, "light.lamp_60");
}

}  // namespace
}  // namespace vestrel::gui
