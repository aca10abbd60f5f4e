#include "render/label_font.hpp"
#include "test_support.hpp"

#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vestrel::render {
namespace {

using Lines = std::vector<std::string>;
using test::dejavu;

float width(std::string_view s, float size) { return measure_text_width(dejavu(), s, size); }

struct LayoutCase {
    const char* text;
    float size;
    bool breaking;
    Lines expected;
};

TEST(LayoutLabelLines, ParagraphsWordsAndWhiteSpace) {
    const LayoutCase cases[] = {
        {"a\n\nb", 20, false, {"a", "b"}},
        {"   ", 20, false, {}},
        {"\n\n", 20, false, {}},
        {"", 20, true, {}},
        {"Ton \t\t  an", 20, false, {"Ton an"}},
        {"  Ton an  ", 20, false, {"Ton an"}},
        {"a\rb", 20, false, {"a b"}},                 // a carriage return is white space
        {"a\u00a0b\u2003c", 20, false, {"a b c"}},    // so are no-break and em spaces
        {"Ton\nan", 20, false, {"Ton", "an"}},
        {"-5 Ton-", 300, false, {"-5", "Ton-"}},      // a first or last hyphen does not cut
        {"a--b", 100, false, {"a-", "-b"}},
        {"E-Mail", 20, false, {"E-Mail"}},            // pieces of a word join without a space
        {"W", 300, true, {"W"}},                      // one character wider than the limit stays
        {"WM", 300, true, {"W", "M"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout_label_lines(dejavu(), c.text, c.size, c.breaking), c.expected)
            << '"' << c.text << "\" at " << c.size;
    }
}

TEST(LayoutLabelLines, LongHyphenatedWordBreaksAfterAHyphen) {
    ASSERT_GT(width("E-Mail-Konto", 34), 124.0f);
    const Lines lines = layout_label_lines(dejavu(), "E-Mail-Konto", 34, false);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().back(), '-');
    std::string joined;
    for (const auto& l : lines) {
        joined += l;
        EXPECT_LE(width(l, 34), 124.0f) << l;
    }
    EXPECT_EQ(joined, "E-Mail-Konto");
    // At a size where it fits the word stays whole.
    EXPECT_EQ(layout_label_lines(dejavu(), "E-Mail-Konto", 17, false), Lines{"E-Mail-Konto"});
}

TEST(LayoutLabelLines, WordsFillLinesGreedily) {
    const float s = 34;
    const Lines lines = layout_label_lines(dejavu(), "Ton an aus Mikro", s, false);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(width(lines[i], s), 124.0f);
        // The next line's first word would not have fitted.
        const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(width(lines[i] + " " + next_word, s), 124.0f) << lines[i];
    }
}

TEST(LayoutLabelLines, WithoutWordBreakingAWideWordStandsAlone) {
    ASSERT_GT(width("Lautsprechersystem", 34), 124.0f);
    EXPECT_EQ(layout_label_lines(dejavu(), "ab Lautsprechersystem cd", 34, false),
              (Lines{"ab", "Lautsprechersystem", "cd"}));
}

TEST(LayoutLabelLines, WordBreakingCutsBetweenCharacters) {
    const std::string word = "Donaudampfschifffahrtsgesellschaft";  // 34 characters
    const Lines lines = layout_label_lines(dejavu(), word, 17, true);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i];
        EXPECT_LE(width(lines[i], 17), 124.0f) << lines[i];
        if (i + 1 < lines.size()) {
            // Each cut line is as long as the limit allows.
            EXPECT_GT(width(lines[i] + lines[i + 1].substr(0, 1), 17), 124.0f) << lines[i];
        }
    }
    EXPECT_EQ(joined, word);
}

TEST(LayoutLabelLines, WordBreakingKeepsMultiByteCharactersWhole) {
    const std::string word = "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß";
    const Lines lines = layout_label_lines(dejavu(), word, 17, true);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (const auto& l : lines) joined += l;
    EXPECT_EQ(joined, word);
}


// ------------------------------------------------------------------ against the plain rules

