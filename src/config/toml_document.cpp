// Adapter from toml++ to our document tree. toml++ keeps tables sorted by key
// and counts columns in characters; we need table entries in the order of
// their first appearance and byte ranges, so entries are re-sorted by the
// position of their key and every line/column is turned into a byte offset.
#include "config/toml_document.hpp"

#include "core/unicode.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <string_view>

namespace vestrel::config::toml {

namespace {

// Deeper documents are refused before the reader recurses into them.
constexpr int kMaxDepth = 200;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

class Positions {
public:
    explicit Positions(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
        if (text.substr(0, kBom.size()) == kBom) bom_ = kBom.size();
    }

    // Byte offset of a 1-based line and character column.
    size_t offset(uint32_t line, uint32_t column) const {
        if (line == 0) return 0;
        if (line > line_starts_.size()) return text_.size();
        size_t pos = line_starts_[line - 1];
        if (line == 1) pos += bom_;
        for (uint32_t c = 1; c < column && pos < text_.size(); ++c) {
            if (text_[pos] == '\n') break;
            unicode::next_code_point(text_, pos);
        }
        return std::min(pos, text_.size());
    }

    ByteRange range(const ::toml::source_region& r) const {
        size_t b = offset(r.begin.line, r.begin.column);
        size_t e = offset(r.end.line, r.end.column);
        if (e < b) e = b;
        return {b, e};
    }

    // The end of the line holding pos (the line feed's offset, or the end).
    size_t line_end(size_t pos) const {
        size_t nl = text_.find('\n', pos);
        return nl == std::string_view::npos ? text_.size() : nl;
    }

