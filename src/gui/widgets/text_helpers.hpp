// Text helpers shared by the window's panels.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vestrel::gui {

// At most n characters (Unicode scalar values): a longer text keeps its first
// n − 1 characters without trailing white space and gets "…" appended.
std::string truncate_chars(std::string_view text, size_t n);

// The text as it fits into `room`, a width as `measure` gives it: the whole
// text when it fits; else its longest beginning (whole characters) that fits
// with "…" behind it, without trailing white space, and "…"; empty when not
// even "…" fits. `measure` must not give a beginning more width than a
// longer one.
std::string cut_to_width(std::string_view text, float room, const std::function<float(std::string_view)>& measure);

}  // namespace vestrel::gui
