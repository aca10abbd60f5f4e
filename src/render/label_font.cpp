#include "render/label_font_impl.hpp"
#include "render/freetype_glyph.hpp"

#include "core/regular_file.hpp"
#include "core/unicode.hpp"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace vestrel::render {

// ------------------------------------------------------------------ loading

std::span<const FontCandidate> system_font_candidates() {
    static const FontCandidate kCandidates[] = {
        {"/System/Library/Fonts/Supplemental/Arial Bold.ttf", 0},
        {"/System/Library/Fonts/Helvetica.ttc", 1},
        {"/System/Library/Fonts/SFNS.ttf", 0},
        {"/Library/Fonts/Arial Unicode.ttf", 0},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
        {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 0},
    };
    return kCandidates;
}

namespace {

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads nPairs format-0 pairs starting at `pairs`; false when they run past
// the table's end.
bool read_format0(const unsigned char* pairs, size_t available, uint32_t count, KernSubtable& out) {
    if (static_cast<uint64_t>(count) * 6 > available) return false;
    std::vector<std::pair<uint32_t, int16_t>> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = pairs + static_cast<size_t>(i) * 6;
        const uint32_t key = static_cast<uint32_t>(be16(e)) << 16 | be16(e + 2);
        entries.emplace_back(key, static_cast<int16_t>(be16(e + 4)));
    }
    // Fonts list their pairs sorted; a font that does not still gets the first
    // of duplicate pairs.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : entries) {
        out.keys.push_back(k);
        out.values.push_back(v);
    }
    return true;
}

// The horizontal kerning subtables of format 0, in table order. Both the
// Microsoft (version 0) and the Apple (version 1.0) layouts are read;
// subtables of other formats, cross-stream, minimum-value and vertical
// subtables are skipped.
std::vector<KernSubtable> read_kern_table(FT_Face face) {
    std::vector<KernSubtable> tables;
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return tables;
    std::vector<unsigned char> buf(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, buf.data(), &length) != 0) return tables;
    const unsigned char* base = buf.data();
    const size_t size = buf.size();

    if (be16(base) == 0) {  // Microsoft: u16 version, u16 count
        const uint16_t count = be16(base + 2);
        size_t at = 4;
        for (uint16_t i = 0; i < count && at + 6 <= size; ++i) {
            const uint16_t sub_len = be16(base + at + 2);
            const uint16_t coverage = be16(base + at + 4);
            const uint8_t format = static_cast<uint8_t>(coverage >> 8);
            const bool horizontal = (coverage & 0x1) != 0 && (coverage & 0x6) == 0;
            if (format == 0) {
                if (at + 14 > size) break;
                const uint16_t pairs = be16(base + at + 6);
                if (horizontal) {
                    KernSubtable t;
                    if (!read_format0(base + at + 14, size - (at + 14), pairs, t)) break;
                    tables.push_back(std::move(t));
                }
                // The 16-bit length overflows for large subtables: step by the pairs.
                at += 14 + static_cast<size_t>(pairs) * 6;
            } else {
                if (sub_len < 6) break;
                at += sub_len;
            }
        }
    } else if (size >= 8 && be32(base) == 0x00010000) {  // Apple: u32 version, u32 count
        const uint32_t count = be32(base + 4);
        size_t at = 8;
        for (uint32_t i = 0; i < count && at + 8 <= size; ++i) {
            const uint32_t sub_len = be32(base + at);
            const uint16_t coverage = be16(base + at + 4);
            const uint8_t format = static_cast<uint8_t>(coverage & 0xFF);
            const bool horizontal = (coverage & 0xE000) == 0;
            if (format == 0 && horizontal && at + 16 <= size) {
                KernSubtable t;
                if (!read_format0(base + at + 16, size - (at + 16), be16(base + at + 8), t)) break;
                tables.push_back(std::move(t));
            }
            if (sub_len < 8) break;
            at += sub_len;
        }
    }
    return tables;
}

