#include "config/read_error.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vestrel::config {

namespace {

// A line of more characters is shown as a window around the error's column.
constexpr size_t kLongLine = 400;
// Characters shown before the error's start and from it on in such a window.
constexpr size_t kWindowBefore = 100;
constexpr size_t kWindowAfter = 200;

// Whether the line has more than `n` characters (invalid bytes count one
// each); looks at no more than it needs.
bool longer_than(std::string_view line, size_t n) {
    size_t pos = 0;
    for (size_t count = 0; pos < line.size(); ++count) {
        if (count == n) return true;
        unicode::next_code_point(line, pos);
    }
    return false;
}

// The start of the character that ends at `pos`: continuation bytes are
// passed over when `by_characters`, else one byte back.
size_t step_back(std::string_view line, size_t pos, bool by_characters) {
    --pos;
    while (by_characters && pos > 0 && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

std::string ReadError::display() const {
    std::string out;
    if (range && text) {
        const std::string& t = *text;
        const size_t start = std::min(range->begin, t.size());
        size_t line_start = 0;
        if (start > 0) {
            size_t nl = t.rfind('\n', start - 1);
            if (nl != std::string::npos) line_start = nl + 1;
        }
        const size_t line_no = 1 + static_cast<size_t>(std::count(t.begin(), t.begin() + line_start, '\n'));
        std::string_view before(t.data() + line_start, start - line_start);
        const bool by_characters = unicode::valid_utf8(before);
        size_t column = by_characters ? unicode::count_code_points(before) : before.size();
        column += range->begin - start;  // past the end of the text
        size_t line_end = t.find('\n', line_start);
        if (line_end == std::string::npos) line_end = t.size();
        std::string_view line(t.data() + line_start, line_end - line_start);
        const size_t at = start - line_start;  // the error's start within the line

        // An overlong line is cut to a window around the column, each cut
        // marked with "…"; the carets stand under the window's text.
        std::string shown;
        size_t shown_column = column;
        size_t shown_end = line.size();
        if (longer_than(line, kLongLine)) {
            size_t begin = at;
            for (size_t i = 0; i < kWindowBefore && begin > 0; ++i) begin = step_back(line, begin, by_characters);
            size_t end = at;
            for (size_t i = 0; i < kWindowAfter && end < line.size(); ++i) unicode::next_code_point(line, end);
            const std::string_view lead = line.substr(begin, at - begin);
            shown_column = (begin > 0 ? 1 : 0) + (by_characters ? unicode::count_code_points(lead) : lead.size()) +
                           (range->begin - start);
            if (begin > 0) shown += "…";
            shown.append(line.substr(begin, end - begin));
            if (end < line.size()) shown += "…";
            shown_end = end;
        } else {
            shown.append(line);
        }
        size_t carets = range->end > range->begin ? range->end - range->begin : 0;
        carets = std::min(carets, shown_end > at ? shown_end - at : 0);
        carets = std::max<size_t>(carets, 1);

        const std::string number = std::to_string(line_no);
        const std::string gutter(number.size() + 1, ' ');
        out += fmt::format("TOML parse error at line {}, column {}\n", line_no, column + 1);
        out += gutter + "|\n";
        out += number + " | ";
        out += shown;
        out += '\n';
        out += gutter + "|" + std::string(shown_column + 1, ' ') + std::string(carets, '^') + "\n";
        out += message + "\n";
        return out;
    }
    out = message + "\n";
    if (!path.empty()) {
        std::string joined;
        for (size_t i = 0; i < path.size(); ++i) {
            if (i) joined += '.';
            joined += path[i];
        }
        out += "in `" + joined + "`\n";
    }
    return out;
}

std::string name_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest digits that read back as the same value (fmt's default form,
    // "0.001" or "1e+20"), then written out without an exponent.
    const std::string shortest = fmt::format("{}", d);
    std::string_view text = shortest;
    std::string out;
    if (!text.empty() && text[0] == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    int shift = 0;
    if (size_t e = text.find('e'); e != std::string_view::npos) {
        std::string_view exp_text = text.substr(e + 1);
        if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), shift);
        text = text.substr(0, e);
    }
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string digits(whole);
    if (point != std::string_view::npos) digits += text.substr(point + 1);
    // The digits without the zeros around them; `exp` puts the point after
    // the first one.
    int exp = static_cast<int>(whole.size()) + shift - 1;
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits = "0";
        exp = 0;
    } else {
        digits.erase(0, first);
        exp -= static_cast<int>(first);
        digits.erase(digits.find_last_not_of('0') + 1);
    }
    // value = d.ddd × 10^exp
    if (exp >= 0) {
        const size_t int_len = static_cast<size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0');
        } else {
            out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        auto cp = unicode::next_code_point(s, pos);
        if (!cp) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
            continue;
        }
        switch (*cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (unicode::is_grapheme_extend(*cp) || unicode::is_non_printable(*cp)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(*cp));
                } else {
                    out.append(s.substr(start, pos - start));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace vestrel::config
