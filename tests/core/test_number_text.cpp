/*
 * Checks parse_double, which turns a whole text into a double or gives nothing. A table covers
 * accepted forms, signs, leftover characters and range; a second test sets a German locale to show
 * that the decimal sign stays a point.
 */
#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vestrel {
namespace {

TEST(ParseDouble, ReadsWhatFromCharsReads) {
    // Out of range gives no value in either direction: 1e400 does not become infinity, nor 1e-400
    // zero.
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"21.5", 21.5},
        {"-3", -3.0},
        {"1e2", 100.0},
        {"2.5E-3", 0.0025},
        {".5", 0.5},
        {"5.", 5.0},
        {"0.1", 0.1},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the smallest subnormal
        {"inf", std::numeric_limits<double>::infinity()},
        {"-Infinity", -std::numeric_limits<double>::infinity()},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+4", std::nullopt},
        {" 1", std::nullopt},
        {"\t1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5x", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"-0X1p3", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_double(c.text), c.value) << c.text;
    }
    // NaN is unequal to itself, so the table's comparison would fail for it; -0 equals 0, so its
    // sign is checked separately.
    auto nan = parse_double("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_TRUE(std::signbit(*parse_double("-0")));
}

// A decimal comma in the process's locale changes nothing.
TEST(ParseDouble, TheProcessLocaleDoesNotCount) {
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::string(std::localeconv()->decimal_point) == ",") {
            comma = true;
            break;
        }
    }
    const auto point = parse_double("1.5");
    const auto decimal_comma = parse_double("1,5");
    // The locale belongs to the whole process, so it is set back before the skip or a failed check
    // can end the test.
    std::setlocale(LC_NUMERIC, "C");
    if (!comma) GTEST_SKIP() << "no German locale here";
    EXPECT_EQ(point, 1.5);
    EXPECT_EQ(decimal_comma, std::nullopt);
}

}  // namespace
}  // namespace vestrel
