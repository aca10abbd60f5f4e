// The general reading rules: root keys, value kinds and widths, descriptions
// of found values, enumeration words, lists and maps, date-times, and the
// display of an error with its position.
#include "reader_test_util.hpp"

#include <cmath>

namespace vestrel::config {
namespace {

using testing::bare_message;
using testing::config_message;
using testing::MessageCase;
using testing::read_ok;

// The names are compared as one exact string, so their order and backticks count as much as the
// names. A new root key has to be added here at the place where the reader lists it, or both cases
// that use this text fail.
const std::string kRootList =
    "one of `brightness`, `font`, `appearance`, `audio`, `mqtt`, `homeassistant`, `gitlab`, `vpn`, "
    "`obs`, `saver`, `announce_pages`, `keys`, `buttons`, `knobs`, `pages`";

// Comparing with a default-constructed Config shows that reading adds nothing of its own, but it
// would still pass if a default changed. The literal values after it pin the defaults themselves.
// The empty config_dir shows that reading a text sets no folder.
TEST(ConfigRoot, EmptyDocumentGivesEveryDefault) {
    for (const char* doc : {"", "# only a comment\n\n   # another\n"}) {
        Config c = read_ok(doc);
        Config expected;
        EXPECT_EQ(c, expected);
        EXPECT_EQ(c.brightness, 60);
        EXPECT_FALSE(c.font);
        EXPECT_EQ(c.appearance, Appearance::System);
        EXPECT_EQ(c.gitlab.url, "https://gitlab.com");
        EXPECT_TRUE(c.gitlab.token.empty());
        EXPECT_EQ(c.saver, (Saver{10, SaverMode::Dim, 8, true}));
        EXPECT_TRUE(c.announce_pages);
        EXPECT_TRUE(c.keys.empty() && c.buttons.empty() && c.knobs.empty() && c.pages.empty());
        EXPECT_TRUE(c.config_dir.empty());
    }
}

// The fixture holds no state; it only turns each table row into a test of its own, so one wrong
// message does not hide the others.
class RootMessages : public ::testing::TestWithParam<MessageCase> {};

// An accepted document gives the word "ok" in place of a message, so one comparison serves both
// good and bad rows.
TEST_P(RootMessages, Message) { EXPECT_EQ(bare_message(GetParam().doc), GetParam().message); }

// A wrong kind is an "invalid type", a right kind out of range an "invalid value": `60.0` is
// refused as a floating point although it is whole, while `256` is an integer that only misses u8.
// A date-time behaves like a table with the single key `$__toml_private_datetime`. That is why
// most places call it a map, `audio` reports that key as unknown, and `knobs` takes it for a
// knob's name and then complains about the string beneath it.
INSTANTIATE_TEST_SUITE_P(
    Table, RootMessages,
    ::testing::Values(
        MessageCase{"Brightness = 60\n", "unknown field `Brightness`, expected " + kRootList},
        MessageCase{"brightness = 255\n", "ok"},
        MessageCase{"brightness = 0xff\n", "ok"},
        MessageCase{"brightness = 256\n", "invalid value: integer `256`, expected u8"},
        MessageCase{"brightness = -1\n", "invalid value: integer `-1`, expected u8"},
        MessageCase{"brightness = 60.0\n", "invalid type: floating point `60.0`, expected u8"},
        MessageCase{"brightness = \"60\"\n", "invalid type: string \"60\", expected u8"},
        MessageCase{"brightness = 1979-05-27\n", "invalid type: map, expected u8"},
        MessageCase{"announce_pages = 1\n", "invalid type: integer `1`, expected a boolean"},
        MessageCase{"announce_pages = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
        MessageCase{"font = 5\n", "invalid type: integer `5`, expected path string"},
        MessageCase{"font = 1979-05-27T07:32:00Z\n", "invalid type: map, expected path string"},
        MessageCase{"saver = \"off\"\n", "invalid type: string \"off\", expected struct Saver"},
        MessageCase{"audio = 1979-05-27\n",
                    "unknown field `$__toml_private_datetime`, expected `outputs` or `inputs`"},
        MessageCase{"pages = {}\n", "invalid type: map, expected a sequence"},
        MessageCase{"pages = []\n", "ok"},
        MessageCase{"keys = []\n", "invalid type: sequence, expected a map"},
        MessageCase{"keys = 3\n", "invalid type: integer `3`, expected a map"},
        MessageCase{"buttons = \"x\"\n", "invalid type: string \"x\", expected a map"},
        MessageCase{"knobs = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected struct KnobConfig"},
        MessageCase{"announce_pages = 1979-05-27T07:32:00\n", "invalid type: map, expected a boolean"},
        MessageCase{"[keys.1]\nlabel = 07:32:00\n", "invalid type: map, expected a string"},
        MessageCase{"[saver]\nMode = \"dim\"\n",
                    "unknown field `Mode`, expected one of `after_minutes`, `mode`, `dim_to`, `off_when_locked`"},
        // Only the first of two stray keys is reported.
        MessageCase{"[saver]\nfoo = 1\nbar = 2\n",
                    "unknown field `foo`, expected one of `after_minutes`, `mode`, `dim_to`, `off_when_locked`"},
        MessageCase{"[saver]\nbrightness = 50\n",
                    "unknown field `brightness`, expected one of `after_minutes`, `mode`, `dim_to`, "
                    "`off_when_locked`"},
        // The first fault in document order wins, whichever kind it is.
        MessageCase{"x = 1\nbrightness = 300\n", "unknown field `x`, expected " + kRootList},
        MessageCase{"brightness = 300\nx = 1\n", "invalid value: integer `300`, expected u8"}));

// Key names are compared as text and not as numbers, so "10" comes before "2". Whoever walks the
// keys must not expect 1, 2, 10.
TEST(ConfigRoot, KeysInAnyOrderReadTheSameAndMapsAreOrderedByBytes) {
    Config a = read_ok("[[pages]]\nname = \"P\"\n[knobs.big]\n[keys.1]\n[keys.10]\n[keys.2]\n");
    Config b = read_ok("[keys.2]\n[keys.10]\n[keys.1]\n[knobs.big]\n[[pages]]\nname = \"P\"\n");
    EXPECT_EQ(a, b);
    // Equality of the two configurations cannot show the order of iteration, so the names are
    // collected in the order the map yields them.
    std::vector<std::string> names;
    for (auto& [name, key] : a.keys) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "10", "2"}));
}

