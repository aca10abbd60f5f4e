// The direct reader against toml++: whatever it reads must come out exactly
// as toml++ reads it (entries, kinds, values, byte ranges), and what it
// declines is left to toml++ whole. Checked on texts written for each form,
// on the example configuration and the error cases, and on many damaged
// copies of them.
#include "config/toml_direct.hpp"
#include "config/toml_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace vestrel::config::toml {
namespace {

std::string range_text(const std::optional<ByteRange>& r) {
    return r ? "[" + std::to_string(r->begin) + "," + std::to_string(r->end) + ")" : "none";
}

// Where two trees first differ, as a path and the two sides; empty when equal.
std::string first_difference(const Node& a, const Node& b, const std::string& at = "root") {
    const auto differ = [&](const std::string& what, const std::string& x, const std::string& y) {
        return at + ": " + what + " " + x + " vs " + y;
    };
    if (a.kind != b.kind) return differ("kind", std::to_string(int(a.kind)), std::to_string(int(b.kind)));
    if (a.range != b.range) return differ("range", range_text(a.range), range_text(b.range));
    if (a.text != b.text) return differ("text", a.text, b.text);
    if (a.integer != b.integer) return differ("integer", std::to_string(a.integer), std::to_string(b.integer));
    if (std::memcmp(&a.floating, &b.floating, sizeof(double)) != 0) {
        return differ("float", std::to_string(a.floating), std::to_string(b.floating));
    }
    if (a.boolean != b.boolean) return differ("boolean", std::to_string(a.boolean), std::to_string(b.boolean));
    if (a.entries.size() != b.entries.size()) {
        return differ("entries", std::to_string(a.entries.size()), std::to_string(b.entries.size()));
    }
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const Entry& x = a.entries[i];
        const Entry& y = b.entries[i];
        if (x.key != y.key) return differ("key", x.key, y.key);
        if (x.key_range != y.key_range) return differ("key range of " + x.key, range_text(x.key_range), range_text(y.key_range));
        if (auto d = first_difference(x.value, y.value, at + "." + x.key); !d.empty()) return d;
    }
    if (a.elements.size() != b.elements.size()) {
        return differ("elements", std::to_string(a.elements.size()), std::to_string(b.elements.size()));
    }
    for (size_t i = 0; i < a.elements.size(); ++i) {
        if (auto d = first_difference(a.elements[i], b.elements[i], at + "[" + std::to_string(i) + "]"); !d.empty()) {
            return d;
        }
    }
    return {};
}

// Empty when the direct reader declines `text` or reads it as toml++ does;
// otherwise what went wrong.
std::string disagreement(const std::string& text) {
    auto direct = read_direct(text);
    if (!direct) return {};
    auto general = parse_general(text);
    if (!general) return "read directly, but toml++ refuses it: " + general.error().message;
    return first_difference(*direct, general->root);
}

