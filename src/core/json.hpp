// Reading JSON that comes from outside the program: messages of OBS and Home
// Assistant, answers of HTTP services and GitLab, the output of the Tailscale
// client, and the service data a user types.
//
// Does: one parse for all of them that refuses text nested deeper than
// kJsonDepthLimit before any value is built. Copying, comparing and printing
// a JSON value recurse once per level, so a value a thousand times deeper
// than any real answer would overflow the stack of whoever touches it; text
// like that is refused as unreadable, the way the reader refuses broken text.
// Does not: check sizes (each caller limits what it reads).
#pragma once

#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vestrel {

// Arrays and objects inside one another, at most.
inline constexpr size_t kJsonDepthLimit = 256;

// The JSON value of the text, or why it is unreadable: the reader's message
// (without its "[json.exception…]" prefix, cut to kOutsideMessageChars
// characters) or "mehr als 256 Ebenen tief verschachtelt".
Result<nlohmann::json> read_json(std::string_view text);

// Whether arrays and objects nest deeper than the limit anywhere in the text;
// brackets inside strings do not count.
bool json_nests_deeper_than(std::string_view text, size_t limit);

}  // namespace vestrel
