#include "gui/widgets/text_helpers.hpp"

#include "core/unicode.hpp"

namespace vestrel::gui {

using namespace vestrel::unicode;

std::string truncate_chars(std::string_view text, size_t n) {
    if (count_code_points(text) <= n) return std::string(text);
    std::u32string kept;
    size_t pos = 0;
    while (kept.size() + 1 < n && pos < text.size()) {
        auto cp = next_code_point(text, pos);
        kept.push_back(cp ? *cp : U'\uFFFD');
    }
    while (!kept.empty() && is_white_space(kept.back())) kept.pop_back();
    std::string out;
    for (char32_t c : kept) append_utf8(out, c);
    out += "…";
    return out;
}

}  // namespace vestrel::gui
