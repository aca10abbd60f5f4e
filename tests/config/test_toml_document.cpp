// The document adapter: entry order, byte ranges, kinds and date-time texts.
#include "config/toml_document.hpp"

#include <gtest/gtest.h>

namespace vestrel::config::toml {
namespace {

// Returns a value, so gtest's ASSERT macros, which need a void function, can't be used here. A
// failed parse is recorded with its displayed error and the caller gets an empty Document.
Document parse_ok(std::string text) {
    auto d = parse(std::move(text));
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error().display());
    return d ? *d : Document{};
}

// Gives only the node's own keys, in stored order without sorting, so tests can check that order.
// Nested keys need a second call on the entry's value.
std::vector<std::string> keys_of(const Node& n) {
    std::vector<std::string> out;
    for (auto& e : n.entries) out.push_back(e.key);
    return out;
}

std::string slice(const Document& d, std::optional<ByteRange> r) {
    if (!r) return "<none>";
    return d.text->substr(r->begin, r->end - r->begin);
}

TEST(TomlDocument, EntriesInOrderOfFirstAppearance) {
    Document d = parse_ok("zeta = 1\nalpha = 2\n[saver]\nmode = \"off\"\n[keys.2]\n[keys.1]\n[alpha2.b]\n[alpha2]\nx = 1\n");
    EXPECT_EQ(keys_of(d.root), (std::vector<std::string>{"zeta", "alpha", "saver", "keys", "alpha2"}));
    // Sorting by key would give "1", "2"; the headers stand the other way round.
    EXPECT_EQ(keys_of(d.root.entries[3].value), (std::vector<std::string>{"2", "1"}));
    // [alpha2.b] creates alpha2 before its own header appears, so b comes ahead of x.
    EXPECT_EQ(keys_of(d.root.entries[4].value), (std::vector<std::string>{"b", "x"}));
}

TEST(TomlDocument, RangesAreBytes) {
    Document d = parse_ok("x = \"ää\"\n\"q k\" = { a = 1 }\n");
    // Each ä is two bytes, so the value covers [4,10); counting characters would end it at 8 and
    // cut the string short.
    EXPECT_EQ(slice(d, d.root.entries[0].value.range), "\"ää\"");
    // The key's range keeps the quotes as written, while the key itself has them removed.
    EXPECT_EQ(slice(d, d.root.entries[1].key_range), "\"q k\"");
    EXPECT_EQ(d.root.entries[1].key, "q k");
    EXPECT_EQ(slice(d, d.root.entries[1].value.range), "{ a = 1 }");
    EXPECT_EQ(d.root.entries[1].value.kind, Kind::InlineTable);
}

// Columns count characters: on a long line, values after characters of two,
// three and four bytes still get their exact bytes, on every line.
TEST(TomlDocument, RangesAfterWideCharactersOnLongLines) {
    const std::string text =
        "\xEF\xBB\xBF\"\u00e4\" = \"\u00f6\"\n"
        "k = { a = \"\u00e4\u20ac\", b = \"\U0001D11Ex\", c = 12, d = [\"\u201ez\u201c\", 3] }\n"
        "plain = { a = 1, b = \"zwei\" }\n"
        "last = \"\u00fc\"";
    Document d = parse_ok(text);
    ASSERT_EQ(d.root.entries.size(), 4u);
    EXPECT_EQ(slice(d, d.root.entries[0].key_range), "\"\u00e4\"");
    EXPECT_EQ(slice(d, d.root.entries[0].value.range), "\"\u00f6\"");
    const Node& k = d.root.entries[1].value;
    ASSERT_EQ(k.entries.size(), 4u);
    EXPECT_EQ(slice(d, k.entries[0].value.range), "\"\u00e4\u20ac\"");
    EXPECT_EQ(slice(d, k.entries[1].key_range), "b");
    EXPECT_EQ(slice(d, k.entries[1].value.range), "\"\U0001D11Ex\"");
    // By here ä, € and the four-byte character have put the byte offset 6 ahead of the column. The
    // two quotation marks in d add 2 each, so the 3 below is 10 ahead.
    EXPECT_EQ(slice(d, k.entries[2].value.range), "12");
    EXPECT_EQ(slice(d, k.entries[3].value.elements[0].range), "\"\u201ez\u201c\"");
    EXPECT_EQ(slice(d, k.entries[3].value.elements[1].range), "3");
    EXPECT_EQ(slice(d, k.range), "{ a = \"\u00e4\u20ac\", b = \"\U0001D11Ex\", c = 12, d = [\"\u201ez\u201c\", 3] }");
    // An all-ASCII line after a wide one: the shift must start again from zero on each line.
    EXPECT_EQ(slice(d, d.root.entries[2].value.entries[1].value.range), "\"zwei\"");
    EXPECT_EQ(slice(d, d.root.entries[3].value.range), "\"\u00fc\"");
}

// Syntax errors point at the character the parser names, also behind wide
// characters and at the very end of a text without a final line feed.
TEST(TomlDocument, ErrorPositionsAfterWideCharacters) {
    // `at` is a zero-based byte offset. In the first case the second "_" is character 23, but the
    // wide characters before it add 1 + 1 + 3 bytes, giving 28. For "a = " it is 4, one past the
    // last byte.
    const struct {
        std::string text;
        size_t at;
    } cases[] = {
        {"x = { s = \"\u00e4\u00f6\U0001D11E\", t = 1__0 }\n", 28},  // the second "_"
        {"a = 1\nb = \"\u00e4\" c\n", 15},                              // the "c"
        {"a = ", 4},                                                     // the end
        {"\xEF\xBB\xBF\u00e4 = 1\n", 3},                                  // after the byte order mark
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        ASSERT_TRUE(r.error().range) << c.text;
        EXPECT_EQ(r.error().range->begin, c.at) << c.text << "\n" << r.error().display();
    }
}

TEST(TomlDocument, ByteOrderMarkAndCrLf) {
    // The mark takes bytes 0 to 2, so key is [3,6). The carriage return counts as a byte too,
    // which puts the 2 at offset 18. The direct reader declines such line ends, so toml++ supplies
    // this result.
    Document d = parse_ok("\xEF\xBB\xBFkey = \"v\"\r\nb = 2\r\n");
    EXPECT_EQ(slice(d, d.root.entries[0].key_range), "key");
    EXPECT_EQ(slice(d, d.root.entries[1].value.range), "2");
}

TEST(TomlDocument, TableRanges) {
    Document d = parse_ok("[keys.1.action]  # c\ntype = \"mute\"\na.b = 1\n[[pages]]\nname = \"x\"\n[[pages]]\nname = \"y\"\n");
    const Node& keys = d.root.entries[0].value;
    EXPECT_EQ(slice(d, keys.range), "<none>");  // made by a deeper header
    const Node& one = keys.entries[0].value;
    EXPECT_EQ(slice(d, one.range), "<none>");
    const Node& act = one.entries[0].value;
    // A table's range is its header line with any trailing comment, without the line feed or the
    // entries below.
    EXPECT_EQ(slice(d, act.range), "[keys.1.action]  # c");
    EXPECT_EQ(slice(d, act.entries[1].value.range), "<none>");  // dotted keys
    const Node& pages = d.root.entries[1].value;
    EXPECT_EQ(pages.kind, Kind::ArrayOfTables);
    ASSERT_EQ(pages.elements.size(), 2u);
    EXPECT_EQ(slice(d, pages.elements[1].range), "[[pages]]");
    // An array of tables runs from its first header to the end of its last one, leaving out the
    // last element's entries.
    EXPECT_EQ(slice(d, pages.range), "[[pages]]\nname = \"x\"\n[[pages]]");
}

TEST(TomlDocument, KindsAndDateTimes) {
    Document d = parse_ok(
        "a = [1, \"x\"]\nb = [{x = 1}]\nc = 1.5\nd = true\n"
        "e = 1979-05-27\nf = 07:32:00.500\ng = 1979-05-27 07:32:00z\nh = 1979-05-27T00:32:00.999999-07:00\n"
        "i = 1979-05-27T07:32:00\nj = 2000-01-01T00:00:00.0000000001+00:00\n");
    EXPECT_EQ(d.root.entries[0].value.kind, Kind::Array);
    // Written with brackets as a value, it stays a plain Array even though its element is a table;
    // ArrayOfTables is for [[...]] headers.
    EXPECT_EQ(d.root.entries[1].value.kind, Kind::Array);
    EXPECT_EQ(d.root.entries[2].value.kind, Kind::Float);
    EXPECT_EQ(d.root.entries[3].value.kind, Kind::Boolean);
    // Texts are normalised: .500 loses its trailing zeros, a space separator becomes T and z
    // becomes Z. A fraction of 0.1 nanoseconds disappears, while +00:00 stays distinct from Z.
    const char* texts[] = {"1979-05-27", "07:32:00.5", "1979-05-27T07:32:00Z", "1979-05-27T00:32:00.999999-07:00",
                           "1979-05-27T07:32:00", "2000-01-01T00:00:00+00:00"};
    for (int i = 0; i < 6; ++i) {
        // Entries 0 to 3 are a to d, so the date-times e to j start at 4.
        EXPECT_EQ(d.root.entries[4 + i].value.kind, Kind::DateTime);
        EXPECT_EQ(d.root.entries[4 + i].value.text, texts[i]);
    }
}

TEST(TomlDocument, SyntaxErrorsAndDuplicates) {
    // A repeated key or header is refused; the later one neither replaces nor extends the first.
    for (const char* bad : {"a = 1\na = 2\n", "[s]\n[s]\n", "b = 1__0\n", "x = \"\\e\"\n", "k = 07\n", "x = { a = 1, }\n"}) {
        auto d = parse(bad);
        ASSERT_FALSE(d) << bad;
        // No Document comes back on failure, so the error must carry both the position and the
        // text it refers to.
        EXPECT_TRUE(d.error().range);
        EXPECT_TRUE(d.error().text);
        EXPECT_FALSE(d.error().message.empty());
    }
}

// Non-ASCII characters where the parser looks for white space, and headers
// that start with no key character, once undefined behaviour or an abort
// inside the parser: valid texts read, faulty ones are syntax errors.
TEST(TomlDocument, NonAsciiWhereWhiteSpaceMayStand) {
    Document d = parse_ok("a = \"\"\"x \\\n  ärger\"\"\"\nb = \"\"\"y\\\n\n\u3001\u05d0\"\"\"\n");
    // The backslash removes the line break and the indentation up to ä, but the space before it
    // belongs to the string.
    EXPECT_EQ(d.root.entries[0].value.text, "x ärger");
    // The blank line is removed as well; trimming stops at U+3001, which is not white space here
    // despite being non-ASCII punctuation.
    EXPECT_EQ(d.root.entries[1].value.text, "y\u3001\u05d0");

    // Bare keys are ASCII only, so a wide character fails at the start of a key, in a header, and
    // after a value.
    const char* bad[] = {
        "Lautstärke = 5\n", "ä = 1\n", "a =ä 1\n", "a = 1 ä\n", "[a] ö\n", "a = [1 \u0416]\n",
        "a = { b = 1\u3001 }\n", "a = 1\ufb20\n", "[Ämter]\n", "[[\\x]]\n", "[ \u00e9 ]\n",
    };
    for (const char* text : bad) {
        auto r = parse(text);
        ASSERT_FALSE(r) << text;
        // Only the presence of a position and message is checked, so the wording may change
        // freely.
        EXPECT_TRUE(r.error().range) << text;
        EXPECT_FALSE(r.error().message.empty()) << text;
    }
}

}  // namespace
}  // namespace vestrel::config::toml