TEST(ConfigRoot, AnnouncePagesAndFont) {
    // An empty font text is a value that was given: the optional is set and holds an empty path,
    // unlike a document without the key, where it stays unset.
    Config c = read_ok("announce_pages = false\nfont = \"\"\n");
    EXPECT_FALSE(c.announce_pages);
    ASSERT_TRUE(c.font);
    EXPECT_TRUE(c.font->empty());
}

// ---------------------------------------------------------------- descriptions

TEST(Descriptions, FloatsAreShortestDigitsWithoutExponent) {
    struct Case {
        double value;
        std::string text;
    };
    // The digits are the fewest that read back to the same double, written out in full, with ".0"
    // added to whole numbers. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is
    // already ...992 before the function sees it. The largest double has 309 digits: 17 that count
    // and 292 zeros. Negative zero keeps its sign, and the infinities and NaN get no ".0".
    const Case cases[] = {
        {60.0, "60.0"},
        {1e20, "100000000000000000000.0"},
        {1e23, "100000000000000000000000.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {1e-7, "0.0000001"},
        {123456.789, "123456.789"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.001, "0.001"},
        {1.25e-5, "0.0000125"},
        {1e16, "10000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "NaN"},
    };
    // The texts are compared, not the values, so the NaN row can match and -0.0 is told apart from
    // 0.0.
    for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text);
    // The smallest positive double has its one digit at the 324th decimal place, hence 323 zeros
    // before the 5.
    EXPECT_EQ(float_text(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(Descriptions, TextsAreQuotedWithEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\tb", "\"a\\tb\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"cr\rlf\n", "\"cr\\rlf\\n\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"\x1b[0m", "\"\\u{1b}[0m\""},
        {"del\x7f", "\"del\\u{7f}\""},
        {"e\xcc\x81", "\"e\\u{301}\""},           // combining acute accent
        {"nb\xc2\xa0sp", "\"nb\\u{a0}sp\""},       // no-break space
        {"zw\xe2\x80\x8bsp", "\"zw\\u{200b}sp\""}, // zero width space (format)
        {"Größe ✓ 日本", "\"Größe ✓ 日本\""},
        {"it's", "\"it's\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
}

// The same descriptions as they appear inside whole messages: numbers and booleans in backticks,
// strings in double quotes, and arrays and tables by kind alone, without their content.
TEST(Descriptions, InMessages) {
    EXPECT_EQ(bare_message("brightness = -5\n"), "invalid value: integer `-5`, expected u8");
    EXPECT_EQ(bare_message("brightness = true\n"), "invalid type: boolean `true`, expected u8");
    EXPECT_EQ(bare_message("brightness = [1]\n"), "invalid type: sequence, expected u8");
    EXPECT_EQ(bare_message("brightness = {a = 1}\n"), "invalid type: map, expected u8");
    EXPECT_EQ(bare_message("brightness = inf\n"), "invalid type: floating point `inf`, expected u8");
    EXPECT_EQ(bare_message("brightness = -inf\n"), "invalid type: floating point `-inf`, expected u8");
    // The TOML literal string holds a bare double quote, which needs no escape in the document but
    // gets one in the message.
    EXPECT_EQ(bare_message("brightness = 'a\"b'\n"), "invalid type: string \"a\\\"b\", expected u8");
}

// Two names are joined with "or", while three or more get "one of" and commas without an "or". A
// single name stands alone.
TEST(NameLists, OneTwoAndMany) {
    std::array<std::string_view, 1> one{"a"};
    std::array<std::string_view, 2> two{"a", "b"};
    std::array<std::string_view, 3> three{"a", "b", "c"};
    EXPECT_EQ(name_list(one), "`a`");
    EXPECT_EQ(name_list(two), "`a` or `b`");
    EXPECT_EQ(name_list(three), "one of `a`, `b`, `c`");
}

// ---------------------------------------------------------------- integer widths

TEST(IntegerWidths, RangesAndNotations) {
    // Each width is tried at its last good value and one step beyond. The notation does not matter
    // to the limit: 0o377 is 255 and passes, 0b100000000 is 256 and fails, and the message shows
    // it in decimal. The smallest 64-bit integer must appear in full, neither wrapped nor cut to
    // the narrower type.
    const MessageCase cases[] = {
        {"[saver]\ndim_to = 0\n", "ok"},
        {"[saver]\ndim_to = 255\n", "ok"},
        {"[saver]\ndim_to = 256\n", "invalid value: integer `256`, expected u8"},
        {"[saver]\ndim_to = 0o377\n", "ok"},
        {"[saver]\ndim_to = 0b100000000\n", "invalid value: integer `256`, expected u8"},
        {"[saver]\nafter_minutes = 4294967295\n", "ok"},
        {"[saver]\nafter_minutes = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"[saver]\nafter_minutes = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[saver]\nafter_minutes = -9223372036854775808\n",
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {"[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\nport = 65535\n", "ok"},
        {"[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\nport = 65536\n",
         "invalid value: integer `65536`, expected u16"},
        {"keys.1.action = { type = \"volume\", delta = -2147483648 }\n", "ok"},
        {"keys.1.action = { type = \"volume\", delta = 2147483647 }\n", "ok"},
        {"keys.1.action = { type = \"volume\", delta = 2147483648 }\n",
         "invalid value: integer `2147483648`, expected i32"},
        {"keys.1.action = { type = \"volume\", delta = -2147483649 }\n",
         "invalid value: integer `-2147483649`, expected i32"},
    };
    for (const auto& c : cases) EXPECT_EQ(bare_message(c.doc), c.message) << c.doc;
}

// ---------------------------------------------------------------- enumeration words

TEST(EnumerationWords, TextAndTableForms) {
    // A word may be given as text or as a table whose only key is the word and whose value is an
    // empty table or array. Words are case-sensitive in both forms. A table with no key or with
    // two fails on the count, even when both keys are valid words. Content under a valid word is
    // refused with a message that depends on its kind.
    const MessageCase cases[] = {
        {"appearance = \"dark\"\n", "ok"},
        {"appearance = \"Dark\"\n", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {"[saver]\nmode = \"Dim\"\n", "unknown variant `Dim`, expected `dim` or `off`"},
        {"[saver]\nmode = { off = {} }\n", "ok"},
        {"[saver]\nmode = { off = [] }\n", "ok"},
        {"[saver]\nmode = { dim = {}, off = {} }\n", "wanted exactly 1 element, more than 1 element"},
        {"[saver]\nmode = {}\n", "wanted exactly 1 element, found 0 elements"},
        {"[saver]\nmode = { off = { a = 1 } }\n", "expected empty table"},
        {"[saver]\nmode = { off = [1] }\n", "expected empty array"},
        {"[saver]\nmode = { off = 1 }\n", "expected table, found integer"},
        {"[saver]\nmode = { off = \"x\" }\n", "expected table, found string"},
        {"[saver]\nmode = { off = 1.5 }\n", "expected table, found float"},
        {"[saver]\nmode = { off = true }\n", "expected table, found boolean"},
        {"[saver]\nmode = { off = 1979-05-27 }\n", "expected table, found datetime"},
        {"[saver]\nmode = { Off = {} }\n", "unknown variant `Off`, expected `dim` or `off`"},
        {"[saver]\nmode = 1\n", "wanted string or table"},
        {"[saver]\nmode = [\"off\"]\n", "wanted string or table"},
        {"[saver]\nmode = 1979-05-27\n", "wanted string or table"},
        {"[saver.mode]\noff = {}\n", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(bare_message(c.doc), c.message) << c.doc;
    // "ok" says only that a document was accepted, so these lines check the value that was read.
    // Both words differ from the defaults, Dim and System, so a key that was ignored would be
    // noticed.
    EXPECT_EQ(read_ok("[saver]\nmode = { off = {} }\n").saver.mode, SaverMode::Off);
    EXPECT_EQ(read_ok("appearance = \"light\"\n").appearance, Appearance::Light);
}

// ---------------------------------------------------------------- positions and display

TEST(Display, PositionedErrorShowsLineColumnGutterAndCarets) {
    // `brightness = ` takes 13 characters, so the value starts at column 14, and its three digits
    // get three carets.
    EXPECT_EQ(config_message("brightness = 256\n"),
              "TOML parse error at line 1, column 14\n"
              "  |\n"
              "1 | brightness = 256\n"
              "  |              ^^^\n"
              "invalid value: integer `256`, expected u8\n");
}

TEST(Display, ColumnCountsCharactersAndCaretsCountBytes) {
    // The value starts after the five characters of `bg = `, at column 6. It has 9 characters but
    // 15 bytes: two quotes, the # and six letters of two bytes each, hence 15 carets that run past
    // the visible text.
    EXPECT_EQ(config_message("[keys.1]\nlabel = \"ä\"\nbg = \"#ääääää\"\n"),
              "TOML parse error at line 3, column 6\n"
              "  |\n"
              "3 | bg = \"#ääääää\"\n"
              "  |      ^^^^^^^^^^^^^^^\n"
              "\"#ääääää\" ist keine Farbe – erwartet wird die Form \"#rrggbb\"\n");
    // The header line has exactly 38 bytes with its line end, so the cut leaves out the excerpt.
    // The two-byte letter on the line before does not shift the column.
    EXPECT_EQ(config_message("[keys.\"ä\"]\nsymbol = 1\n").substr(0, 38), "TOML parse error at line 2, column 10\n");
    // The semicolon is the 16th character but starts at the 18th byte, so a column counted in
    // bytes would show here.
    std::string msg = config_message("[keys.1]\nlabel = \"äö\"   ; x\n");
    EXPECT_EQ(msg.substr(0, 38), "TOML parse error at line 2, column 16\n") << msg;
}

TEST(Display, GutterGrowsWithTheLineNumber) {
    std::string doc(9, '\n');
    doc += "brightness = true\n";
    EXPECT_EQ(config_message(doc),
              "TOML parse error at line 10, column 14\n"
              "   |\n"
              "10 | brightness = true\n"
              "   |              ^^^^\n"
              "invalid type: boolean `true`, expected u8\n");
}

TEST(Display, CaretsStopAtTheEndOfTheLine) {
    // The faulty array runs on into the next line. Only its ten characters on the first line, from
    // the bracket to the comma, are marked. The length 2 in the message matches the two values
    // after "delay".
    EXPECT_EQ(config_message("[keys.1]\naction = [ \"delay\",\n 1, 2 ]\n"),
              "TOML parse error at line 2, column 10\n"
              "  |\n"
              "2 | action = [ \"delay\",\n"
              "  |          ^^^^^^^^^^\n"
              "invalid length 2, expected 1 element in sequence\n");
}

// A line of more than 400 characters is shown as a window around the column:
// up to 100 characters before the error's start and 200 from it on, each cut
// marked with "…", the carets under the window. The header keeps the true
// column.
TEST(Display, AnOverlongLineIsShownAroundTheColumn) {
    // The error is built by hand, so the layout is tested without a document that would have to
    // fail at just that spot. Begin and end are byte offsets into the whole text, the end
    // exclusive.
    const auto shown = [](std::string text, size_t begin, size_t end) {
        ReadError e{"kaputt", ByteRange{begin, end}, {}, std::make_shared<const std::string>(std::move(text))};
        return e.display();
    };
    // These are as long as the two sides of the window, so one character too many or too few shows
    // up as an x, a z or a missing letter.
    const std::string a100(100, 'a'), b200(200, 'b');
    struct Case {
        std::string text;
        size_t begin, end;
        std::string expected;
    };
    // In the second row the line before takes 6 bytes and the # follows 5100 characters, so it
    // stands at column 5101. The window holds the 100 letters before it, then the # and 199 more.
    // The caret is preceded by 102 blanks: one after the bar, one under the "…" and 100 under the
    // letters. An empty range, as at the end of a line, still gets one caret, and a range of 1000
    // is cut to 200.
    const Case cases[] = {
        // 400 characters: still whole.
        {std::string(399, 'x') + "y", 399, 400,
         "TOML parse error at line 1, column 400\n  |\n1 | " + std::string(399, 'x') + "y\n  |" +
             std::string(400, ' ') + "^\nkaputt\n"},
        // In the middle of a long line, with the line before it and after it.
        {"a = 1\n" + std::string(5000, 'x') + a100 + "#" + b200 + std::string(5000, 'z') + "\nb = 2\n",
         6 + 5100, 6 + 5101,
         "TOML parse error at line 2, column 5101\n  |\n2 | …" + a100 + "#" + std::string(199, 'b') +
             "…\n  |" + std::string(102, ' ') + "^\nkaputt\n"},
        // At its start: nothing cut in front.
        {"#" + std::string(1000, 'b'), 0, 1,
         "TOML parse error at line 1, column 1\n  |\n1 | #" + std::string(199, 'b') + "…\n  | ^\nkaputt\n"},
        // At its end, past the last character: nothing cut behind.
        {std::string(1000, 'x') + a100, 1100, 1100,
         "TOML parse error at line 1, column 1101\n  |\n1 | …" + a100 + "\n  |" + std::string(102, ' ') +
             "^\nkaputt\n"},
        // A long range: carets up to the end of the window.
        {std::string(1000, 'x') + a100 + std::string(1000, 'c'), 1100, 2100,
         "TOML parse error at line 1, column 1101\n  |\n1 | …" + a100 + std::string(200, 'c') + "…\n  |" +
             std::string(102, ' ') + std::string(200, '^') + "\nkaputt\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.text, c.begin, c.end), c.expected) << c.begin;

    // The window counts characters: multi-byte characters stay whole.
    std::string umlauts;
    // Each letter takes two bytes, so the # lies at byte 2000 but at column 1001. The expected
    // window has 200 bytes before it, which are 100 letters, and 398 bytes after it, which are
    // 199. A window counted in bytes would show half as many.
    for (int i = 0; i < 1000; ++i) umlauts += "ä";
    const std::string hundred_ae = umlauts.substr(0, 200);
    const std::string out = shown(umlauts + "#" + umlauts, 2000, 2001);
    EXPECT_EQ(out, "TOML parse error at line 1, column 1001\n  |\n1 | …" + hundred_ae + "#" + umlauts.substr(0, 398) +
                       "…\n  |" + std::string(102, ' ') + "^\nkaputt\n");
}

// A syntax error at the end of a line of a megabyte: a short message instead
// of the line and a row of blanks as long as it.
TEST(Display, ASyntaxErrorOnAHugeLineStaysShort) {
    // `label = "` takes 9 characters, then come the million, the closing quote and a blank, so the
    // stray y stands at column 1000012.
    std::string text = "[keys.1]\nlabel = \"" + std::string(1'000'000, 'x') + "\" y\n";
    // The parser is called directly, so it is the display of its own error that must stay short,
    // without the configuration reader in between.
    auto parsed = toml::parse(text);
    ASSERT_FALSE(parsed.ok());
    const std::string shown = parsed.error().display();
    EXPECT_LT(shown.size(), 1000u) << shown.substr(0, 300);
    EXPECT_TRUE(shown.starts_with("TOML parse error at line 2, column 1000012\n  |\n2 | …")) << shown.substr(0, 300);
}

TEST(Display, WithoutPositionShowsTheKeyPath) {
    // The key path stands in for a position, and with neither there is only the message. A range
    // alone is not enough either: without the text, line and column cannot be worked out, so the
    // path is still shown.
    ReadError e{"missing field `name`", std::nullopt, {}, nullptr};
    EXPECT_EQ(e.display(), "missing field `name`\n");
    e.path = {"pages", "keys", "1"};
    EXPECT_EQ(e.display(), "missing field `name`\nin `pages.keys.1`\n");
    e.range = ByteRange{0, 1};
    EXPECT_EQ(e.display(), "missing field `name`\nin `pages.keys.1`\n");  // no text attached
}

TEST(Positions, WhereEachErrorPoints) {
    struct Case {
        std::string doc;
        std::string first_lines;  // the head of the display up to the carets
    };
    // Only the start of each display is compared, so the wording of the messages is left to the
    // other tests. The quoted key gets 12 carets, ten letters and two quotes. The header with its
    // comment gets 26, because the marked range does not stop at the brackets.
    const Case cases[] = {
        // A stray key points at the key, quotes included.
        {"\"brightnesS\" = 1\n", "TOML parse error at line 1, column 1\n  |\n1 | \"brightnesS\" = 1\n  | ^^^^^^^^^^^^\n"},
        // A missing key points at the header of its table, up to the end of the line.
        {"[[mqtt.servers]]  # broker\nhost = \"h\"\n",
         "TOML parse error at line 1, column 1\n  |\n1 | [[mqtt.servers]]  # broker\n  | ^^^^^^^^^^^^^^^^^^^^^^^^^^\n"},
        // A table made only by a deeper header has no range: the key is shown.
        {"[pages.keys.1]\n", "TOML parse error at line 1, column 2\n  |\n1 | [pages.keys.1]\n  |  ^^^^^\n"},
        // A faulty list element points at the element.
        {"[[pages]]\nname = \"a\"\napps = [\"x\", 2]\n",
         "TOML parse error at line 3, column 14\n  |\n3 | apps = [\"x\", 2]\n  |              ^\n"},
    };
    for (const Case& c : cases) {
        std::string msg = config_message(c.doc);
        EXPECT_EQ(msg.substr(0, c.first_lines.size()), c.first_lines) << msg;
    }
}

TEST(Positions, KeyPathOfADeepError) {
    // The path names the keys from the root inwards but not which page it was: the list adds no
    // index, so the same fault in a second page would give the same path.
    auto r = read_config_text("[[pages]]\nname = \"a\"\n[pages.knobs.big]\npress = 5\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, (std::vector<std::string>{"pages", "knobs", "big", "press"}));
    auto r2 = read_config_text("[saver]\ndim_to = \"x\"\n");
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().path, (std::vector<std::string>{"saver", "dim_to"}));
    ASSERT_TRUE(r2.error().range);
    // The offset counts from the start of the document, not of the line: 8 bytes for the header
    // line and 9 for `dim_to = ` make 17.
    EXPECT_EQ(r2.error().range->begin, std::string("[saver]\ndim_to = ").size());
}

TEST(Display, SyntaxErrorsKeepTheParsersWordsAtTheirPosition) {
    // A key given twice is refused by the parser, and the error points at the second value, not at
    // its key. Of the parser's wording only the key's name is checked.
    std::string msg = config_message("brightness = 1\nbrightness = 2\n");
    EXPECT_EQ(msg.substr(0, 38), "TOML parse error at line 2, column 14\n") << msg;
    EXPECT_NE(msg.find("brightness"), std::string::npos);
    EXPECT_EQ(msg.back(), '\n');
}

// Reading by recursion could use up the stack here, which would end the whole test program instead
// of failing one check. Three ways to nest are tried: a dotted header, lists of actions inside
// each other, and arrays.
TEST(Nesting, TooDeepDocumentsEndInAnErrorNotACrash) {
    std::string header = "[" + std::string("a") ;
    for (int i = 0; i < 100000; ++i) header += ".a";
    header += "]\n";
    EXPECT_EQ(bare_message(header), "nesting too deep for the reader");

    std::string steps = "[keys.1.action]\ntype = \"sequence\"\n";
    std::string path = "keys.1.action";
    // Each round makes the path one step longer and opens a list inside the one before, so the
    // innermost action lies 400 sequences deep.
    for (int i = 0; i < 400; ++i) {
        path += ".steps";
        steps += "[[" + path + "]]\ntype = \"sequence\"\n";
    }
    EXPECT_NE(bare_message(steps), "ok");

    // The brackets are balanced, so depth is the only thing wrong with the syntax. An array is no
    // valid brightness anyway; what counts is that an error comes back at all.
    std::string arrays = "brightness = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
    EXPECT_NE(bare_message(arrays), "ok");
}

TEST(SerializePath, RefusesInvalidUtf8) {
    EXPECT_EQ(*serialize_path("/Users/ä/font.ttf"), "/Users/ä/font.ttf");
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. Such a path can exist on disk but not
    // in a TOML text, so it is refused rather than written with replaced characters.
    auto bad = serialize_path(std::filesystem::path(std::string("/tmp/\xff\xfe")));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vestrel::config
