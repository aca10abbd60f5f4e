#include "core/json.hpp"

#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vestrel {
namespace {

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
    for (size_t i = levels; i > 0; --i) text += (i - 1) % 2 == 0 ? "}" : "]";
    return text;
}

TEST(ReadJson, ReadsTextUpToTheDepthLimit) {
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
    EXPECT_EQ(unicode::count_code_points(message), unicode::kOutsideMessageChars);
    EXPECT_TRUE(message.ends_with("xx…"));
}

}  // namespace
}  // namespace vestrel