std::string show(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

// Texts of every form the direct reader takes; each must be read directly.
const char* const kRead[] = {
    "",
    "\n\n# nur ein Kommentar\n",
    "\xEF\xBB\xBF" "a = 1\n",
    "a = 1",
    "a = 1 # Kommentar mit „Anführung“ und \t Tab\nb = 2",
    "brightness = 70\nfont = \"/Library/Fonts/Arial Unicode.ttf\"\nappearance = \"dark\"\n",
    "i = [0, +0, -0, 7, -7, +7, 1_000, 9223372036854775807, -9223372036854775807]\n",
    "f = [0.0, -0.0, +0.5, 1e5, 1E5, 1e+05, 1e-05, 6.626e-34, 1_000.000_1, 3.14159, -2.5e3, 0e999, 0.1]\n",
    "f = [1.7976931348623157e308, -1.7976931348623158e308, 2.2250738585072014e-308, 9007199254740993.0, 0.0e-999]\n",
    "b = [true, false]\nc = true # wahr\n",
    "s = \"ä ö ü ß € 𝄞 \\\" \\\\ \\b \\t \\n \\f \\r \\u00e4 \\U0001F600 \\u0000\"\n",
    "l = 'C:\\Pfad\\zu \"x\" ä'\n",
    "m = \"\"\"\nzwei\nZeilen \"quoted\" \"\" und \\\"\\\"\\\"\"\"\"\n",
    "m = \"\"\"eins \\\n    zwei \\\n\n   drei\"\"\"\n",
    "m = \"\"\"a\\   \n  b\"\"\"\nn = \"\"\"x\"\"\"\"\"\no = \"\"\"\"y\"\"\"\n",
    "m = '''\nerste Zeile\n  'zweite' ''Zeile''\n'''\nn = '''x''''\no = '''x'''''\n",
    "\"quoted key\" = 1\n'literal key' = 2\n\"ä\\u00fc\" = 3\nbare-key_1 = 4\n1234 = 5\n",
    "a.b.c = 1\na.b.d = 2\na.e = 3\n\"x\" . 'y' . z = 4\n",
    "[saver]\nmode = \"off\"\n[keys.2]\n[keys.1]\n[alpha2.b]\n[alpha2]\nx = 1\n",
    "[ a . b ]   # Kopf\nx = 1\n[[ arr ]]\n[[arr]] # Kommentar\ny = 2\n[[arr.sub]]\nz = 3\n[arr.t]\nw = 4\n",
    "[[pages]]\nname = \"Eins\"\n[pages.keys.1]\nlabel = \"a\"\n[[pages]]\nname = \"Zwei\"\n[pages.keys]\n[pages.keys.2]\n",
    "[[a.b]]\nx = 1\n[[a.b]]\nx = 2\n[a.c]\ny = 3\n[a]\nz = 4\n",
    "[x.y.z]\nq = 1\n[x.y]\nr = 2\n[x]\ns = 3\n",
    "[t]\na.b = 1\n[t.a.c]\nd = 2\n",
    "[[p]]\na.b = 1\n[p.a.c]\nd = 2\n",
    "x = { a = 1, b = \"zwei\", c = [1, 2], d = { e = 3 }, f.g = 4, f.h = 5 }\ne = {}\nf = { }\n",
    "arr = [\n  1, # eins\n  2,\n\n  # leer\n]\nleer = []\nleer2 = [ ]\nmixed = [1, \"a\", [2.5, true], { k = 'v' }]\n",
    "double = { type = \"sequence\", steps = [\n    { type = \"volume\", delta = -5 },\n    { type = \"sequence\", steps = [\n"
    "        { type = \"mic_mute\" },\n    ] },\n] }\n",
    "a = [[[[[[1]]]]]]\n",
    "a=1\nb\t=\t2\n[c]\nd=\"e\"",
};

// `text` is read directly, and as toml++ reads it.
void expect_read_as_toml(const std::string& text) {
    SCOPED_TRACE(show(text));
    auto direct = read_direct(text);
    ASSERT_TRUE(direct.has_value()) << "declined";
    auto general = parse_general(text);
    ASSERT_TRUE(general.ok()) << general.error().message;
    EXPECT_EQ(first_difference(*direct, general->root), "");
}

TEST(TomlDirect, ReadsTheseFormsAsToml) {
    for (const char* text : kRead) expect_read_as_toml(text);
}

// A multi-line string may close with four or five delimiters, the ones
// beyond three its text. What follows on that line is outside the string, so
// a long run of dots in a later string there is no chain of keys.
TEST(TomlDirect, ReadsStringsAfterLongClosingDelimiters) {
    const std::string dots(kMaxNestingDepth + 1, '.');
    for (const std::string& text : {
             "a = [\"\"\"x\"\"\"\", \"" + dots + "\"]\n",
             "a = { b = '''x'''', c = '" + dots + "' }\n",
             "a = [\"\"\"x\"\"\"\"\", '" + dots + "']\n",
         }) {
        expect_read_as_toml(text);
    }
}

// Errors and the forms left to toml++: declined, and parse() gives what
// toml++ gives, error or document.
const char* const kDeclined[] = {
    "a = 1\na = 2\n",
    "a = \n",
    "a = 1 b = 2\n",
    "a = 07\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1_\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1e\n",
    "a = 1.5.5\n",
    "a = 9223372036854775808\n",
    "a = -9223372036854775808\n",
    "a = 1e400\n",
    "a = 1e-400\n",
    "a = 0x1F\n",
    "a = 0o17\n",
    "a = 0b101\n",
    "a = inf\n",
    "a = -nan\n",
    "a = 1979-05-27\n",
    "a = 1979-05-27T07:32:00Z\n",
    "a = 07:32:00\n",
    "a = \"x\r\n",
    "a = 1\r\nb = 2\r\n",
    "a = \"\\x41\"\n",
    "a = \"\\e\"\n",
    "a = \"\\uD800\"\n",
    "a = \"\\U00110000\"\n",
    "a = \"\x01\"\n",
    "a = \"\x7F\"\n",
    "a = \"\xC3\"\n",
    "a = \"\xED\xA0\x80\"\n",
    "a = \"\xC0\xAF\"\n",
    "a = \"\xF4\x90\x80\x80\"\n",
    "a = \"\xE2\x82\"\n",
    "# \x01\n",
    "# \xFF\n",
    "a = 1 # \x7F\n",
    "\"\" = 1\n",
    "'' = 1\n",
    "\"\"\"k\"\"\" = 1\n",
    "a = \"\"\"x\"\"\"\"\"\"\n",
    "a = \"\"\"x \\ y\"\"\"\n",
    "a = { b = 1, }\n",
    "a = { b = 1\n}\n",
    "a = { b = 1, b = 2 }\n",
    "a = [1 2]\n",
    "a = [,1]\n",
    "a = [1,,2]\n",
    "[a]\n[a]\n",
    "[a]\nb = 1\n[a.b]\n",
    "a.b = 1\n[a]\n",
    "a = {}\n[a]\n",
    "a = {}\n[a.b]\n",
    "a = []\n[[a]]\n",
    "[[a]]\n[a]\n",
    "[ [a]]\n",
    "[[a] ]\n",
    "[]\n",
    "[a\n",
    "[a] b = 1\n",
    "x = { a.b = 1 }\nx.a.c = 2\n",
    "[x.y.z]\n[x]\ny.w = 1\n",
    "ä = 1\n",
    "a\xC2\xA0= 1\n",
    "a = 1\xC2\xA0\n",
    "a = truex\n",
    "a = \"unterminated\n",
    "a = '''x\n",
    "a = [1, 2\n",
};

TEST(TomlDirect, DeclinesErrorsAndRareForms) {
    for (const char* text : kDeclined) {
        SCOPED_TRACE(show(text));
        EXPECT_FALSE(read_direct(text).has_value());
    }
    // Texts holding a NUL byte, whose length a C string cannot give.
    for (std::string text : {std::string("a = \"x\0y\"\n", 11), std::string("a = 1\0\n", 7), std::string("#\0\n", 3)}) {
        SCOPED_TRACE(show(text));
        EXPECT_FALSE(read_direct(text).has_value());
    }
}

TEST(TomlDirect, ParseGivesTomlsResultWhereTheDirectReaderDeclines) {
    for (const char* text : kDeclined) {
        SCOPED_TRACE(show(text));
        auto ours = parse(text);
        auto general = parse_general(text);
        ASSERT_EQ(ours.ok(), general.ok());
        if (ours) {
            EXPECT_EQ(first_difference(ours->root, general->root), "");
        } else {
            EXPECT_EQ(ours.error(), general.error());
        }
    }
}

TEST(TomlDirect, NestingBeyondItsDepthGoesToToml) {
    std::string deep = "a = " + std::string(70, '[') + "1" + std::string(70, ']') + "\n";
    EXPECT_FALSE(read_direct(deep).has_value());
    auto doc = parse(deep);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(first_difference(doc->root, parse_general(deep)->root), "");
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts damaged copies are made of.
std::vector<std::string> seed_texts() {
    std::vector<std::string> seeds(std::begin(kRead), std::end(kRead));
    seeds.push_back(file_text(VESTREL_EXAMPLE_CONFIG));
    for (const auto& entry : std::filesystem::directory_iterator(VESTREL_CONFIG_CASES)) {
        if (entry.path().extension() == ".toml") seeds.push_back(file_text(entry.path()));
    }
    return seeds;
}

// One damage: a byte taken out, put in, replaced, or a line dropped or doubled.
void damage(std::string& text, std::mt19937& rng) {
    static const std::string kBytes[] = {"\"", "'", "[", "]", "{", "}", "=", ",", ".", "#", "\n", " ", "\t", "\\",
                                         "a", "1", "0", "-", "_", "+", "e", ":", "u", "\r", std::string(1, '\0'),
                                         "\xC3", "\xA4", "\xC3\xA4", "\"\"\"", "'''", "\x7F", "\xE2\x80\x9E"};
    const auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
    const std::string& bytes = kBytes[pick(std::size(kBytes))];
    const size_t at = pick(text.size() + 1);
    switch (rng() % 6) {
        case 0:
            if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1);
            break;
        case 1: text.insert(at, bytes); break;
        case 2:
            if (!text.empty()) text.replace(std::min(at, text.size() - 1), 1, bytes);
            break;
        case 3:
        case 4: {
            const size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
            const size_t from = begin == std::string::npos ? 0 : begin + 1;
            size_t to = text.find('\n', at);
            to = to == std::string::npos ? text.size() : to + 1;
            if (rng() % 2 == 0) {
                text.erase(from, to - from);
            } else {
                text.insert(to, text.substr(from, to - from));
            }
            break;
        }
        default:
            if (at + 1 < text.size()) std::swap(text[at], text[at + 1]);
            break;
    }
}

TEST(TomlDirect, DamagedTextsAreReadAsTomlReadsThemOrDeclined) {
    std::mt19937 rng(20261216);
    size_t read = 0;
    size_t declined = 0;
    for (const std::string& seed : seed_texts()) {
        const int rounds = seed.size() > 2000 ? 150 : 400;
        for (int round = 0; round < rounds; ++round) {
            std::string text = seed;
            const int damages = 1 + int(rng() % 3);
            for (int d = 0; d < damages; ++d) damage(text, rng);
            const std::string wrong = disagreement(text);
            ASSERT_EQ(wrong, "") << show(text);
            (read_direct(text) ? read : declined) += 1;
        }
    }
    // Both outcomes must have happened, or the damage is too weak or too strong.
    EXPECT_GT(read, 0u);
    EXPECT_GT(declined, 0u);
}

// Documents made of random header and key lines over a few names: every way
// of defining, extending and redefining tables, dotted keys and arrays of
// tables meets every other.
TEST(TomlDirect, TableLayoutsAreReadAsTomlReadsThemOrDeclined) {
    static const char* const kLines[] = {
        "[a]", "[a.b]", "[a.b.c]", "[b]", "[a.c]", "[[a]]", "[[a.b]]", "[[b]]", "[[a.c.d]]", "[ a . \"b\" ]",
        "[c.b]", "[[c]]", "x = 1", "y = 'y'", "b = 2", "a.b = 3", "b.c = 4", "a.x.y = 5", "c = { b = 1 }",
        "d = [{ e = 1 }]", "b = {}", "a = []", "c.d = { e.f = 1 }", "\"b\" = 6", "a.\"b\".c = 7", "# Kommentar",
        "",
    };
    std::mt19937 rng(16122026);
    size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int lines = 2 + int(rng() % 7);
        for (int l = 0; l < lines; ++l) text += std::string(kLines[rng() % std::size(kLines)]) + "\n";
        const std::string wrong = disagreement(text);
        ASSERT_EQ(wrong, "") << show(text);
        read += read_direct(text).has_value();
    }
    EXPECT_GT(read, 1000u);
}

