// The direct reader. Every step that meets something outside its part of
// TOML returns false, and the whole read is declined. Ranges follow the
// general reader: a value covers its own bytes; a table under a header covers
// the header up to the end of its line; an array of tables runs from its
// first header to the end of its last header's line; tables made by dotted
// keys, and tables first named in a deeper header, have no range.
#include "config/toml_direct.hpp"

#include "core/number_text.hpp"
#include "core/unicode.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vestrel::config::toml {

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxKeySegments = 32;
// Keys are looked up one by one; larger tables go to the general reader.
constexpr size_t kMaxTableEntries = 512;

// What made a table, kept in its `integer` while reading (tables have no
// number of their own) and cleared at the end.
constexpr int64_t kDefined = 0;   // a header, or an inline table
constexpr int64_t kImplicit = 1;  // a parent that only a deeper header named
constexpr int64_t kDotted = 2;    // dotted keys

constexpr std::string_view kBom = "\xEF\xBB\xBF";

using ByteSet = std::array<bool, 256>;

// Bytes that stand for themselves in a one-line basic string: printable ASCII
// and tab, without the quote and the backslash.
constexpr ByteSet plain_basic() {
    ByteSet s{};
    for (int c = 0x20; c < 0x7F; ++c) s[c] = c != '"' && c != '\\';
    s['\t'] = true;
    return s;
}
// The same for literal strings, which end at the apostrophe.
constexpr ByteSet plain_literal() {
    ByteSet s{};
    for (int c = 0x20; c < 0x7F; ++c) s[c] = c != '\'';
    s['\t'] = true;
    return s;
}
// Printable ASCII and tab: what a comment may hold besides other characters.
constexpr ByteSet plain_comment() {
    ByteSet s{};
    for (int c = 0x20; c < 0x7F; ++c) s[c] = true;
    s['\t'] = true;
    return s;
}
constexpr ByteSet kPlainBasic = plain_basic();
constexpr ByteSet kPlainLiteral = plain_literal();
constexpr ByteSet kPlainComment = plain_comment();

