#include "audio/utf8_lossy.hpp"

#include <gtest/gtest.h>

namespace vestrel::audio {
namespace {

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
}  // namespace vestrel::audio
