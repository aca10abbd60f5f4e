// Floating-point numbers read from text the same way on every platform: the
// "C" locale's form, whatever locale the process runs in. (The Mac's standard
// library has no std::from_chars for floating point before macOS 14.)
#pragma once

#include <optional>
#include <string_view>

namespace vestrel {

// The whole text as std::from_chars reads a double in its general form:
// digits with an optional point and exponent after an optional "-", or
// "inf", "infinity", "nan" (any case, with the sign), correctly rounded.
// None for anything else (leading white space, "+", the hexadecimal form, a
// text that goes on) and for values beyond double's range, too large or too
// small.
std::optional<double> parse_double(std::string_view text);

}  // namespace vestrel
