// Text helpers shared by the window's panels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vestrel::gui {

// At most n characters (Unicode scalar values): a longer text keeps its first
// n − 1 characters without trailing white space and gets "…" appended.
std::string truncate_chars(std::string_view text, size_t n);

}  // namespace vestrel::gui
