// Reading JSON that comes from outside the program: messages of OBS and Home
// Assistant, answers of HTTP services and GitLab, the output of the Tailscale
// client, and the service data a user types.
//
// Does: one parse for all of them that refuses text nested deeper than
// kJsonDepthLimit before any value is built. Copying, comparing and printing
// a JSON value recurse once per level, so a value a thousand times deeper
// than any real answer would overflow the stack of whoever touches it; text
// like that is refused as unreadable, the way the reader refuses broken text.
// A pruned read takes in only the parts its caller names; the rest of the
// text is checked as JSON but builds nothing, so what a value costs once read
// (up to some 30 times its text for empty arrays and objects) is paid only
// for the parts kept.
// Does not: check sizes (each caller limits what it reads).
#pragma once

#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vestrel {

// Arrays and objects inside one another, at most.
inline constexpr size_t kJsonDepthLimit = 256;

// The JSON value of the text, or why it is unreadable: the reader's message
// (without its "[json.exception…]" prefix, cut to kOutsideMessageChars
// characters) or "mehr als 256 Ebenen tief verschachtelt".
Result<nlohmann::json> read_json(std::string_view text);

// One step from a JSON value into a part of it: the member's name, or none
// for an element of an array.
using JsonStep = std::optional<std::string>;

// What a pruned read keeps. A place is the steps from the text's value down
// to a part (empty for the value itself).
struct JsonPruning {
    // Whether the value of this kind at this place is taken in. A value that
    // is not taken is skipped whole: its parts are neither asked about nor
    // built.
    std::function<bool(std::span<const JsonStep> place, nlohmann::json::value_t kind)> take;
    // Whether an array or object that was taken in is kept once it is whole;
    // when unset, every one is.
    std::function<bool(std::span<const JsonStep> place, const nlohmann::json& whole)> keep;
};

// The parts of the text that the pruning takes in and keeps, as one value
// (null when the text's value itself is not taken), or why the text is
// unreadable: the same refusals and messages as read_json, for the whole
// text. A member named twice in one object keeps the last value taken.
Result<nlohmann::json> read_json(std::string_view text, const JsonPruning& pruning);

// Whether arrays and objects nest deeper than the limit anywhere in the text;
// brackets inside strings do not count.
bool json_nests_deeper_than(std::string_view text, size_t limit);

}  // namespace vestrel