// Whether appending a character never makes a text narrower. The width grows
// by kerning × scale, then advance × scale, each sum rounded to a float: with
// a non-negative advance and kerning no sum goes down; with a negative
// kerning whose advance outweighs it by at least one font unit the step is
// positive and far larger than the rounding of the two sums.
bool widths_grow(const LabelFont::Impl& f) {
    if (std::any_of(f.advances.begin(), f.advances.end(), [](int32_t a) { return a < 0; })) return false;
    for (const KernSubtable& t : f.kern) {
        for (size_t i = 0; i < t.keys.size(); ++i) {
            if (t.values[i] >= 0) continue;
            const uint32_t right = t.keys[i] & 0xFFFF;
            const int64_t advance = right < f.advances.size() ? f.advances[right] : 0;
            if (advance + t.values[i] < 1) return false;
        }
    }
    return true;
}

// Prepares the lookups of a parsed face.
void prepare(LabelFont::Impl& f) {
    FT_Face face = f.face;
    // Character maps: every Unicode subtable in table order; the first that
    // maps a character wins.
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap cm = face->charmaps[i];
        if (cm->encoding != FT_ENCODING_UNICODE) continue;
        if (FT_Set_Charmap(face, cm) != 0) continue;
        FT_UInt glyph = 0;
        FT_ULong c = FT_Get_First_Char(face, &glyph);
        while (glyph != 0) {
            if (c < 256) {
                if (f.latin[c] == 0) f.latin[c] = glyph;
            } else if (c <= 0x10FFFF) {
                f.cmap.emplace(static_cast<char32_t>(c), glyph);
            }
            c = FT_Get_Next_Char(face, c, &glyph);
        }
    }

    const auto n = static_cast<FT_UInt>(std::max<FT_Long>(face->num_glyphs, 0));
    std::vector<FT_Fixed> adv(n);
    if (n > 0 && FT_Get_Advances(face, 0, n, FT_LOAD_NO_SCALE, adv.data()) == 0) {
        f.advances.assign(adv.begin(), adv.end());
    } else {
        f.advances.assign(n, 0);
        for (FT_UInt g = 0; g < n; ++g) {
            FT_Fixed a = 0;
            if (FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &a) == 0) f.advances[g] = static_cast<int32_t>(a);
        }
    }

    f.kern = read_kern_table(face);
    f.widths_grow = widths_grow(f);

    auto [asc, desc] = vertical_metrics(face);
    if (asc - desc <= 0) {
        // A font without usable vertical metrics is sized by its em.
        asc = face->units_per_EM > 0 ? face->units_per_EM : 1000;
        desc = 0;
    }
    f.ascender = asc;
    f.descender = desc;
}

void print_note(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

Result<LabelFont> load_label_font(const std::optional<std::filesystem::path>& configured) {
    return load_label_font(configured, system_font_candidates());
}

Result<LabelFont> load_label_font(const std::optional<std::filesystem::path>& configured,
                                  std::span<const FontCandidate> system_candidates) {
    std::vector<FontCandidate> candidates;
    if (configured) candidates.push_back({*configured, 0});
    candidates.insert(candidates.end(), system_candidates.begin(), system_candidates.end());

    for (const FontCandidate& c : candidates) {
        auto impl = std::make_unique<LabelFont::Impl>();
        auto bytes = read_regular_file(c.path, kFontFileLimit);
        if (!bytes) {
            if (configured && c.path == *configured) {
                print_note(fmt::format("Hinweis: Schrift {} nicht lesbar, nehme Systemschrift\n",
                                       unicode::utf8_lossy(c.path.native())));
            }
            continue;
        }
        impl->data = std::move(*bytes);
        impl->data.shrink_to_fit();  // the font stays loaded for the program's life
        if (FT_Init_FreeType(&impl->library) != 0) {
            impl->library = nullptr;
            continue;
        }
        if (impl->data.empty() ||
            FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->data.data()),
                               static_cast<FT_Long>(impl->data.size()), static_cast<FT_Long>(c.face_index),
                               &impl->face) != 0) {
            impl->face = nullptr;
            continue;
        }
        // Only TrueType and OpenType outline fonts serve as label fonts.
        if (!FT_IS_SFNT(impl->face) || !FT_IS_SCALABLE(impl->face)) continue;
        impl->path = c.path;
        impl->face_index = c.face_index;
        prepare(*impl);
        return LabelFont(std::move(impl));
    }
    return fail("keine Schrift gefunden – bitte in der Config `font = \"/pfad/zur/schrift.ttf\"` setzen");
}