// ---------------------------------------------------------------- handing over

// What a sink that takes every element's entries was given, per array key:
// the elements as handed over, a read that starts again replacing them.
struct HandedOver {
    std::map<std::string, std::vector<Node>> arrays;
    std::string fault;  // an element out of turn
};

// Where parse() with a taking sink differs from toml++'s reading of `text`:
// the sink must have had every element of every array of tables at the root,
// complete, in order, and nothing else; the document keeps those elements
// without their entries and is otherwise the same. Empty when it agrees.
std::string sink_disagreement(const std::string& text) {
    HandedOver got;
    const ElementSink sink = [&got](std::string_view key, size_t index, Node& element) {
        auto& elements = got.arrays[std::string(key)];
        // Once each, in order; index 0 again when another read starts.
        if (index != 0 && index != elements.size()) {
            got.fault = std::string(key) + " handed over at " + std::to_string(index) + " after " +
                        std::to_string(elements.size());
        }
        if (index == 0) elements.clear();
        Node taken = element;
        element.entries.clear();
        elements.push_back(std::move(taken));
    };
    auto ours = parse(text, sink);
    auto general = parse_general(text);
    if (ours.ok() != general.ok()) return "parse and toml++ differ in success";
    if (!ours) return ours.error() == general.error() ? "" : "errors differ: " + ours.error().message;
    if (!got.fault.empty()) return got.fault;
    Node& expected = general->root;
    size_t arrays = 0;
    for (Entry& e : expected.entries) {
        if (e.value.kind != Kind::ArrayOfTables) continue;
        ++arrays;
        const auto found = got.arrays.find(e.key);
        if (found == got.arrays.end()) return e.key + " not handed over";
        if (found->second.size() != e.value.elements.size()) {
            return e.key + ": " + std::to_string(found->second.size()) + " elements handed over of " +
                   std::to_string(e.value.elements.size());
        }
        for (size_t i = 0; i < e.value.elements.size(); ++i) {
            const std::string at = e.key + "[" + std::to_string(i) + "]";
            if (auto d = first_difference(found->second[i], e.value.elements[i], at); !d.empty()) return d;
            e.value.elements[i].entries.clear();  // as the sink left it in our document
        }
    }
    if (got.arrays.size() != arrays) return "handed over more arrays than the root has";
    return first_difference(ours->root, expected);
}