// The rules of the layout written out plainly: paragraphs, words, pieces, and
// every candidate line measured whole. What the breaker must give.
Lines plain_layout(const LabelFont& font, std::string_view text, float size, bool breaking) {
    const std::u32string all = decode_code_points(text);
    const auto wider = [&](std::u32string_view line) { return measure_text_width(font, line, size) > 124.0f; };
    Lines lines;
    size_t para_start = 0;
    for (;;) {
        size_t para_end = all.find(U'\n', para_start);
        if (para_end == std::u32string::npos) para_end = all.size();
        const std::u32string_view para(all.data() + para_start, para_end - para_start);
        std::u32string current;
        size_t i = 0;
        while (i < para.size()) {
            if (unicode::is_white_space(para[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < para.size() && !unicode::is_white_space(para[j])) ++j;
            const std::u32string_view word = para.substr(i, j - i);
            i = j;
            std::vector<std::u32string_view> pieces;
            size_t start = 0;
            for (size_t k = 0; k < word.size(); ++k) {
                if (word[k] == U'-' && k != start && k + 1 != word.size()) {
                    pieces.push_back(word.substr(start, k + 1 - start));
                    start = k + 1;
                }
            }
            pieces.push_back(word.substr(start));
            for (size_t p = 0; p < pieces.size(); ++p) {
                std::u32string candidate = current + (p == 0 && !current.empty() ? U" " : U"");
                candidate += pieces[p];
                if (!current.empty() && wider(candidate)) {
                    lines.push_back(encode_utf8(current));
                    current = pieces[p];
                } else {
                    current = candidate;
                }
                while (breaking && current.size() >= 2 && wider(current)) {
                    size_t head = 1;
                    while (head < current.size() && !wider(std::u32string_view(current).substr(0, head + 1))) ++head;
                    lines.push_back(encode_utf8(current.substr(0, head)));
                    current.erase(0, head);
                }
            }
        }
        if (!current.empty()) lines.push_back(encode_utf8(current));
        if (para_end == all.size()) break;
        para_start = para_end + 1;
    }
    return lines;
}

// DejaVu Sans Bold whose kerning of "AV" takes away 600 font units more than
// the V's advance: appending the V makes the text narrower.
const LabelFont& shrinking_font() {
    static const LabelFont* font = [] {
        auto bytes = test::read_bytes(test::kDejaVuBold);
        const auto be16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]); };
        const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
        size_t kern = 0;
        for (uint32_t i = 0; i < be16(4); ++i) {
            const size_t rec = 12 + i * 16;
            if (std::string(bytes.begin() + rec, bytes.begin() + rec + 4) == "kern") kern = be32(rec + 8);
        }
        EXPECT_NE(kern, 0u);
        const uint32_t left = dejavu().glyph_for(U'A'), right = dejavu().glyph_for(U'V');
        const int32_t value = -(dejavu().advance(right) + 600);
        const size_t pairs = kern + 4 + 14;  // the first subtable's pairs
        bool patched = false;
        for (uint32_t i = 0; i < be16(kern + 4 + 6); ++i) {
            const size_t at = pairs + i * 6;
            if (be16(at) == left && be16(at + 2) == right) {
                bytes[at + 4] = static_cast<unsigned char>((value >> 8) & 0xFF);
                bytes[at + 5] = static_cast<unsigned char>(value & 0xFF);
                patched = true;
            }
        }
        EXPECT_TRUE(patched);
        const auto path = test::temp_dir() / "shrinking.ttf";
        test::write_bytes(path, bytes);
        auto loaded = load_label_font(path, {});
        EXPECT_TRUE(loaded.ok());
        return new LabelFont(std::move(loaded).value());
    }();
    return *font;
}

