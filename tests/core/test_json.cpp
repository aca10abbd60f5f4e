/*
 * Checks two ways of reading JSON text: whole, and pruned by a caller's callbacks. The whole
 * reader is held against nlohmann's own parser for good text, and against expected messages for
 * text that is broken or nested too deep. Pruning has two callbacks, one asked whether a value is
 * taken and one asked once an array or object is whole; the cases check the result and also the
 * order of the questions. Small helpers build deep text and turn places into strings for the
 * expectations.
 */
#include "core/json.hpp"

#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

namespace vestrel {
namespace {

// nested(2) gives [[1]]; open and close may be longer pieces, so {"a": with } builds nested
// objects the same way.
std::string nested(size_t levels, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inside = "1") {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    text += inside;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// Objects and arrays taking turns: {"a":[{"a":[ … ]}]}.
std::string mixed(size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "{\"a\":" : "[";
    text += "null";
    // Closes from the innermost level outwards, so the parity is that of i - 1: mixed(2) opens
    // {"a":[ and then closes with ] for level 1 and } for level 0.
    for (size_t i = levels; i > 0; --i) text += (i - 1) % 2 == 0 ? "}" : "]";
    return text;
}

TEST(ReadJson, ReadsTextUpToTheDepthLimit) {
    // No text goes deeper than the limit, and four of them reach it exactly. The two members of
    // the last one stand side by side, so their levels must not add up. In the one before, the
    // string is a single escaped backslash, and the quote after it must still end the string.
    const std::string texts[] = {
        nested(kJsonDepthLimit),
        mixed(kJsonDepthLimit),
        // Brackets inside strings, escaped quotes among them, are no nesting.
        "{\"a\": \"" + std::string(5000, '[') + "\", \"b\": \"\\\"" + std::string(5000, '{') + "\"}",
        "[\"\\\\\", " + nested(kJsonDepthLimit - 1) + "]",
        "{\"x\": " + nested(kJsonDepthLimit - 1) + ", \"y\": " + nested(kJsonDepthLimit - 1) + "}",
    };
    for (const std::string& text : texts) {
        const auto value = read_json(text);
        ASSERT_TRUE(value.ok()) << text.substr(0, 40) << ": " << value.error().full();
        EXPECT_EQ(value->dump(), nlohmann::json::parse(text).dump());
    }
}

TEST(ReadJson, RefusesDeeperTextBeforeBuildingIt) {
    // The first three are one level over the limit. In the third the closing brackets sit in a
    // string and must not lower the count: 1 for the outer array plus the limit. The unclosed text
    // must fail for its depth, not for its missing end.
    const std::string texts[] = {
        nested(kJsonDepthLimit + 1),
        mixed(kJsonDepthLimit + 1),
        "[\"]]]]\", " + nested(kJsonDepthLimit) + "]",
        // Far deeper than the stack holds once copied, and not even closed.
        std::string(300'000, '['),
        "{\"event\": " + nested(300'000, "{\"a\":", "}", "0") + "}",
    };
    for (const std::string& text : texts) {
        const auto value = read_json(text);
        ASSERT_FALSE(value.ok()) << text.substr(0, 40);
        // The number is spelled out here, so a changed limit needs a new text too.
        EXPECT_EQ(value.error().full(), "mehr als 256 Ebenen tief verschachtelt");
    }
}

TEST(ReadJson, BrokenTextGivesTheReadersMessage) {
    const std::string texts[] = {"", "kein JSON", "{\"a\": 1", "[1,]", "{\"a\": \"[[[\"]"};
    for (const std::string& text : texts) {
        const auto value = read_json(text);
        ASSERT_FALSE(value.ok()) << text;
        EXPECT_TRUE(value.error().full().starts_with("parse error at line 1, column "))
            << text << ": " << value.error().full();
        EXPECT_EQ(value.error().chain.size(), 1u);
    }
}

// The reader quotes the token it stopped in; an unterminated string of ten
// million characters must not become a message of that size.
TEST(ReadJson, TheMessageOfAHugeBrokenTokenIsCut) {
    const std::string text = "[\"" + std::string(10'000'000, 'x');
    const auto value = read_json(text);
    ASSERT_FALSE(value.ok());
    const std::string message = value.error().full();
    EXPECT_TRUE(message.starts_with("parse error at line 1, column ")) << message.substr(0, 100);
    // Counted in code points, because the closing … takes three bytes in UTF-8 but is one
    // character of the limit.
    EXPECT_EQ(unicode::count_code_points(message), unicode::kOutsideMessageChars);
    EXPECT_TRUE(message.ends_with("xx…"));
}

using Json = nlohmann::json;
using Kind = Json::value_t;

// A place as its steps joined by "/", an element as "*".
std::string place_text(std::span<const JsonStep> place) {
    std::string text;
    for (const JsonStep& step : place) {
        // No slash is added while the text is still empty, so a member named "" inside another
        // named "" gives "" again.
        if (!text.empty()) text += '/';
        text += step ? *step : "*";
    }
    return text;
}

// Takes the text's value and the places listed, of any kind.
JsonPruning taking(std::set<std::string> places) {
    // The set moves into the callback, which then owns it. The root is taken whatever the set
    // holds, so taking({}) leaves an object or array empty. Nothing below an untaken place is
    // asked about, so "a/a" needs "a" listed beside it. The second callback stays empty, as these
    // cases drop nothing afterwards.
    return {[places = std::move(places)](std::span<const JsonStep> place, Kind) {
                return place.empty() || places.contains(place_text(place));
            },
            {}};
}

bool scalar(Kind kind) { return kind != Kind::object && kind != Kind::array; }

TEST(ReadPrunedJson, KeepsWhatIsTakenAndNothingOfWhatIsNot) {
    struct Case {
        std::string text;
        JsonPruning pruning;
        Json expected;
    };
    const JsonPruning scalars_in_the_object{
        [](std::span<const JsonStep> place, Kind kind) {
            // A root that is no object is refused, which leaves null: [1, 2] becomes Json().
            return place.empty() ? kind == Kind::object : place.size() == 1 && scalar(kind);
        },
        {}};
    const Case cases[] = {
        {R"({"a": 1, "b": {"c": [1, 2]}, "d": [[1], [2, {"e": 3}]]})", taking({"a", "d", "d/*"}),
         Json::parse(R"({"a": 1, "d": [[], []]})")},
        {R"([{"x": 1, "y": [2]}, {"x": {"z": 3}}, 5, "s"])", taking({"*", "*/x"}),
         Json::parse(R"([{"x": 1}, {"x": {}}, 5, "s"])")},
        {R"({"a": {"a": {"a": 1}}, "b": 2})", taking({"a", "a/a"}), Json::parse(R"({"a": {"a": {}}})")},
        // Member names that look like places are only names.
        {R"({"*": [1], "a/b": 2, "": {"": 3}})", taking({"*", "", "/"}), Json::parse(R"({"*": [], "": {"": 3}})")},
        {R"({"a": 1, "a": 2})", taking({"a"}), Json::parse(R"({"a": 2})")},
        {R"({"s": "x", "t": [1], "n": {"m": 1}, "z": null, "b": false, "f": -1.5, "u": 18446744073709551615})",
         scalars_in_the_object,
         Json::parse(R"({"s": "x", "z": null, "b": false, "f": -1.5, "u": 18446744073709551615})")},
        // The last value taken of a member named twice.
        {R"({"a": 1, "a": [2]})", scalars_in_the_object, Json::parse(R"({"a": 1})")},
        {R"([1, 2])", scalars_in_the_object, Json()},
        {R"("text")", taking({}), Json("text")},
    };
    for (const Case& c : cases) {
        const auto value = read_json(c.text, c.pruning);
        ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().full();
        EXPECT_EQ(*value, c.expected) << c.text;
        EXPECT_EQ(value->type(), c.expected.type()) << c.text;
    }
}

// What is not taken is passed over whole: nothing below it is asked about.
TEST(ReadPrunedJson, AsksAboutEachPlaceOnceAndNotBelowWhatIsSkipped) {
    std::vector<std::string> asked;
    const JsonPruning pruning{[&](std::span<const JsonStep> place, Kind) {
                                  asked.push_back(place_text(place));
                                  // The step can be dereferenced only because the root is an
                                  // object here; an element's step holds no name.
                                  return place.empty() || *place[0] != "skip";
                              },
                              {}};
    const auto value =
        read_json(R"({"skip": {"deep": [{"x": 1}], "y": [[[]]]}, "take": {"y": [2, {"z": null}]}, "skip": 3})",
                  pruning);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, Json::parse(R"({"take": {"y": [2, {"z": null}]}})"));
    EXPECT_EQ(asked, (std::vector<std::string>{"", "skip", "take", "take/y", "take/y/*", "take/y/*", "take/y/*/z",
                                               "skip"}));
}

// Each array and object, once whole, is kept or dropped from where it was
// put: an element, a member or the whole value.
TEST(ReadPrunedJson, DropsWholeArraysAndObjectsTheCallerDoesNotKeep) {
    std::vector<std::string> asked;
    const auto keep_with_id = [&](std::span<const JsonStep> place, const Json& whole) {
        const std::string text = place_text(place);
        asked.push_back(text);
        // Drops the elements {} and {"x": 3}, which have no id.
        if (text == "list/*") return whole.contains("id");
        return text != "gone";
    };
    const JsonPruning pruning{[](std::span<const JsonStep>, Kind) { return true; }, keep_with_id};
    const auto value =
        read_json(R"({"list": [{"id": 1}, {}, {"id": 2, "x": [[]]}, {"x": 3}], "gone": {"a": [1]}, "b": 2})",
                  pruning);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, Json::parse(R"({"list": [{"id": 1}, {"id": 2, "x": [[]]}], "b": 2})"));
    EXPECT_EQ(asked, (std::vector<std::string>{"list/*", "list/*", "list/*/x/*", "list/*/x", "list/*", "list/*",
                                               "list", "gone/a", "gone", ""}));

    // Keeps everything but the root, whose refusal leaves null although its member was kept.
    const JsonPruning none{[](std::span<const JsonStep>, Kind) { return true; },
                           [](std::span<const JsonStep> place, const Json&) { return !place.empty(); }};
    const auto dropped = read_json(R"({"a": [1]})", none);
    ASSERT_TRUE(dropped.ok());
    EXPECT_EQ(*dropped, Json());
}

// A fault in a part that is skipped makes the text as unreadable as anywhere
// else, with the reader's own message.
TEST(ReadPrunedJson, RefusesWhatReadJsonRefusesEvenInSkippedParts) {
    // 1e999 is well formed but too large for a double. The nested text goes one level over the
    // limit through the object around it.
    const std::string texts[] = {
        R"({"skip": [1,]})",
        R"({"skip": {"a" 1}})",
        R"({"skip": 1e999})",
        R"({"skip": "\u00"})",
        R"({"skip": []} x)",
        R"({"skip": ")" + std::string(10'000, 'x'),
        R"({"skip": )" + nested(kJsonDepthLimit) + "}",
        "",
    };
    for (const std::string& text : texts) {
        const auto whole = read_json(text);
        const auto pruned = read_json(text, taking({}));
        ASSERT_FALSE(whole.ok()) << text.substr(0, 40);
        ASSERT_FALSE(pruned.ok()) << text.substr(0, 40);
        // The messages carry the position, so skipping must not shift the line or column either.
        EXPECT_EQ(pruned.error().full(), whole.error().full());
        EXPECT_EQ(pruned.error().chain.size(), 1u);
    }
}

}  // namespace
}  // namespace vestrel
