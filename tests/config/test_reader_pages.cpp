// Reading a configuration text reads each [[pages]] element as soon as the
// text has passed it and drops its tree. What comes out, record or error
// with its position and key path, must be what reading the finished document
// gives, whichever of the two TOML readers took the text.
#include "config/reader.hpp"
#include "config/toml_document.hpp"

#include "fs_test_util.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace vestrel::config {
namespace {

// Parses the whole text before reading a single record, so a syntax error anywhere wins over a
// wrong value earlier in the text. read_config_text meets the two in the opposite order and is
// measured against this.
ReadResult<Config> read_finished(const std::string& text) {
    auto doc = toml::parse(text);
    if (!doc) return std::move(doc).error();
    return deserialize_config_document(*doc);
}

// Where read_config_text differs from reading the finished document; empty
// when it does not.
std::string difference(const std::string& text) {
    auto ours = read_config_text(text);
    auto want = read_finished(text);
    if (ours.ok() != want.ok()) {
        return ours ? "read, but the finished document fails: " + want.error().display()
                    : "fails, but the finished document reads: " + ours.error().display();
    }
    if (ours) return *ours == *want ? "" : "the records differ";
    // The rendered text is compared besides the error objects, so a change in either shows up. A
    // rendering ends with its own line break, which is why `against` follows without one.
    if (!(ours.error() == want.error()) || ours.error().display() != want.error().display()) {
        return "errors differ:\n" + ours.error().display() + "against\n" + want.error().display();
    }
    return "";
}

TEST(PagesAsRead, ErrorsMeetingEachOther) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string page_a = "[[pages]]\nname = \"a\"\n";
    // With `name = 1` in the first page and `x = ` further down, the syntax error must come out,
    // because the finished reading gets no further than parsing. In the case with `[saver]` in
    // between, `[pages.knobs.big]` still belongs to page b, so a new table header alone does not
    // prove the last page complete.
    const Case cases[] = {
        {"a page's error, then a syntax error", "[[pages]]\nname = 1\n[[pages]]\nname = \"b\"\nx = \n"},
        {"a page's error before a table's", "[[pages]]\nname = 1\n[saver]\nmode = 5\n"},
        {"a table's error before a page's", "[saver]\nmode = 5\n[[pages]]\nname = 1\n"},
        {"a root key's error before a page's", "brightness = \"hell\"\n[[pages]]\nname = 1\n"},
        {"two pages fail: the first counts", page_a + "[[pages]]\nname = true\n[[pages]]\n[pages.knobs.x]\n"},
        {"the last page extended after another table",
         page_a + "[[pages]]\nname = \"b\"\n[saver]\n[pages.knobs.big]\npress = 5\n"},
        {"a page without a name", page_a + "[[pages]]\n[pages.keys.1]\nlabel = \"x\"\n"},
        {"a page's error, then a text for toml++", "[[pages]]\nname = 1\n[[pages]]\nname = 1979-05-27\n"},
        {"a page for toml++ after pages read directly", page_a + "[[pages]]\nname = 0x10\n"},
        {"a duplicate key after pages read", page_a + page_a + "name = \"b\"\n"},
        {"pages written inline", "pages = [{ name = \"a\" }, { name = 2 }]\n"},
        {"pages as a number", "pages = 5\n"},
        {"pages as a table", "[pages]\nname = \"a\"\n"},
        {"pages nested elsewhere", "[[saver.pages]]\nname = 1\n" + page_a},
        {"pages fine, the rest not", page_a + page_a + "[keys.1]\naction = { type = \"nix\" }\n"},
        {"pages fine", page_a + "[pages.keys.1]\nlabel = \"b\"\n[[pages]]\nname = \"c\"\napps = [\"x\"]\n"},
        {"pages fine with line ends for toml++", "[[pages]]\r\nname = \"a\"\r\n[[pages]]\r\nname = \"b\"\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(difference(c.text), "") << c.what;
}

// A configuration of several pages made of the example's controls.
std::string pages_text() {
    const std::string example = testing::slurp(VESTREL_EXAMPLE_CONFIG);
    // The match starts at the line break before the header; `+ 1` leaves that break with the root
    // part and lets the page part begin at `[knobs.big]`. The example has to keep its controls
    // from that header on.
    const size_t controls = example.find("\n[knobs.big]");
    std::string text = example.substr(0, controls + 1);
    std::string page = example.substr(controls + 1);
    for (const char* section : {"[knobs.", "[keys.", "[buttons."}) {
        // Turns `[keys.1]` into `[pages.keys.1]`. The step of 7 skips the bracket and the six
        // inserted characters, so the search resumes at `keys`.
        for (size_t at = 0; (at = page.find(section, at)) != std::string::npos; at += 7) page.insert(at + 1, "pages.");
    }
    for (int p = 1; p <= 6; ++p) text += "[[pages]]\nname = \"Seite " + std::to_string(p) + "\"\n" + page;
    return text;
}

TEST(PagesAsRead, TheExampleAsPagesAndDamagedCopies) {
    const std::string seed = pages_text();
    // The seed must really read as six pages; otherwise two equal errors would satisfy the
    // comparison below.
    ASSERT_EQ(read_config_text(seed).value().pages.size(), 6u);
    EXPECT_EQ(difference(seed), "");
    static const char* const kValues[] = {"1", "\"x\"", "[1]", "{}", "1979-05-27", "0x10", "true", "", "{ type = 1 }"};
    // A fixed seed gives the same damaged texts on each run, so a failure can be repeated.
    std::mt19937 rng(18122026);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        std::istringstream in(seed);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // One to three edits per round, each on the result of the one before. Every round starts
        // from the undamaged seed, so `lines` cannot run empty and the modulo below stays valid.
        for (int d = 1 + int(rng() % 3); d > 0; --d) {
            const size_t at = rng() % lines.size();
            switch (rng() % 4) {
                case 0: lines.erase(lines.begin() + std::ptrdiff_t(at)); break;
                case 1: lines.insert(lines.begin() + std::ptrdiff_t(at), lines[rng() % lines.size()]); break;
                default:
                    // Another value after a key.
                    if (const size_t eq = lines[at].find(" = "); eq != std::string::npos) {
                        // `eq + 3` keeps the key and ` = `, so `name = "a"` may become `name =
                        // 0x10`. Headers have no ` = ` and stay as they are.
                        lines[at] = lines[at].substr(0, eq + 3) + kValues[rng() % std::size(kValues)];
                    }
                    break;
            }
        }
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        ASSERT_EQ(difference(text), "") << text;
    }
}

}  // namespace
}  // namespace vestrel::config