// ------------------------------------------------------------------ the record

LabelFont::LabelFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelFont::LabelFont(LabelFont&&) noexcept = default;
LabelFont& LabelFont::operator=(LabelFont&&) noexcept = default;
LabelFont::~LabelFont() = default;

uint32_t LabelFont::glyph_for(char32_t c) const {
    if (c < 256) return impl_->latin[c];
    const auto it = impl_->cmap.find(c);
    return it == impl_->cmap.end() ? 0 : it->second;
}

int32_t LabelFont::advance(uint32_t glyph) const {
    return glyph < impl_->advances.size() ? impl_->advances[glyph] : 0;
}

int32_t LabelFont::kerning(uint32_t left, uint32_t right) const {
    if (left > 0xFFFF || right > 0xFFFF) return 0;
    const uint32_t key = left << 16 | right;
    for (const KernSubtable& t : impl_->kern) {
        const auto it = std::lower_bound(t.keys.begin(), t.keys.end(), key);
        if (it != t.keys.end() && *it == key) return t.values[static_cast<size_t>(it - t.keys.begin())];
    }
    return 0;
}

int32_t LabelFont::ascender() const { return impl_->ascender; }
int32_t LabelFont::descender() const { return impl_->descender; }

float LabelFont::scale_for(float size) const {
    return size / static_cast<float>(impl_->ascender - impl_->descender);
}

std::optional<OutlinedGlyph> LabelFont::outline(uint32_t glyph, float size, float x, float baseline) const {
    const std::lock_guard lock(impl_->freetype);
    return GlyphFactory::outline(impl_->face, glyph, scale_for(size), x, baseline);
}

const std::filesystem::path& LabelFont::path() const { return impl_->path; }
uint32_t LabelFont::face_index() const { return impl_->face_index; }

// ------------------------------------------------------------------ text

std::u32string decode_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = unicode::next_code_point(text, pos);
        out.push_back(cp ? *cp : U'\uFFFD');
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) unicode::append_utf8(out, c);
    return out;
}

float measure_text_width(const LabelFont& font, std::u32string_view text, float size) {
    if (text.empty()) return 0.0f;
    const float scale = font.scale_for(size);
    uint32_t prev = font.glyph_for(text[0]);
    float width = static_cast<float>(font.advance(prev)) * scale;
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t g = font.glyph_for(text[i]);
        width = width + static_cast<float>(font.kerning(prev, g)) * scale;
        width = width + static_cast<float>(font.advance(g)) * scale;
        prev = g;
    }
    return width;
}

float measure_text_width(const LabelFont& font, std::string_view text, float size) {
    return measure_text_width(font, std::u32string_view(decode_code_points(text)), size);
}

