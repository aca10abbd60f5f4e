/*
 * Checks the command-line parser, the probe size reader and the two fixed texts against literal
 * expectations. A table row carries the arguments together with either the expected options or the
 * expected error text; the parameterized test runs the row through parse_command_line with one
 * fixed default path and compares the result field by field. A second table feeds parse_probe_size
 * directly, so the number rules are tested apart from the option handling around them. The help
 * and version texts are compared last, without any parsing.
 */
#include "app/cli.hpp"

#include <gtest/gtest.h>

// The cases name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace vestrel::app {
namespace {

using Args = std::vector<std::string>;

// Handed to the parser as its default path and also used as the default of ParseCase::config, so a
// row that names no path expects this one to come back unchanged.
const std::filesystem::path kDefault = "/home/u/.config/vestrel/config.toml";

// One table row. The rows use designated initializers, which must follow the order of declaration,
// so a member that moves here forces the rows to change as well.
struct ParseCase {
    std::string name;
    Args args;
    // Expected on success.
    std::string word;
    std::filesystem::path config = kDefault;
    bool force = false;
    bool hidden = false;
    // Without a value the row expects that no size was stored; it is not a wildcard, because the
    // optional itself is compared.
    std::optional<unsigned> size;
    // The positional arguments after the command word: `logo bild.png mehr` has the word "logo"
    // and leaves "bild.png" and "mehr".
    Args command_args;
    // Expected on failure (empty: success).
    std::string error;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// ParseCase; failures then show the row's name instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// A non-empty error text selects the failure branch, so a row with both an error and expected
// options would have its options ignored.
TEST_P(ParseTable, GivesOptionsOrError) {
    const ParseCase& c = GetParam();
    auto parsed = parse_command_line(c.args, kDefault);
    if (!c.error.empty()) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(fmt::format("{:#}", parsed.error()), c.error);
        // Leaves before the checks below, which read a value that a failed result does not hold.
        return;
    }
    // Asserted rather than expected, because the lines after it dereference the result.
    ASSERT_TRUE(parsed.ok()) << fmt::format("{:#}", parsed.error());
    EXPECT_EQ(parsed->command_word(), c.word);
    EXPECT_EQ(parsed->config_path, c.config);
    EXPECT_EQ(parsed->force, c.force);
    EXPECT_EQ(parsed->start_hidden, c.hidden);
    EXPECT_EQ(parsed->probe_size, c.size);
    EXPECT_EQ(parsed->command_args(), c.command_args);
}

// One text serves three kinds of bad input in the table: a missing value, a value that is no
// number ("-h") and a number outside the range (7).
const std::string kSizeError = "--size braucht eine Zahl zwischen 32 und 128";

// Among command options the last one wins: `-h -V` gives "version" and `-V -h` gives "help". Such
// an option also takes the place of the first positional, so `-h logo a.png b.png` drops "logo"
// and keeps the two file names. --config takes the next argument whatever it looks like, even
// "--force" or an empty text. The final lambda turns the row names into test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cli, ParseTable,
    ::testing::Values(
        ParseCase{.name = "NoArgumentsIsWindowMode", .args = {}, .word = "gui"},
        ParseCase{.name = "ProcessSerialNumberSkipped", .args = {"-psn_0_4711"}, .word = "gui"},
        ParseCase{.name = "SerialNumberAmongOthers", .args = {"-psn_0_1", "version"}, .word = "version"},
        ParseCase{.name = "HiddenWindow", .args = {"--hidden"}, .word = "gui", .hidden = true},
        ParseCase{.name = "ConfigShort", .args = {"run", "-c", "/x.toml"}, .word = "run", .config = "/x.toml"},
        ParseCase{.name = "ConfigLong", .args = {"--config", "a b.toml", "init"}, .word = "init", .config = "a b.toml"},
        ParseCase{.name = "ConfigTakesOptionLikeValue", .args = {"--config", "--force", "init"}, .word = "init",
                  .config = "--force"},
        ParseCase{.name = "ConfigTakesEmptyValue", .args = {"-c", "", "init"}, .word = "init", .config = ""},
        ParseCase{.name = "LastConfigWins", .args = {"-c", "a", "-c", "b"}, .word = "gui", .config = "b"},
        ParseCase{.name = "ConfigWithoutValue", .args = {"--config"}, .error = "--config braucht einen Dateipfad"},
        ParseCase{.name = "ShortConfigWithoutValue", .args = {"init", "-c"}, .error = "--config braucht einen Dateipfad"},
        ParseCase{.name = "ForceAnywhere", .args = {"--force", "init"}, .word = "init", .force = true},
        ParseCase{.name = "HelpOptionBeatsPositional", .args = {"run", "--help"}, .word = "help"},
        ParseCase{.name = "HelpThenVersion", .args = {"-h", "-V"}, .word = "version"},
        ParseCase{.name = "VersionThenHelp", .args = {"-V", "-h"}, .word = "help"},
        ParseCase{.name = "LongVersion", .args = {"--version"}, .word = "version"},
        ParseCase{.name = "OptionCommandDropsFirstPositional", .args = {"-h", "logo", "a.png", "b.png"},
                  .word = "help", .command_args = {"a.png", "b.png"}},
        ParseCase{.name = "LogoArguments", .args = {"logo", "bild.png", "mehr"}, .word = "logo",
                  .command_args = {"bild.png", "mehr"}},
        ParseCase{.name = "EmptyTextIsPositional", .args = {""}, .word = ""},
        ParseCase{.name = "UnknownLongOption", .args = {"--bogus"},
                  .error = "unbekannte Option --bogus – siehe `vestrel help`"},
        ParseCase{.name = "LoneDash", .args = {"-"}, .error = "unbekannte Option - – siehe `vestrel help`"},
        ParseCase{.name = "CombinedShortOptions", .args = {"-hV"}, .error = "unbekannte Option -hV – siehe `vestrel help`"},
        ParseCase{.name = "SizeJoinedByEquals", .args = {"probe", "--size=64"},
                  .error = "unbekannte Option --size=64 – siehe `vestrel help`"},
        ParseCase{.name = "ConfigJoinedByEquals", .args = {"--config=x"},
                  .error = "unbekannte Option --config=x – siehe `vestrel help`"},
        ParseCase{.name = "ErrorStopsAtFirstBadArgument", .args = {"--bogus", "--config"},
                  .error = "unbekannte Option --bogus – siehe `vestrel help`"},
        ParseCase{.name = "SizeWithPlusAndZeros", .args = {"probe", "--size", "+064"}, .word = "probe", .size = 64u},
        ParseCase{.name = "SizeLowEnd", .args = {"--size", "32", "probe"}, .word = "probe", .size = 32u},
        ParseCase{.name = "SizeHighEnd", .args = {"--size", "128"}, .word = "gui", .size = 128u},
        ParseCase{.name = "LastSizeWins", .args = {"--size", "40", "--size", "50"}, .word = "gui", .size = 50u},
        ParseCase{.name = "SizeValueNeverAnOption", .args = {"--size", "-h"}, .error = kSizeError},
        ParseCase{.name = "SizeCheckedForAnyCommand", .args = {"run", "--size", "7"}, .error = kSizeError},
        ParseCase{.name = "SizeMissing", .args = {"probe", "--size"}, .error = kSizeError},
        ParseCase{.name = "NonUtf8Argument", .args = {"-c", "a\xff"},
                  .error = "Argument a\xef\xbf\xbd ist kein gültiges UTF-8"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Built by position, so the text must stay first and the expected value second; nullopt means that
// the text is refused.
struct SizeCase {
    std::string text;
    std::optional<unsigned> size;
};

// The quotes make an empty text and outer blanks visible, as in " 64" against "64 ".
void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ProbeSizeTable : public ::testing::TestWithParam<SizeCase> {};

// Both sides are optionals, so one comparison covers value and refusal: nullopt equals only
// nullopt.
TEST_P(ProbeSizeTable, ReadsByTheRule) { EXPECT_EQ(parse_probe_size(GetParam().text), GetParam().size); }

// A single plus sign and leading zeros are accepted, so "+064" reads as 64, and so does a long run
// of zeros before 64. Both ends of the range belong to it: 32 and 128 pass, 31 and 129 do not.
// 18446744073709551615 is the largest unsigned 64-bit number and the next row is one above it, so
// one row fits that type and the other overflows it; both must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cli, ProbeSizeTable,
    ::testing::Values(SizeCase{"64", 64u}, SizeCase{"+064", 64u}, SizeCase{"0032", 32u}, SizeCase{"128", 128u},
                      SizeCase{"31", std::nullopt}, SizeCase{"129", std::nullopt}, SizeCase{"200", std::nullopt},
                      SizeCase{"7", std::nullopt}, SizeCase{"-40", std::nullopt}, SizeCase{"", std::nullopt},
                      SizeCase{"+", std::nullopt}, SizeCase{"-", std::nullopt}, SizeCase{"++64", std::nullopt},
                      SizeCase{" 64", std::nullopt}, SizeCase{"64 ", std::nullopt}, SizeCase{"0x40", std::nullopt},
                      SizeCase{"6 4", std::nullopt}, SizeCase{"18446744073709551615", std::nullopt},
                      SizeCase{"18446744073709551616", std::nullopt},
                      SizeCase{"000000000000000000000000000064", 64u}));

TEST(CliTexts, HelpHasItsFourteenLinesAndBytes) {
    const std::string_view help = help_text();
    // Counts bytes, not characters: in UTF-8 "ü" takes two and "–" takes three.
    EXPECT_EQ(help.size(), 806u);
    // Thirteen line feeds separate fourteen lines, because the last line ends without one.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 13);
    EXPECT_TRUE(help.starts_with("vestrel – Treiber für das AJAZZ AKP03E\n\nAufruf:\n"));
    EXPECT_TRUE(help.ends_with("der Datei werden beim Speichern automatisch übernommen."));
    // The parser takes --size, -V and `version`, yet the help must not mention them. The blank
    // before "gui" ties that search to the start of a word.
    for (std::string_view hidden : {"--size", " gui", "version", "-V"}) {
        EXPECT_EQ(help.find(hidden), std::string_view::npos) << hidden;
    }
}

// The two literals are joined at compile time, so the macro must expand to a string literal.
TEST(CliTexts, Version) { EXPECT_EQ(version_text(), "vestrel " VESTREL_TEST_PROJECT_VERSION); }

}  // namespace
}  // namespace vestrel::app
