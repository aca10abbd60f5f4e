// A parsed TOML document as the configuration reader sees it: every key and
// value with its byte range in the text, table entries in the order of their
// first appearance, date-times as one kind with their text.
#pragma once

#include "config/read_error.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::config::toml {

// The deepest nesting the reader accepts: a value's depth is the number of
// tables and arrays above it, the root table being at depth 0. Deeper
// documents are refused ("nesting too deep for the reader").
inline constexpr int kMaxNestingDepth = 200;

enum class Kind : uint8_t {
    Table,          // a section with its header, or a table formed by dotted keys
    InlineTable,
    Array,
    ArrayOfTables,  // [[header]] entries
    String,
    Integer,
    Float,
    Boolean,
    DateTime,
};

struct Entry;

struct Node {
    Kind kind = Kind::Table;
    // Absent for the root and for tables that have no text of their own
    // (implicit parents and dotted-key tables).
    std::optional<ByteRange> range;
    std::vector<Entry> entries;  // Table, InlineTable
    std::vector<Node> elements;  // Array, ArrayOfTables
    std::string text;            // String; DateTime in its normalised text form
    int64_t integer = 0;
    double floating = 0.0;
    bool boolean = false;

    bool is_table() const { return kind == Kind::Table || kind == Kind::InlineTable; }
    bool is_array() const { return kind == Kind::Array || kind == Kind::ArrayOfTables; }
};

struct Entry {
    std::string key;
    ByteRange key_range;
    Node value;
};

struct Document {
    Node root;
    std::shared_ptr<const std::string> text;
};

// Takes the elements of the arrays of tables at the root ("[[name]]") while
// a text is read, each as soon as the text can add nothing more to it: with
// the array's key, the element's index and the element, in the order of the
// text. It may take the element's entries (the document then keeps the
// element's kind and range alone), so a large document need not be held
// whole. A read that gives way to another (the direct reader declining a
// text) hands its elements over again from index 0.
using ElementSink = std::function<void(std::string_view key, size_t index, Node& element)>;

// Parses a TOML 1.0 text. A syntax error (a key defined twice among them)
// keeps the parser's wording and points at its position. Most texts are
// read directly (toml_direct.hpp); the rest, errors among them, by toml++.
Result<Document, ReadError> parse(std::string text);
// The same, handing the elements of the root's arrays of tables to `sink`.
Result<Document, ReadError> parse(std::string text, const ElementSink& sink);

// The same through toml++ alone, for every text.
Result<Document, ReadError> parse_general(std::string text);

}  // namespace vestrel::config::toml