// Labels from pieces that make lines fill, overflow, break at hyphens and
// paragraphs, with wide and narrow, multi-byte and unmapped characters.
std::vector<std::string> random_labels(size_t count) {
    static const char* const parts[] = {
        "Ton",  "an", "Lautsprecher", "E-Mail-Konto", "-5", "Ton-", "a--b", "WWWWWWWWW", "iiiiiiiiiiiiiiii",
        "AV",   "AVAVAVAVAV", "VA", "Ä", "ßüö", "…", "\u4e2d\u6587", "Donaudampfschifffahrt", " ", " ", " ",
        "  ",   "\t", "\n", "\n\n", "\u00a0", "\r", "-", "W-M", "x"};
    std::mt19937 chance(21);
    std::uniform_int_distribution<size_t> part(0, std::size(parts) - 1);
    std::uniform_int_distribution<size_t> length(0, 24);
    std::vector<std::string> labels;
    for (size_t i = 0; i < count; ++i) {
        std::string label;
        for (size_t n = length(chance); n > 0; --n) label += parts[part(chance)];
        labels.push_back(std::move(label));
    }
    return labels;
}

Lines first(const Lines& lines, size_t n) { return Lines(lines.begin(), lines.begin() + std::min(n, lines.size())); }

// The breaker decides early where a font's widths only grow, and measures
// whole lines where they may shrink; either way its lines are those of the
// plain rules, and its first lines up to a limit are theirs too.
TEST(LayoutLabelLines, FollowsThePlainRulesInEveryFont) {
    ASSERT_LT(measure_text_width(shrinking_font(), "AV", 20), measure_text_width(shrinking_font(), "A", 20));
    const float sizes[] = {17, 18, 24, 34, 56};
    for (const LabelFont* font : {&dejavu(), &shrinking_font()}) {
        for (const std::string& label : random_labels(250)) {
            for (float size : sizes) {
                for (bool breaking : {false, true}) {
                    const Lines plain = plain_layout(*font, label, size, breaking);
                    SCOPED_TRACE(testing::Message()
                                 << '"' << label << "\" at " << size << (breaking ? " breaking" : ""));
                    ASSERT_EQ(layout_label_lines(*font, label, size, breaking), plain);

                    size_t wide = plain.size();  // the first line wider than the limit
                    for (size_t i = 0; i < plain.size() && wide == plain.size(); ++i) {
                        if (measure_text_width(*font, plain[i], size) > 124.0f) wide = i;
                    }
                    for (size_t max : {0, 1, 2, 3}) {
                        const LabelLines some = first_label_lines(*font, label, size, breaking, {max, false});
                        EXPECT_EQ(some.lines, first(plain, max)) << max;
                        EXPECT_EQ(some.more, plain.size() > max) << max;
                        EXPECT_FALSE(some.too_wide);

                        const LabelLines narrow = first_label_lines(*font, label, size, breaking, {max, true});
                        const bool too_wide = wide < plain.size() && wide <= max;
                        EXPECT_EQ(narrow.too_wide, too_wide) << max;
                        EXPECT_EQ(narrow.more, !too_wide && plain.size() > max) << max;
                        EXPECT_EQ(narrow.lines, first(plain, too_wide ? wide : max)) << max;
                    }
                }
            }
        }
    }
}

// A label far longer than a key can show is read only as far as the lines it
// fills: the first lines, and the word that passes the limit, not the rest.
TEST(FirstLabelLines, ReadsNoFurtherThanTheLinesAsked) {
    std::string words;
    while (words.size() < 1'000'000) words += "Ton an aus ";
    const std::string word(1'000'000, 'x');
    const LabelLines three = first_label_lines(dejavu(), words, 20, false, {3, false});
    EXPECT_EQ(three.lines, first(plain_layout(dejavu(), words.substr(0, 500), 20, false), 3));
    EXPECT_TRUE(three.more);
    EXPECT_LT(three.characters_read, 100u);

    const LabelLines cut = first_label_lines(dejavu(), word, 17, true, {5, false});
    ASSERT_EQ(cut.lines.size(), 5u);
    EXPECT_TRUE(cut.more);
    EXPECT_LT(cut.characters_read, 200u);

    const LabelLines refused = first_label_lines(dejavu(), word, 56, false, {2, true});
    EXPECT_TRUE(refused.too_wide);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_LT(refused.characters_read, 20u);

    // Where a later character may make a text narrower, a word is measured
    // whole before it is judged.
    const LabelLines whole = first_label_lines(shrinking_font(), word, 56, false, {2, true});
    EXPECT_TRUE(whole.too_wide);
    EXPECT_EQ(whole.characters_read, word.size());
}

}  // namespace
}  // namespace vestrel::render