namespace {

// Breaks one label into lines at one size, reading it character by character
// and stopping as soon as the caller's limits say that the rest cannot
// matter. The lines are those of the rules in layout_label_lines: words are
// placed in pieces (cut after inner hyphens), a piece joins the current line
// when the line with it is not wider than the limit, and with word breaking
// an over-wide line gives up its longest head that fits.
//
// Widths are summed glyph by glyph in the order measure_text_width sums them,
// so every width here is the one it gives. In a font whose widths never
// shrink as characters are appended (LabelFont::Impl::widths_grow) a line
// that is wider than the limit stays so, and the breaker decides as soon as
// a width passes the limit: it need not read a long word to its end, and it
// cuts an over-wide line while reading it. In any other font it measures
// whole pieces and lines first.
class LineBreaker {
public:
    LineBreaker(const LabelFont& font, float size, bool word_breaking, LayoutLimits limits)
        : font_(font),
          scale_(font.scale_for(size)),
          word_breaking_(word_breaking),
          grow_(font.impl().widths_grow),
          limits_(limits),
          space_(font.glyph_for(U' ')) {}

    LabelLines run(std::string_view text) && {
        size_t pos = 0;
        while (pos < text.size() && !stopped_) {
            const char32_t c = next_character(text, pos);
            ++out_.characters_read;
            if (c == U'\n') {
                end_paragraph();
                continue;
            }
            if (unicode::is_white_space(c)) {
                end_piece();
                word_open_ = false;
                continue;
            }
            if (!in_piece_) {
                start_piece(!word_open_);
                word_open_ = true;
            }
            add_character(c);
            ++piece_length_;
            // A hyphen-minus that is not the piece's first character ends the
            // piece unless it ends the word.
            if (c == U'-' && piece_length_ > 1 && pos < text.size() && !stopped_) {
                size_t peek = pos;
                if (!unicode::is_white_space(next_character(text, peek))) end_piece();
            }
        }
        if (!stopped_) end_paragraph();
        return std::move(out_);
    }

private:
    // A line being built: its characters, pen width and last glyph.
    struct PenLine {
        std::u32string text;
        float width = 0.0f;
        uint32_t last = 0;
        bool empty() const { return text.empty(); }
    };

    static char32_t next_character(std::string_view text, size_t& pos) {
        const auto cp = unicode::next_code_point(text, pos);
        return cp ? *cp : U'\uFFFD';
    }

    bool wider(float width) const { return width > kLabelWidthLimit; }

    // The width of a text of width `width` (ending in glyph `last`; `empty`
    // when there is no text yet) with glyph g appended.
    float widened(float width, bool empty, uint32_t last, uint32_t g) const {
        if (empty) return static_cast<float>(font_.advance(g)) * scale_;
        width = width + static_cast<float>(font_.kerning(last, g)) * scale_;
        return width + static_cast<float>(font_.advance(g)) * scale_;
    }

    void append(PenLine& line, char32_t c, uint32_t g) const {
        line.width = widened(line.width, line.empty(), line.last, g);
        line.text.push_back(c);
        line.last = g;
    }

    PenLine measured(std::u32string text) const {
        PenLine line;
        for (char32_t c : text) append(line, c, font_.glyph_for(c));
        return line;
    }

    // Finishes a line; false when the layout stops here.
    bool finish(const PenLine& line) {
        if (limits_.stop_at_wide_line && wider(line.width)) {
            out_.too_wide = true;
            stopped_ = true;
            return false;
        }
        if (out_.lines.size() == limits_.max_lines) {
            out_.more = true;
            stopped_ = true;
            return false;
        }
        out_.lines.push_back(encode_utf8(line.text));
        return true;
    }

    // A line that must end wider than the limit stops a layout that refuses
    // such lines at once.
    void check_wide_current() {
        if (limits_.stop_at_wide_line && grow_ && wider(current_.width)) {
            out_.too_wide = true;
            stopped_ = true;
        }
    }

    void start_piece(bool first_of_word) {
        in_piece_ = true;
        piece_length_ = 0;
        pending_ = !current_.empty();
        if (!pending_) return;
        // The piece joins the current line unless the line with it is wider.
        piece_ = PenLine{};
        joined_width_ = current_.width;
        joined_last_ = current_.last;
        joiner_ = first_of_word;
        if (joiner_) join(space_);
    }

    void join(uint32_t g) {
        joined_width_ = widened(joined_width_, false, joined_last_, g);
        joined_last_ = g;
    }

