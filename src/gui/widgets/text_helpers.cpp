/*
 * Shortens text to a character count or a measured width and marks the cut with "…", stepping
 * through the UTF-8 by code point so that no character is split.
 */
#include "gui/widgets/text_helpers.hpp"

#include "core/unicode.hpp"

#include <vector>

namespace vestrel::gui {

using namespace vestrel::unicode;

std::string truncate_chars(std::string_view text, size_t n) {
    if (count_code_points(text) <= n) return std::string(text);
    std::u32string kept;
    size_t pos = 0;
    // One place is left for the "…": with n = 5, "abcdefg" becomes "abcd…". For a longer text, n =
    // 0 and n = 1 both give "…" alone.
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

std::string cut_to_width(std::string_view text, float room, const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= room) return std::string(text);
    // For each number of characters kept, where they end without their
    // trailing white space.
    std::vector<size_t> visible_end{0};
    for (size_t pos = 0; pos < text.size();) {
        const auto cp = next_code_point(text, pos);
        // The text "a b" gives 0, 1, 1, 3, so keeping two characters ends before the space.
        visible_end.push_back(cp && is_white_space(*cp) ? visible_end.back() : pos);
    }
    auto cut = [&](size_t kept) { return std::string(text.substr(0, visible_end[kept])) + "…"; };
    if (measure(cut(0)) > room) return {};
    // The most characters that fit; the width grows with them.
    size_t fits = 0, over = visible_end.size();
    // `fits` is a count known to fit; `over` is one known not to, or one past the last.
    while (over - fits > 1) {
        const size_t mid = fits + (over - fits) / 2;
        if (measure(cut(mid)) <= room) {
            fits = mid;
        } else {
            over = mid;
        }
    }
    return cut(fits);
}

}  // namespace vestrel::gui
