// The configuration reader's error: one message, the byte range of the
// offending key or value, the key path above it and the document's text, shown
// with line, column, gutter and carets.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::config {

struct ByteRange {
    size_t begin = 0;
    size_t end = 0;  // exclusive
    bool operator==(const ByteRange&) const = default;
};

struct ReadError {
    std::string message;
    std::optional<ByteRange> range;
    // Keys from the root down to the offending value, outermost first.
    std::vector<std::string> path;
    // The whole document, attached by the document readers.
    std::shared_ptr<const std::string> text;

    // The text shown to the user. With a position and the text: the
    // "TOML parse error at line L, column C" block ending in the message, every
    // line ended by a line feed; a line of more than 400 characters is shown
    // as the 100 characters before the error's start and the 200 from it on,
    // each cut marked with "…", the carets under that window. Otherwise the
    // message and a line feed, followed by "in `a.b`" and a line feed when the
    // key path is not empty.
    std::string display() const;

    bool operator==(const ReadError& o) const {
        return message == o.message && range == o.range && path == o.path;
    }
};

// A float as the messages describe it: the shortest digits that read back as
// the same value, written without exponent, ".0" added when there is no point;
// inf, -inf and NaN as such.
std::string float_text(double d);

// A text between double quotes as the messages show it: \" \\ \t \r \n \0
// escaped, other control, non-printable and combining characters as \u{hex}.
std::string quoted_text(std::string_view s);

// Name lists of the messages: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

}  // namespace vestrel::config