    void add_character(char32_t c) {
        const uint32_t g = font_.glyph_for(c);
        if (!pending_) return add_to_current(c, g);
        append(piece_, c, g);
        join(g);
        if (grow_ && wider(joined_width_)) start_line_with_piece();
    }

    void add_to_current(char32_t c, uint32_t g) {
        if (word_breaking_ && grow_) {
            // The longest head that fits is finished as soon as the next
            // character would pass the limit.
            if (!current_.empty()) {
                const float width = widened(current_.width, false, current_.last, g);
                if (wider(width)) {
                    if (!finish(current_)) return;
                    current_ = PenLine{};
                } else {
                    current_.text.push_back(c);
                    current_.width = width;
                    current_.last = g;
                    return;
                }
            }
            append(current_, c, g);
            return;
        }
        append(current_, c, g);
        if (!word_breaking_) check_wide_current();
    }

    // The current line is finished; the piece read so far starts the next.
    void start_line_with_piece() {
        pending_ = false;
        if (!finish(current_)) return;
        if (word_breaking_ && grow_) {
            current_ = PenLine{};
            for (char32_t c : piece_.text) {
                add_to_current(c, font_.glyph_for(c));
                if (stopped_) return;
            }
            return;
        }
        current_ = std::move(piece_);
        if (!word_breaking_) check_wide_current();
    }

    void end_piece() {
        if (!in_piece_) return;
        in_piece_ = false;
        if (pending_) {
            pending_ = false;
            if (wider(joined_width_)) {
                start_line_with_piece();
            } else {
                if (joiner_) current_.text.push_back(U' ');
                current_.text += piece_.text;
                current_.width = joined_width_;
                current_.last = joined_last_;
            }
        }
        if (word_breaking_ && !grow_ && !stopped_) cut_over_wide_line();
    }

    // With word breaking in a font whose widths may shrink: while the
    // current line is wider than the limit and holds two characters, its
    // head grows character by character as long as it fits, and is finished.
    void cut_over_wide_line() {
        while (current_.text.size() >= 2 && wider(current_.width)) {
            PenLine head;
            append(head, current_.text[0], font_.glyph_for(current_.text[0]));
            size_t n = 1;
            while (n < current_.text.size()) {
                const uint32_t g = font_.glyph_for(current_.text[n]);
                if (wider(widened(head.width, false, head.last, g))) break;
                append(head, current_.text[n], g);
                ++n;
            }
            if (!finish(head)) return;
            current_ = measured(current_.text.substr(n));
        }
    }

    void end_paragraph() {
        end_piece();
        word_open_ = false;
        if (stopped_ || current_.empty()) return;
        if (finish(current_)) current_ = PenLine{};
    }

    const LabelFont& font_;
    const float scale_;
    const bool word_breaking_;
    const bool grow_;
    const LayoutLimits limits_;
    const uint32_t space_;

    LabelLines out_;
    bool stopped_ = false;
    PenLine current_;
    bool word_open_ = false;
    bool in_piece_ = false;
    size_t piece_length_ = 0;
    // While the piece may still join the current line: the piece alone, the
    // width and last glyph of the current line with the joiner and the piece
    // so far, and whether the joiner is a space.
    bool pending_ = false;
    PenLine piece_;
    float joined_width_ = 0.0f;
    uint32_t joined_last_ = 0;
    bool joiner_ = false;
};

}  // namespace

LabelLines first_label_lines(const LabelFont& font, std::string_view text, float size, bool word_breaking,
                             LayoutLimits limits) {
    return LineBreaker(font, size, word_breaking, limits).run(text);
}

std::vector<std::string> layout_label_lines(const LabelFont& font, std::string_view text, float size,
                                            bool word_breaking) {
    return first_label_lines(font, text, size, word_breaking, LayoutLimits{}).lines;
}

}  // namespace vestrel::render