bool is_bare_key_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at i (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_length(std::string_view t, size_t i) {
    size_t next = i;
    if (!unicode::next_code_point(t, next) || next - i < 2) return 0;
    return next - i;
}

Entry* find(Node& table, std::string_view key) {
    for (Entry& e : table.entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// Clears the marks kept in tables' `integer`.
void clear_marks(Node& n) {
    if (n.kind == Kind::Table) n.integer = 0;
    for (Entry& e : n.entries) {
        if (e.value.kind == Kind::Table || e.value.kind == Kind::InlineTable || e.value.is_array()) clear_marks(e.value);
    }
    for (Node& el : n.elements) {
        if (el.is_table() || el.is_array()) clear_marks(el);
    }
}

class Reader {
public:
    Reader(std::string_view text, const ElementSink* sink) : t_(text), n_(text.size()), sink_(sink) {}

    bool document(Node& root) {
        if (t_.substr(0, kBom.size()) == kBom) i_ = kBom.size();
        Node* table = &root;
        int depth = 0;
        for (;;) {
            skip_blanks();
            if (i_ >= n_) {
                hand_over_last(root);
                return true;
            }
            const char c = t_[i_];
            if (c == '\n') {
                ++i_;
            } else if (c == '#') {
                if (!comment()) return false;
            } else if (c == '[') {
                table = header(root, depth);
                if (!table || !rest_of_line()) return false;
            } else {
                if (!key_value(*table, depth) || !rest_of_line()) return false;
            }
        }
    }

private:
    struct Segment {
        std::string key;
        ByteRange range;
    };

    char cur() const { return i_ < n_ ? t_[i_] : '\0'; }

    // The last element of an array of tables at the root, which the text can
    // extend no more: a new element follows, or the text has ended.
    void hand_over(Entry& array) {
        if (!sink_) return;
        Node& element = array.value.elements.back();
        clear_marks(element);
        (*sink_)(array.key, array.value.elements.size() - 1, element);
    }

    void hand_over_last(Node& root) {
        for (Entry& e : root.entries) {
            if (e.value.kind == Kind::ArrayOfTables) hand_over(e);
        }
    }

    void skip_blanks() {
        while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }

    // Blanks, line feeds and comments, as between the elements of an array.
    bool skip_space() {
        for (;;) {
            skip_blanks();
            if (i_ >= n_) return true;
            if (t_[i_] == '\n') {
                ++i_;
            } else if (t_[i_] == '#') {
                if (!comment()) return false;
            } else {
                return true;
            }
        }
    }

    // From '#' through the line feed (or the end of the text).
    bool comment() {
        ++i_;
        while (i_ < n_) {
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (kPlainComment[c]) {
                ++i_;
            } else if (c == '\n') {
                ++i_;
                return true;
            } else if (c >= 0x80) {
                const size_t len = utf8_length(t_, i_);
                if (len == 0) return false;
                i_ += len;
            } else {
                return false;
            }
        }
        return true;
    }

    // After a header or a key and its value: blanks, then a comment, a line
    // feed or the end.
    bool rest_of_line() {
        skip_blanks();
        if (i_ >= n_) return true;
        if (t_[i_] == '\n') {
            ++i_;
            return true;
        }
        return t_[i_] == '#' && comment();
    }

    size_t line_end(size_t pos) const {
        const void* nl = pos < n_ ? std::memchr(t_.data() + pos, '\n', n_ - pos) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - t_.data()) : n_;
    }

    // A key of one or more segments into segments_.
    bool key() {
        segments_.clear();
        for (;;) {
            if (segments_.size() == kMaxKeySegments) return false;
            Segment& s = segments_.emplace_back();
            const size_t begin = i_;
            const char c = cur();
            if (c == '"' || c == '\'') {
                // Empty keys and multi-line strings as keys are the general
                // reader's.
                if (i_ + 1 < n_ && t_[i_ + 1] == c) return false;
                if (!single_line_string(s.key, c)) return false;
            } else {
                while (i_ < n_ && is_bare_key_byte(static_cast<unsigned char>(t_[i_]))) ++i_;
                if (i_ == begin) return false;
                s.key.assign(t_.data() + begin, i_ - begin);
            }
            s.range = ByteRange{begin, i_};
            skip_blanks();
            if (cur() != '.') return true;
            ++i_;
            skip_blanks();
        }
    }

    // "[a.b]" or "[[a.b]]"; the table that the following keys go into.
    Node* header(Node& root, int& depth) {
        const size_t begin = i_;
        ++i_;
        const bool array = cur() == '[';
        if (array) ++i_;
        skip_blanks();
        if (!key()) return nullptr;
        if (cur() != ']') return nullptr;
        ++i_;
        if (array) {
            if (cur() != ']') return nullptr;
            ++i_;
        }
        const ByteRange range{begin, line_end(i_)};

        Node* parent = &root;
        depth = 0;
        for (size_t k = 0; k + 1 < segments_.size(); ++k) {
            Segment& s = segments_[k];
            if (Entry* e = find(*parent, s.key)) {
                if (e->value.kind == Kind::Table) {
                    parent = &e->value;
                    depth += 1;
                } else if (e->value.kind == Kind::ArrayOfTables) {
                    parent = &e->value.elements.back();
                    depth += 2;
                } else {
                    return nullptr;
                }
            } else {
                Entry* made = add(*parent, s);
                if (!made) return nullptr;
                made->value.kind = Kind::Table;
                made->value.integer = kImplicit;
                parent = &made->value;
                depth += 1;
            }
        }
        if (depth + 2 > kMaxDepth) return nullptr;

        Segment& last = segments_.back();
        Entry* e = find(*parent, last.key);
        if (array) {
            if (!e) {
                e = add(*parent, last);
                if (!e) return nullptr;
                e->value.kind = Kind::ArrayOfTables;
                e->value.range = range;
            } else if (e->value.kind != Kind::ArrayOfTables) {
                return nullptr;
            } else if (parent == &root) {
                hand_over(*e);
            }
            e->value.range->end = range.end;
            Node& element = e->value.elements.emplace_back();
            element.kind = Kind::Table;
            element.range = range;
            depth += 2;
            return &element;
        }
        if (!e) {
            e = add(*parent, last);
            if (!e) return nullptr;
            e->value.kind = Kind::Table;
            e->value.range = range;
            depth += 1;
            return &e->value;
        }
        // A table so far only named by deeper headers is defined now. Its
        // key stands in the earlier header, so, as with dotted keys, the
        // table has no range of its own.
        Node& t = e->value;
        if (t.kind != Kind::Table || t.integer != kImplicit) return nullptr;
        for (const Entry& child : t.entries) {
            if (child.value.kind != Kind::Table && child.value.kind != Kind::ArrayOfTables) return nullptr;
        }
        t.integer = kDefined;
        depth += 1;
        return &t;
    }

    Entry* add(Node& table, Segment& s) {
        if (table.entries.size() >= kMaxTableEntries) return nullptr;
        Entry& e = table.entries.emplace_back();
        e.key = std::move(s.key);
        e.key_range = s.range;
        return &e;
    }

    // "key = value" into `table`, whose depth is given; dotted keys make
    // tables of their own on the way.
    bool key_value(Node& table, int depth) {
        if (!key()) return false;
        if (cur() != '=') return false;
        ++i_;
        skip_blanks();
        Node* t = &table;
        for (size_t k = 0; k + 1 < segments_.size(); ++k) {
            Segment& s = segments_[k];
            if (Entry* e = find(*t, s.key)) {
                if (e->value.kind != Kind::Table || e->value.integer != kDotted) return false;
                t = &e->value;
            } else {
                Entry* made = add(*t, s);
                if (!made) return false;
                made->value.kind = Kind::Table;
                made->value.integer = kDotted;
                t = &made->value;
            }
            ++depth;
        }
        Segment& last = segments_.back();
        if (find(*t, last.key)) return false;
        Entry* e = add(*t, last);
        return e && value(e->value, depth + 1);
    }

    bool value(Node& out, int depth) {
        if (depth > kMaxDepth || i_ >= n_) return false;
        const size_t begin = i_;
        const char c = t_[i_];
        bool ok = false;
        if (c == '"' || c == '\'') {
            out.kind = Kind::String;
            const bool multi = i_ + 2 < n_ && t_[i_ + 1] == c && t_[i_ + 2] == c;
            ok = multi ? multi_line_string(out.text, c) : single_line_string(out.text, c);
        } else if (c == '[') {
            ok = array(out, depth);
        } else if (c == '{') {
            ok = inline_table(out, depth);
        } else {
            ok = scalar(out);
        }
        out.range = ByteRange{begin, i_};
        return ok;
    }

    // true, false, integers and floats in decimal. The word must end where a
    // value may end.
    bool scalar(Node& out) {
        const size_t begin = i_;
        while (i_ < n_) {
            const char c = t_[i_];
            if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' ||
                c == '-' || c == '.') {
                ++i_;
            } else {
                break;
            }
        }
        if (i_ < n_) {
            const char c = t_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != ',' && c != ']' && c != '}' && c != '#') return false;
        }
        const std::string_view word = t_.substr(begin, i_ - begin);
        if (word == "true" || word == "false") {
            out.kind = Kind::Boolean;
            out.boolean = word == "true";
            return true;
        }
        return number(word, out);
    }

    // Digits with single underscores between them, from p; false when there
    // are none. `leading_zero` allows "0" to start a longer run.
    static bool digits(std::string_view w, size_t& p, bool leading_zero) {
        const size_t begin = p;
        if (p >= w.size() || !is_digit(w[p])) return false;
        if (!leading_zero && w[p] == '0' && p + 1 < w.size() && (is_digit(w[p + 1]) || w[p + 1] == '_')) {
            return false;
        }
        while (p < w.size()) {
            if (is_digit(w[p])) {
                ++p;
            } else if (w[p] == '_' && p + 1 < w.size() && is_digit(w[p + 1])) {
                p += 2;
            } else {
                break;
            }
        }
        return p > begin;
    }

    bool number(std::string_view w, Node& out) {
        size_t p = 0;
        const bool negative = !w.empty() && w[0] == '-';
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) ++p;
        if (!digits(w, p, false)) return false;
        bool is_float = false;
        if (p < w.size() && w[p] == '.') {
            ++p;
            if (!digits(w, p, true)) return false;
            is_float = true;
        }
        if (p < w.size() && (w[p] == 'e' || w[p] == 'E')) {
            ++p;
            if (p < w.size() && (w[p] == '+' || w[p] == '-')) ++p;
            if (!digits(w, p, true)) return false;
            is_float = true;
        }
        if (p != w.size()) return false;

        char buf[64];
        size_t len = 0;
        bool nonzero = false;
        for (char c : w) {
            if (c == '_' || c == '+') continue;
            if (len == sizeof buf) return false;
            buf[len++] = c;
        }
        if (is_float) {
            for (size_t k = 0; k < len && buf[k] != 'e' && buf[k] != 'E'; ++k) nonzero |= buf[k] >= '1' && buf[k] <= '9';
            const std::optional<double> parsed = parse_double(std::string_view(buf, len));
            if (!parsed || !std::isfinite(*parsed)) return false;
            const double d = *parsed;
            // Values at the edge of the range are left to the general reader.
            if (nonzero && std::fpclassify(d) != FP_NORMAL) return false;
            out.kind = Kind::Float;
            out.floating = d;
            return true;
        }
        // Integers up to 2^63 - 1 in size, either sign.
        uint64_t v = 0;
        for (size_t k = negative ? 1 : 0; k < len; ++k) {
            const auto digit = static_cast<uint64_t>(buf[k] - '0');
            if (v > (uint64_t{std::numeric_limits<int64_t>::max()} - digit) / 10) return false;
            v = v * 10 + digit;
        }
        out.kind = Kind::Integer;
        out.integer = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        return true;
    }

    // After a backslash in a basic string: one escape into out.
    bool escape(std::string& out) {
        if (i_ >= n_) return false;
        const char c = t_[i_++];
        switch (c) {
            case 'b': out += '\b'; return true;
            case 't': out += '\t'; return true;
            case 'n': out += '\n'; return true;
            case 'f': out += '\f'; return true;
            case 'r': out += '\r'; return true;
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case 'u':
            case 'U': {
                const size_t count = c == 'u' ? 4 : 8;
                if (n_ - i_ < count) return false;
                uint32_t cp = 0;
                for (size_t k = 0; k < count; ++k) {
                    const int h = hex_value(t_[i_ + k]);
                    if (h < 0) return false;
                    cp = cp * 16 + static_cast<uint32_t>(h);
                }
                if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
                i_ += count;
                unicode::append_utf8(out, cp);
                return true;
            }
            default: return false;
        }
    }

    // A character of more than one byte at i_, kept in the string.
    bool wide(std::string& out) {
        const size_t len = utf8_length(t_, i_);
        if (len == 0) return false;
        out.append(t_.data() + i_, len);
        i_ += len;
        return true;
    }

    // A one-line string: basic ("…", with escapes) or literal ('…').
    bool single_line_string(std::string& out, char quote) {
        const bool basic = quote == '"';
        const ByteSet& plain = basic ? kPlainBasic : kPlainLiteral;
        out.clear();
        ++i_;
        size_t run = i_;
        for (;;) {
            while (i_ < n_ && plain[static_cast<unsigned char>(t_[i_])]) ++i_;
            if (i_ >= n_) return false;
            out.append(t_.data() + run, i_ - run);
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == static_cast<unsigned char>(quote)) {
                ++i_;
                return true;
            }
            if (basic && c == '\\') {
                ++i_;
                if (!escape(out)) return false;
            } else if (c < 0x80 || !wide(out)) {
                return false;
            }
            run = i_;
        }
    }

    // At a run of delimiters q inside a multi-line string: three to five end
    // it (the ones beyond three belong to the text), fewer are text.
    // Returns 1 when the string ended, 0 to go on, -1 to decline.
    int delimiters(std::string& out, char q) {
        size_t count = 0;
        while (i_ + count < n_ && t_[i_ + count] == q) ++count;
        if (count > 5) return -1;
        i_ += count;
        if (count < 3) {
            out.append(count, q);
            return 0;
        }
        out.append(count - 3, q);
        return 1;
    }

    // A multi-line string: basic (""" … """, with escapes and line-ending
    // backslashes) or literal (''' … '''). A line feed right after the
    // opening delimiters is dropped.
    bool multi_line_string(std::string& out, char quote) {
        const bool basic = quote == '"';
        const ByteSet& plain = basic ? kPlainBasic : kPlainLiteral;
        out.clear();
        i_ += 3;
        if (cur() == '\n') ++i_;
        for (;;) {
            if (i_ >= n_) return false;
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (plain[c] || c == '\n') {
                out += static_cast<char>(c);
                ++i_;
            } else if (c == static_cast<unsigned char>(quote)) {
                const int end = delimiters(out, quote);
                if (end != 0) return end > 0;
            } else if (basic && c == '\\') {
                ++i_;
                const char next = cur();
                if (next == ' ' || next == '\t' || next == '\n') {
                    // A backslash ending the line: the line feed and the
                    // blanks and line feeds after it are dropped.
                    skip_blanks();
                    if (cur() != '\n') return false;
                    while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n')) ++i_;
                    if (static_cast<unsigned char>(cur()) >= 0x80) return false;
                } else if (!escape(out)) {
                    return false;
                }
            } else if (c < 0x80 || !wide(out)) {
                return false;
            }
        }
    }

    bool array(Node& out, int depth) {
        out.kind = Kind::Array;
        ++i_;
        for (;;) {
            if (!skip_space() || i_ >= n_) return false;
            if (t_[i_] == ']') break;
            if (!value(out.elements.emplace_back(), depth + 1)) return false;
            if (!skip_space() || i_ >= n_) return false;
            if (t_[i_] == ',') {
                ++i_;
            } else if (t_[i_] == ']') {
                break;
            } else {
                return false;
            }
        }
        ++i_;
        return true;
    }

    bool inline_table(Node& out, int depth) {
        out.kind = Kind::InlineTable;
        ++i_;
        skip_blanks();
        if (cur() == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            if (!key_value(out, depth)) return false;
            skip_blanks();
            if (cur() == '}') {
                ++i_;
                return true;
            }
            if (cur() != ',') return false;
            ++i_;
            skip_blanks();
        }
    }

    std::string_view t_;
    size_t n_;
    size_t i_ = 0;
    std::vector<Segment> segments_;
    const ElementSink* sink_;
};

}  // namespace

std::optional<Node> read_direct(std::string_view text, const ElementSink* sink) {
    std::optional<Node> root(std::in_place);
    Reader reader(text, sink);
    if (!reader.document(*root)) return std::nullopt;
    clear_marks(*root);
    return root;
}

}  // namespace vestrel::config::toml