// Texts with arrays of tables at the root, extended in every way the text
// allows, beside nested ones and other tables.
const char* const kArraysAtTheRoot[] = {
    "[[pages]]\nname = \"Eins\"\n[pages.keys.1]\nlabel = \"a\"\n[[pages]]\nname = \"Zwei\"\n",
    "[[pages]]\nname = \"a\"\n[saver]\nmode = \"off\"\n[pages.knobs.big]\npress = 5\n",
    "[[a]]\nx = 1\n[[b]]\ny = 2\n[[a]]\nx = 3\n[a.t]\nz = 4\n[[b.c]]\nw = 5\n",
    "[[a]]\n[[a]]\n[[a]]\nq.r = 1\n[[a.s]]\n[[a.s]]\nt = 2\n",
    "[[audio.outputs]]\nmatch = \"x\"\n[[mqtt.servers]]\nname = \"n\"\n",
    "pages = [{ name = \"inline\" }]\n",
    "[[a]]\nwhen = 1979-05-27\n[[a]]\nx = 1\n",     // toml++ reads it
    "[[a]]\nx = 1\n[[a]]\nx = 0x10\n[[a]]\n",     // declined at the second element
    "[[a]]\nx = 1\r\n[[a]]\n",                     // declined from the first line
    "[[a]]\nx = 1\n[[a]]\nx = 1\nx = 2\n",          // an error after a hand-over
};

