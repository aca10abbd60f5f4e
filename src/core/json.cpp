#include "core/json.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <exception>

namespace vestrel {

namespace {

// The message quotes the text it stopped at ("last read: …"), which can be
// the whole of a peer's unterminated string: only its start is kept.
std::string reader_message(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        const size_t close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return unicode::outside_text(text, unicode::kOutsideMessageChars);
}

}  // namespace

bool json_nests_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character never ends the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Result<nlohmann::json> read_json(std::string_view text) {
    if (json_nests_deeper_than(text, kJsonDepthLimit)) {
        return fail(fmt::format("mehr als {} Ebenen tief verschachtelt", kJsonDepthLimit));
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(reader_message(e));
    }
}

}  // namespace vestrel
