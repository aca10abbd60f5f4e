#include "render/label_font_impl.hpp"
#include "render/freetype_glyph.hpp"

#include "core/unicode.hpp"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <unistd.h>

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

// Reads the whole file; false when it cannot be opened or read. The
// descriptor is close-on-exec, so a program started meanwhile does not get it.
bool read_whole_file(const std::filesystem::path& path, std::vector<unsigned char>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    unsigned char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    out.shrink_to_fit();  // the font stays loaded for the program's life
    return ok;
}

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
        if (!read_whole_file(c.path, impl->data)) {
            if (configured && c.path == *configured) {
                print_note(fmt::format("Hinweis: Schrift {} nicht lesbar, nehme Systemschrift\n",
                                       unicode::utf8_lossy(c.path.native())));
            }
            continue;
        }
        if (FT_Init_FreeType(&impl->library) != 0) {
            impl->library = nullptr;
            continue;
        }
        if (impl->data.empty() ||
            FT_New_Memory_Face(impl->library, impl->data.data(), static_cast<FT_Long>(impl->data.size()),
                               static_cast<FT_Long>(c.face_index), &impl->face) != 0) {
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

// Cuts a word after every hyphen-minus that is neither the first character of
// the piece being cut nor the last character of the word.
std::vector<std::u32string_view> cut_word(std::u32string_view word) {
    std::vector<std::u32string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == U'-' && i != start && i + 1 != word.size()) {
            pieces.push_back(word.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    pieces.push_back(word.substr(start));
    return pieces;
}

}  // namespace

std::vector<std::string> layout_label_lines(const LabelFont& font, std::string_view text, float size,
                                            bool word_breaking) {
    const std::u32string all = decode_code_points(text);
    const auto wider = [&](std::u32string_view line) {
        return measure_text_width(font, line, size) > kLabelWidthLimit;
    };
    std::vector<std::string> lines;

    size_t para_start = 0;
    while (para_start <= all.size()) {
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
            const auto pieces = cut_word(para.substr(i, j - i));
            i = j;

            for (size_t p = 0; p < pieces.size(); ++p) {
                const std::u32string_view joiner = (p == 0 && !current.empty()) ? U" " : U"";
                std::u32string candidate = current;
                candidate += joiner;
                candidate += pieces[p];
                if (!current.empty() && wider(candidate)) {
                    lines.push_back(encode_utf8(current));
                    current.assign(pieces[p]);
                } else {
                    current = std::move(candidate);
                }
                if (!word_breaking) continue;
                while (current.size() >= 2 && wider(current)) {
                    size_t head = 1;
                    while (head < current.size() &&
                           !wider(std::u32string_view(current).substr(0, head + 1)))
                        ++head;
                    lines.push_back(encode_utf8(std::u32string_view(current).substr(0, head)));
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

}  // namespace vestrel::render
