// Hotkey texts such as "cmd+shift+m" turned into the AppleScript line that
// has "System Events" press them, with the key-name table and the quoting of
// AppleScript string literals.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::system {

// The text as an AppleScript string literal: backslashes doubled, straight
// double quotes escaped, the whole between straight double quotes.
std::string applescript_quote(std::string_view text);

// The macOS virtual key code of a key word such as "return" or "f5" (the
// word already lower-cased), or none.
std::optional<uint16_t> key_code_for(std::string_view word);

// The AppleScript line for a hotkey text; pure.
Result<std::string> hotkey_script(std::string_view text);

}  // namespace vestrel::system
