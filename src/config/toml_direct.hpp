// A direct reader for TOML texts as the program saves them and as people
// usually write them: one pass over the bytes, straight into the document
// tree, with the same entries, kinds, values and byte ranges the general
// reader gives. It declines anything it does not read itself: every error,
// date-times, hexadecimal, octal, binary and special numbers, carriage
// returns, nesting deeper than 64, very large tables and the rarer ways of
// extending a table. The general reader takes those texts, so what a text
// reads as never depends on which of the two read it.
#pragma once

#include "config/toml_document.hpp"

#include <optional>
#include <string_view>

namespace vestrel::config::toml {

// The root table of `text`, or nothing when the general reader has to read it.
// With a sink, the elements of the root's arrays of tables go to it as
// toml_document.hpp describes.
std::optional<Node> read_direct(std::string_view text, const ElementSink* sink = nullptr);

}  // namespace vestrel::config::toml