TEST(TomlSink, TakesEachElementOfTheRootsArraysOfTablesOnceComplete) {
    for (const char* text : kArraysAtTheRoot) EXPECT_EQ(sink_disagreement(text), "") << show(text);
    for (const char* text : kRead) EXPECT_EQ(sink_disagreement(text), "") << show(text);
    for (const char* text : kDeclined) EXPECT_EQ(sink_disagreement(text), "") << show(text);
    EXPECT_EQ(sink_disagreement(file_text(VESTREL_EXAMPLE_CONFIG)), "");
}

TEST(TomlSink, DamagedTextsAndTableLayoutsHandOverAsTomlReadsThem) {
    std::mt19937 rng(17122026);
    for (const std::string& seed : seed_texts()) {
        for (int round = 0; round < 60; ++round) {
            std::string text = seed;
            for (int d = 1 + int(rng() % 3); d > 0; --d) damage(text, rng);
            ASSERT_EQ(sink_disagreement(text), "") << show(text);
        }
    }
    static const char* const kLines[] = {"[[a]]", "[[a]]", "[[b]]", "[a.t]", "[[a.s]]", "[a]", "[b.c]", "[c]",
                                         "x = 1", "a.y = 2", "t.u = 3", "s = [{ v = 1 }]", "# Kommentar", ""};
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int l = 2 + int(rng() % 7); l > 0; --l) text += std::string(kLines[rng() % std::size(kLines)]) + "\n";
        ASSERT_EQ(sink_disagreement(text), "") << show(text);
    }
}

}  // namespace
}  // namespace vestrel::config::toml