    std::string_view slice(ByteRange r) const { return text_.substr(r.begin, r.end - r.begin); }

private:
    std::string_view text_;
    std::vector<size_t> line_starts_;
    size_t bom_ = 0;
};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date-time in its normalised text form: "T" between date and time, the
// fraction of a second without trailing zeros (at most nine digits), "Z" or
// "+hh:mm" as offset.
std::string datetime_text(std::string_view src) {
    std::string out;
    size_t i = 0;
    bool has_date = src.size() >= 10 && src[4] == '-' && src[7] == '-';
    if (has_date) {
        out.append(src.substr(0, 10));
        i = 10;
        if (i < src.size() && (src[i] == 'T' || src[i] == 't' || src[i] == ' ')) {
            ++i;
            out += 'T';
        } else {
            return out;
        }
    }
    // hh:mm:ss
    out.append(src.substr(i, 8));
    i += 8;
    if (i < src.size() && src[i] == '.') {
        ++i;
        std::string frac;
        while (i < src.size() && src[i] >= '0' && src[i] <= '9') {
            if (frac.size() < 9) frac += src[i];
            ++i;
        }
        frac.resize(9, '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (!frac.empty()) out += "." + frac;
    }
    if (i < src.size()) {
        char c = src[i];
        if (c == 'Z' || c == 'z') {
            out += 'Z';
        } else if ((c == '+' || c == '-') && i + 6 <= src.size()) {
            std::string_view hh = src.substr(i + 1, 2), mm = src.substr(i + 4, 2);
            int minutes = 0;
            if (all_digits(hh) && all_digits(mm)) {
                minutes = ((hh[0] - '0') * 10 + (hh[1] - '0')) * 60 + (mm[0] - '0') * 10 + (mm[1] - '0');
            }
            if (c == '-') minutes = -minutes;
            char sign = minutes < 0 ? '-' : '+';
            int m = minutes < 0 ? -minutes : minutes;
            out += fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
        }
    }
    return out;
}

// The longest chain of dotted key segments, outside strings and comments.
// toml++ recurses once per segment while parsing, so overlong chains are
// refused before it sees them. Returns the offset where such a chain starts.
std::optional<size_t> overlong_key_chain(std::string_view t) {
    size_t dots = 0;
    size_t run_start = 0;
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multi = t.substr(i, 3) == std::string(3, c);
            const size_t open = multi ? 3 : 1;
            i += open;
            while (i < t.size()) {
                if (c == '"' && t[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (multi ? t.substr(i, 3) == std::string(3, c) : t[i] == c) {
                    i += open;
                    break;
                }
                if (!multi && t[i] == '\n') break;
                ++i;
            }
            continue;
        }
        if (c == ',' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\n') {
            dots = 0;
            run_start = i + 1;
        } else if (c == '.') {
            if (++dots > static_cast<size_t>(kMaxDepth)) return run_start;
        }
        ++i;
    }
    return std::nullopt;
}

struct TooDeep {
    ByteRange at;
};

class Builder {
public:
    explicit Builder(const Positions& pos) : pos_(pos) {}

    // Converts one node; depth counts the tables and arrays above it.
    // key_range is the range of the key the node stands under; none for the root
    // and for array elements.
    Result<Node, TooDeep> convert(const ::toml::node& n, int depth, std::optional<ByteRange> key_range,
                                  bool element = false) {
        ByteRange r = pos_.range(n.source());
        if (depth > kMaxDepth) return TooDeep{key_range.value_or(r)};
        Node out;
        if (auto* t = n.as_table()) {
            out.kind = t->is_inline() ? Kind::InlineTable : Kind::Table;
            std::vector<std::pair<ByteRange, const ::toml::key*>> keys;
            for (auto&& [k, v] : *t) keys.emplace_back(pos_.range(k.source()), &k);
            std::stable_sort(keys.begin(), keys.end(),
                             [](auto& a, auto& b) { return a.first.begin < b.first.begin; });
            out.entries.reserve(keys.size());
            for (auto& [kr, k] : keys) {
                const ::toml::node* child = t->get(k->str());
                auto converted = convert(*child, depth + 1, kr);
                if (!converted) return std::move(converted).error();
                out.entries.push_back(Entry{std::string(k->str()), kr, std::move(*converted)});
            }
            out.range = table_range(*t, r, key_range, element);
        } else if (auto* a = n.as_array()) {
            bool header_array = a->is_array_of_tables() && key_range && r.begin < key_range->begin;
            out.kind = header_array ? Kind::ArrayOfTables : Kind::Array;
            out.elements.reserve(a->size());
            for (auto&& el : *a) {
                auto converted = convert(el, depth + 1, std::nullopt, true);
                if (!converted) return std::move(converted).error();
                out.elements.push_back(std::move(*converted));
            }
            if (header_array) r.end = pos_.line_end(r.end);
            out.range = r;
        } else if (auto* s = n.as_string()) {
            out.kind = Kind::String;
            out.text = s->get();
            out.range = r;
        } else if (auto* i = n.as_integer()) {
            out.kind = Kind::Integer;
            out.integer = i->get();
            out.range = r;
        } else if (auto* f = n.as_floating_point()) {
            out.kind = Kind::Float;
            out.floating = f->get();
            out.range = r;
        } else if (auto* b = n.as_boolean()) {
            out.kind = Kind::Boolean;
            out.boolean = b->get();
            out.range = r;
        } else {
            out.kind = Kind::DateTime;
            out.text = datetime_text(pos_.slice(r));
            out.range = r;
        }
        return out;
    }

private:
    // Inline tables cover their braces. A table under a header covers the
    // header up to the end of its line. Tables made by dotted keys, and parents
    // that only a deeper header created, have no range of their own.
    std::optional<ByteRange> table_range(const ::toml::table& t, ByteRange r,
                                         std::optional<ByteRange> key_range, bool element) {
        if (t.is_inline()) return r;
        if (element) return ByteRange{r.begin, pos_.line_end(r.end)};  // [[header]]
        if (!key_range) return std::nullopt;  // the root
        if (r.begin >= key_range->begin) return std::nullopt;  // dotted keys
        if (created_by_descendant(t, r.begin)) return std::nullopt;
        return ByteRange{r.begin, pos_.line_end(r.end)};
    }

    bool created_by_descendant(const ::toml::node& n, size_t begin) {
        if (auto* t = n.as_table()) {
            for (auto&& [k, v] : *t) {
                if (auto* child = v.as_table(); child && !child->is_inline()) {
                    if (pos_.range(child->source()).begin == begin) return true;
                    if (created_by_descendant(*child, begin)) return true;
                } else if (auto* arr = v.as_array()) {
                    for (auto&& el : *arr) {
                        auto* et = el.as_table();
                        if (et && !et->is_inline()) {
                            if (pos_.range(et->source()).begin == begin) return true;
                            if (created_by_descendant(*et, begin)) return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    const Positions& pos_;
};

}  // namespace

Result<Document, ReadError> parse(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    Positions pos(*shared);
    if (auto at = overlong_key_chain(*shared)) {
        return ReadError{"nesting too deep for the reader", ByteRange{*at, *at + 1}, {}, shared};
    }
    ::toml::parse_result parsed = ::toml::parse(std::string_view(*shared));
    if (!parsed) {
        const auto& err = parsed.error();
        size_t at = pos.offset(err.source().begin.line, err.source().begin.column);
        return ReadError{std::string(err.description()), ByteRange{at, at + 1}, {}, shared};
    }
    Builder builder(pos);
    auto root = builder.convert(parsed.table(), 0, std::nullopt);
    if (!root) {
        return ReadError{"nesting too deep for the reader", root.error().at, {}, shared};
    }
    root->range.reset();
    return Document{std::move(*root), shared};
}

}  // namespace vestrel::config::toml
