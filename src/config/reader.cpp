// The strict reader of the configuration records. Every record is described
// once as a list of fields (name, whether it may be left out, how its value is
// read); one walker reads a record from a table or from its array form, and
// the messages, positions and key paths follow from where an error passes.
#include "config/reader.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cassert>
#include <functional>
#include <limits>
#include <span>

namespace vestrel::config {

using toml::Entry;
using toml::Kind;
using toml::Node;

namespace {

// When a record or a command word meets a date-time, it is treated as a map whose single key is
// this name. The messages then read "unknown field" or "unknown variant" with this name, and not
// "invalid type".
constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

// ---------------------------------------------------------------- messages

ReadError error(std::string message) { return ReadError{std::move(message), std::nullopt, {}, nullptr}; }

// Fills in a position only when the error has none yet. Errors pass outwards from the value
// through its parents, each of which calls this with its own wider range, so the innermost known
// position wins. Overwriting here would make every error point at the outermost value.
ReadError at(ReadError e, std::optional<ByteRange> r) {
    if (!e.range) e.range = r;
    return e;
}

// The "found" half of the type and value messages. Both table kinds and a date-time come out as
// "map", both array kinds as "sequence". Scalars carry their value, so the number 300 reads
// "integer `300`".
std::string describe(const Node& n) {
    switch (n.kind) {
        case Kind::Integer: return fmt::format("integer `{}`", n.integer);
        case Kind::Float: return fmt::format("floating point `{}`", float_text(n.floating));
        case Kind::Boolean: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
        case Kind::String: return "string " + quoted_text(n.text);
        case Kind::Array:
        case Kind::ArrayOfTables: return "sequence";
        case Kind::Table:
        case Kind::InlineTable:
        case Kind::DateTime: return "map";
    }
    return "map";
}

// A second vocabulary for kinds, used by read_word alone. It differs from describe() in naming a
// date-time "datetime", and in saying "table" and "array" where describe() says "map" and
// "sequence", so the two cannot stand in for each other.
std::string_view kind_name(const Node& n) {
    switch (n.kind) {
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "boolean";
        case Kind::DateTime: return "datetime";
        case Kind::Array:
        case Kind::ArrayOfTables: return "array";
        case Kind::Table:
        case Kind::InlineTable: return "table";
    }
    return "table";
}

// These builders leave the position and the key path empty. The caller that knows the entry or
// element around the value adds them through at(), through_entry() or through_element().
ReadError invalid_type(const std::string& found, std::string_view expected) {
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}
ReadError invalid_type(const Node& n, std::string_view expected) { return invalid_type(describe(n), expected); }
ReadError invalid_value(const std::string& found, std::string_view expected) {
    return error(fmt::format("invalid value: {}, expected {}", found, expected));
}
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
    return error(fmt::format("unknown field `{}`, expected {}", key, name_list(names)));
}
ReadError missing_field(std::string_view name) { return error(fmt::format("missing field `{}`", name)); }
ReadError invalid_length(size_t n, std::string_view expected) {
    return error(fmt::format("invalid length {}, expected {}", n, expected));
}
ReadError unknown_variant(std::string_view word, std::span<const std::string_view> names) {
    return error(fmt::format("unknown variant `{}`, expected {}", word, name_list(names)));
}
// The singular form belongs to 1 alone; 0 takes the plural, so a kind without keys gives "0
// elements in sequence".
std::string in_sequence(size_t n) {
    return n == 1 ? "1 element in sequence" : fmt::format("{} elements in sequence", n);
}

// An error leaving the value under a table key: the key goes in front of the
// path, and a position is taken from the value, else from the key.
ReadError through_entry(ReadError e, const Entry& en) {
    // The outermost key is handled last and so ends up first. A wrong port in a server of
    // `mqtt.servers` starts with the path `port`, then gets `servers` and at last `mqtt` in front,
    // which gives `mqtt.servers.port`.
    e.path.insert(e.path.begin(), en.key);
    return at(std::move(e), en.value.range ? en.value.range : en.key_range);
}
// An array element has no key, so the path stays as it is and carries no index. Which element
// failed can be told from the position alone.
ReadError through_element(ReadError e, const Node& el) { return at(std::move(e), el.range); }

// ---------------------------------------------------------------- plain values

template <class Int>
ReadResult<Int> read_int(const Node& n, std::string_view expected) {
    // Nothing is converted: a float such as 5.0 is refused as the wrong type even where its value
    // would fit.
    if (n.kind != Kind::Integer) return invalid_type(n, expected);
    // The lower bound is compared as signed, which refuses negative numbers for unsigned types,
    // their minimum being 0. The upper bound is compared as uint64_t, and only for positive
    // numbers, because a negative one cast to unsigned would become huge. For u8, -1 fails the
    // first test, 300 fails the second since 300 > 255, and 255 passes both.
    if (n.integer < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        (n.integer > 0 && static_cast<uint64_t>(n.integer) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))) {
        return invalid_value(describe(n), expected);
    }
    return static_cast<Int>(n.integer);
}
ReadResult<uint8_t> read_u8(const Node& n) { return read_int<uint8_t>(n, "u8"); }
ReadResult<uint16_t> read_u16(const Node& n) { return read_int<uint16_t>(n, "u16"); }
ReadResult<uint32_t> read_u32(const Node& n) { return read_int<uint32_t>(n, "u32"); }
ReadResult<int32_t> read_i32(const Node& n) { return read_int<int32_t>(n, "i32"); }

ReadResult<bool> read_bool(const Node& n) {
    if (n.kind != Kind::Boolean) return invalid_type(n, "a boolean");
    return n.boolean;
}

ReadResult<std::string> read_string(const Node& n) {
    if (n.kind != Kind::String) return invalid_type(n, "a string");
    return n.text;
}

// Differs from read_string in the wording of the error as well as in the result. The path is taken
// as written; nothing here resolves it or checks that it exists.
ReadResult<std::filesystem::path> read_path(const Node& n) {
    if (n.kind != Kind::String) return invalid_type(n, "path string");
    return std::filesystem::path(n.text);
}

// Reads the elements in order and stops at the first that fails, so one error is reported and the
// elements read before it are dropped. An empty array gives an empty list. The element's range
// serves only when read_element's error has no position of its own.
template <class T, class F>
ReadResult<std::vector<T>> read_list(const Node& n, F&& read_element) {
    if (!n.is_array()) return invalid_type(n, "a sequence");
    std::vector<T> out;
    out.reserve(n.elements.size());
    for (const Node& el : n.elements) {
        auto r = read_element(el);
        if (!r) return through_element(std::move(r).error(), el);
        out.push_back(std::move(*r));
    }
    return out;
}

ReadResult<std::vector<std::string>> read_string_list(const Node& n) {
    return read_list<std::string>(n, read_string);
}

// A map by name: every key of the table is a name, its value one record.
template <class T, class F>
ReadResult<std::map<std::string, T>> read_map(const Node& n, F&& read_record, std::string_view record_text) {
    // A date-time gets its own message here: it is described as a string and measured against the
    // record text, not against "a map". The names are the user's own, so there is no unknown-field
    // check that could name a date-time key.
    if (n.kind == Kind::DateTime) return invalid_type("string " + quoted_text(n.text), record_text);
    if (!n.is_table()) return invalid_type(n, "a map");
    std::map<std::string, T> out;
    for (const Entry& en : n.entries) {
        // The record reader knows nothing of the name it is stored under. through_entry puts that
        // name into the path, so an error in the key named "3" under `keys` shows `keys.3`
        // followed by the field.
        auto r = read_record(en.value);
        if (!r) return through_entry(std::move(r).error(), en);
        out.emplace(en.key, std::move(*r));
    }
    return out;
}

// An enumeration word of a record: a text, or a table whose one key is the
// word and whose value is empty.
template <class E, size_t N>
ReadResult<E> read_word(const Node& n, const std::array<std::string_view, N>& words) {
    // The position of a word in the list is cast straight to the enumerator. The enumerators must
    // therefore count up from 0 in the same order as the words; reordering one without the other
    // would silently read a different value.
    auto lookup = [&](std::string_view w) -> std::optional<E> {
        for (size_t i = 0; i < N; ++i) {
            if (words[i] == w) return static_cast<E>(i);
        }
        return std::nullopt;
    };
    if (n.kind == Kind::String) {
        // A wrong text carries no position from here. The enclosing entry supplies it, and with a
        // plain text value that is the same place.
        if (auto v = lookup(n.text)) return *v;
        return unknown_variant(n.text, words);
    }
    if (n.is_table()) {
        if (n.entries.empty()) return error("wanted exactly 1 element, found 0 elements");
        if (n.entries.size() > 1) return error("wanted exactly 1 element, more than 1 element");
        const Entry& en = n.entries.front();
        auto v = lookup(en.key);
        // In the table form the word is a key, so the error points at that key. Without this the
        // caller would mark the whole table around it.
        if (!v) return at(unknown_variant(en.key, words), en.key_range);
        const Node& inner = en.value;
        // The value beside the word may be an empty table or an empty array. Anything with content
        // is refused, as is any other kind, for example "expected table, found integer" for `{
        // word = 1 }`.
        if (inner.is_table()) {
            if (!inner.entries.empty()) return at(error("expected empty table"), inner.range);
        } else if (inner.is_array()) {
            if (!inner.elements.empty()) return at(error("expected empty array"), inner.range);
        } else {
            return at(error(fmt::format("expected table, found {}", kind_name(inner))), inner.range);
        }
        return *v;
    }
    return error("wanted string or table");
}

// ---------------------------------------------------------------- records

enum class Presence {
    Required,  // "missing field" in a table, "invalid length" in an array
    Default,   // may be left out in both forms
    Listed,    // none when left out of a table, but required in the array form
};

// One field of a record, with its value's type hidden behind `read`, so fields of different types
// can stand in one vector. `read` stores the value into the record and returns nothing on success;
// on failure it returns the error and leaves the member untouched.
template <class T>
struct Field {
    std::string_view name;
    Presence presence;
    std::function<std::optional<ReadError>(const Node&, T&)> read;
};

// The order of `fields` is part of the accepted format, because the array form assigns values by
// position. Inserting a field in the middle shifts what existing arrays mean. `length_text` is
// written by hand for the records, so its count has to be changed together with the list;
// kind_shape works it out instead.
template <class T>
struct RecordShape {
    std::string_view text;         // "struct Saver": wanted where another kind stands
    std::string length_text;       // "struct Page with 5 elements"
    std::vector<Field<T>> fields;  // in field order
    bool refuse_surplus = false;   // inside actions: surplus array elements are refused
    // The views point at the characters the field names refer to, here string literals, so they
    // stay valid after the vector that holds them is gone.
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        for (auto& f : fields) out.push_back(f.name);
        return out;
    }
};

// Binds a member to the reader of its value. The reader's result need not have the member's exact
// type, only be assignable to it. Pointer and reader are captured by value, so the field can live
// in a static shape and be applied to any record of that type.
template <class T, class M, class F>
Field<T> field(std::string_view name, Presence p, M T::*member, F reader) {
    return Field<T>{name, p, [member, reader](const Node& n, T& rec) -> std::optional<ReadError> {
                        auto r = reader(n);
                        if (!r) return std::move(r).error();
                        // Assigned only after a successful read. A field that is never met keeps
                        // what the starting record holds, which is how the defaults come about.
                        rec.*member = std::move(*r);
                        return std::nullopt;
                    }};
}

// The entries a record is read from: a table's, but for the one that named
// an action's kind.
struct Entries {
    std::span<const Entry> all;
    const Entry* skipped = nullptr;
};

// Walks the entries in document order and looks up the field for each, so unknown keys and bad
// values are reported in the order they are written. Missing fields are looked for only
// afterwards, in the order of the shape. `rec` comes in with the defaults and is returned filled.
template <class T>
ReadResult<T> read_record_table(Entries entries, const RecordShape<T>& shape, T rec) {
    // Field i owns bit i of `met`. With more than 64 fields the shift would be undefined, and the
    // assert is gone in builds with NDEBUG, so a larger shape needs another kind of set.
    assert(shape.fields.size() <= 64);  // which fields were met is one mask
    uint64_t met = 0;
    for (const Entry& en : entries.all) {
        if (&en == entries.skipped) continue;
        size_t i = 0;
        while (i < shape.fields.size() && shape.fields[i].name != en.key) ++i;
        if (i == shape.fields.size()) {
            // The names go into a local first because unknown_field takes a span, which needs a
            // vector that lives through the call.
            auto names = shape.names();
            return at(unknown_field(en.key, names), en.key_range);
        }
        const uint64_t bit = uint64_t{1} << i;
        if (met & bit) return error(fmt::format("duplicate field `{}`", en.key));  // TOML refuses this first
        if (auto e = shape.fields[i].read(en.value, rec)) return through_entry(std::move(*e), en);
        // Set only after the read succeeded; a failed read has already left the function.
        met |= bit;
    }
    // A pair holding just `value` ends with met = 0b10. Bit 0 is clear and `name` is Required, so
    // the result is "missing field `name`". Listed and Default fields pass here alike. The error
    // has no position of its own; the enclosing entry or element adds one, and for a page
    // document's root, which has neither, it stays without.
    for (size_t i = 0; i < shape.fields.size(); ++i) {
        if (!(met & (uint64_t{1} << i)) && shape.fields[i].presence == Presence::Required) {
            return missing_field(shape.fields[i].name);
        }
    }
    return rec;
}

// Gives element i to field i. All present elements up to the number of fields are read before a
// shortage is noticed, so a bad value near the front is reported ahead of a wrong length.
template <class T>
ReadResult<T> read_record_array(std::span<const Node> elements, const RecordShape<T>& shape, T rec) {
    for (size_t i = 0; i < shape.fields.size(); ++i) {
        if (i >= elements.size()) {
            // Default fields are skipped, while Required and Listed ones both end the read. The
            // number reported is the index of the field that is lacking, not the array's length: a
            // server given as two texts passes over `port` and `tls`, stops at `username` with i =
            // 4 and reports "invalid length 4, expected struct MqttServer with 6 elements".
            if (shape.fields[i].presence == Presence::Default) continue;
            return invalid_length(i, shape.length_text);
        }
        if (auto e = shape.fields[i].read(elements[i], rec)) return through_element(std::move(*e), elements[i]);
    }
    // Without refuse_surplus, elements beyond the last field are ignored. With it, three elements
    // for a kind of one field give "invalid length 3, expected 1 element in sequence".
    if (shape.refuse_surplus && elements.size() > shape.fields.size()) {
        return invalid_length(elements.size(), in_sequence(shape.fields.size()));
    }
    return rec;
}

// Picks the walker by the kind of the value. `init` is the record the fields are written over, so
// a caller can hand in defaults other than those of T{}.
template <class T>
ReadResult<T> read_record(const Node& n, const RecordShape<T>& shape, T init = T{}) {
    if (n.is_table()) return read_record_table(Entries{n.entries}, shape, std::move(init));
    if (n.is_array()) return read_record_array(std::span<const Node>(n.elements), shape, std::move(init));
    // A date-time counts as a map with the one key kDatetimeKey, which no shape has as a field, so
    // it fails as an unknown field and lists the names the record would take.
    if (n.kind == Kind::DateTime) {
        auto names = shape.names();
        return unknown_field(kDatetimeKey, names);
    }
    return invalid_type(n, shape.text);
}

// ---------------------------------------------------------------- colours and words

ReadResult<Show> read_show(const Node& n) { return read_word<Show>(n, kShowWords); }
ReadResult<SaverMode> read_saver_mode(const Node& n) { return read_word<SaverMode>(n, kSaverModeWords); }
ReadResult<Appearance> read_appearance(const Node& n) { return read_word<Appearance>(n, kAppearanceWords); }

}  // namespace

// The text is checked by rgb_from_hex alone. On failure it goes into the message as written,
// without the escaping that quoted_text gives to texts in the other messages.
ReadResult<Rgb> read_color(const Node& n) {
    if (n.kind != Kind::String) return invalid_type(n, "a string");
    if (auto c = rgb_from_hex(n.text)) return *c;
    return error(fmt::format("\"{}\" ist keine Farbe – erwartet wird die Form \"#rrggbb\"", n.text));
}

// ---------------------------------------------------------------- actions

namespace detail {

// What is left of an action once its kind word is taken out: the other
// entries of its table, or the elements after the word.
struct ActionRest {
    bool array = false;
    Entries entries;
    std::span<const Node> elements;
};

}  // namespace detail

namespace {

using detail::ActionRest;

// Goes to the walkers directly, not through read_record, because the kind word has already been
// split off and there is no longer a single node to hand over.
template <class K>
ReadResult<K> read_kind(const ActionRest& rest, const RecordShape<K>& shape) {
    if (rest.array) return read_record_array(rest.elements, shape, K{});
    return read_record_table(rest.entries, shape, K{});
}

// Builds the shape shared by the action kinds that have keys. The length text is put together from
// the kind's name and the number of fields, so it follows the list by itself. kActionKindNames is
// indexed by the enumerator and must keep its order. Surplus array elements are refused for all of
// these kinds.
template <class K>
RecordShape<K> kind_shape(ActionKind kind, std::vector<Field<K>> fields) {
    const size_t n = fields.size();
    return RecordShape<K>{"", fmt::format("struct variant Action::{} with {} element{}",
                                         kActionKindNames[static_cast<size_t>(kind)], n, n == 1 ? "" : "s"),
                         std::move(fields), true};
}

// A command word inside an action: a text, or a table with one key whose
// value is an empty table.
template <class E, size_t N>
ReadResult<E> read_command(const Node& n, const std::array<std::string_view, N>& words) {
    auto lookup = [&](std::string_view w) -> ReadResult<E> {
        for (size_t i = 0; i < N; ++i) {
            if (words[i] == w) return static_cast<E>(i);
        }
        return unknown_variant(w, words);
    };
    if (n.kind == Kind::String) return lookup(n.text);
    if (n.kind == Kind::DateTime) return lookup(kDatetimeKey);
    if (n.is_table()) {
        // None and several keys share one message here, where read_word tells them apart.
        if (n.entries.size() != 1) return invalid_value("map", "map with a single key");
        // The word is checked before its value, so `{ nonsense = 1 }` is reported as an unknown
        // variant and not as a wrong type.
        auto v = lookup(n.entries.front().key);
        if (!v) return v;
        const Node& inner = n.entries.front().value;
        if (!(inner.is_table() && inner.entries.empty())) return invalid_type(inner, "unit");
        return v;
    }
    return invalid_type(n, "string or map");
}

}  // namespace

namespace detail {

ReadResult<MediaCommand> read_media_command(const Node& n) { return read_command<MediaCommand>(n, kMediaCommandWords); }
ReadResult<GitlabCommand> read_gitlab_command(const Node& n) { return read_command<GitlabCommand>(n, kGitlabCommandWords); }
ReadResult<ObsCommand> read_obs_command(const Node& n) { return read_command<ObsCommand>(n, kObsCommandWords); }

// A pair may be a table with `name` and `value` or an array of two texts, so `["Accept",
// "text/plain"]` is the same as the table form. It occurs within actions, hence the refusal of a
// third element.
ReadResult<Pair> read_pair(const Node& n) {
    static const RecordShape<Pair> shape{"struct Pair",
                                       "struct Pair with 2 elements",
                                       {field("name", Presence::Required, &Pair::name, read_string),
                                        field("value", Presence::Required, &Pair::value, read_string)},
                                       true};
    return read_record(n, shape);
}

ReadResult<std::vector<Pair>> read_pairs(const Node& n) { return read_list<Pair>(n, read_pair); }

}  // namespace detail

namespace {

using P = Presence;

// One kind with a single key of its own.
template <class K, class M, class F>
ReadResult<Action> read_single(const ActionRest& rest, ActionKind kind, std::string_view key, M K::*member, F reader) {
    static const RecordShape<K> shape = kind_shape<K>(kind, {field(key, P::Required, member, reader)});
    auto r = read_kind(rest, shape);
    if (!r) return std::move(r).error();
    return Action(std::move(*r));
}

// Turns the record of one kind into the general Action and passes an error through. The
// multi-field kinds need it because read_kind returns the kind's own type.
template <class K>
ReadResult<Action> wrap(ReadResult<K> r) {
    if (!r) return std::move(r).error();
    return Action(std::move(*r));
}

}  // namespace

namespace detail {

ReadResult<Action> read_volume_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Volume, "delta", &action::Volume::delta, read_i32);
}
ReadResult<Action> read_set_output_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::SetOutput, "name", &action::SetOutput::name, read_string);
}
ReadResult<Action> read_set_input_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::SetInput, "name", &action::SetInput::name, read_string);
}
ReadResult<Action> read_shell_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Shell, "cmd", &action::Shell::cmd, read_string);
}
ReadResult<Action> read_open_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Open, "target", &action::Open::target, read_string);
}
ReadResult<Action> read_app_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::App, "name", &action::App::name, read_string);
}
ReadResult<Action> read_brightness_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Brightness, "delta", &action::Brightness::delta, read_i32);
}
ReadResult<Action> read_page_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Page, "to", &action::Page::to, read_string);
}
ReadResult<Action> read_hotkey_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Hotkey, "keys", &action::Hotkey::keys, read_string);
}
ReadResult<Action> read_media_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Media, "command", &action::Media::command, read_media_command);
}
ReadResult<Action> read_delay_action(const ActionRest& rest) {
    return read_single(rest, ActionKind::Delay, "ms", &action::Delay::ms, read_u32);
}
ReadResult<Action> read_sequence_action(const ActionRest& rest) {
    // Steps are full actions, so this recurses through read_action and a sequence may contain
    // sequences. A failing step first gets its own range from read_list, but the read_action
    // around the sequence clears it, so the error points at the outermost action.
    auto steps = [](const Node& n) { return read_list<Action>(n, read_action); };
    return read_single(rest, ActionKind::Sequence, "steps", &action::Sequence::steps, steps);
}

ReadResult<Action> read_http_action(const ActionRest& rest) {
    using K = action::Http;
    // Optional fields in actions are Default and not Listed, so an array may stop early. `method`
    // stands before the required `url`, though, so an array has to give it: with nothing after the
    // kind word, `method` is skipped, `url` is lacking and the length is reported as 1.
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::Http, {
        field("method", P::Default, &K::method, read_string),
        field("url", P::Required, &K::url, read_string),
        field("query", P::Default, &K::query, read_pairs),
        field("headers", P::Default, &K::headers, read_pairs),
        field("body", P::Default, &K::body, read_string),
    });
    return wrap(read_kind(rest, shape));
}

ReadResult<Action> read_mqtt_action(const ActionRest& rest) {
    using K = action::Mqtt;
    // In array form the values follow the kind word in this order. An array may end after `topic`,
    // but `qos` can be given only together with `message` and `retain` before it.
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::Mqtt, {
        field("server", P::Required, &K::server, read_string),
        field("topic", P::Required, &K::topic, read_string),
        field("message", P::Default, &K::message, read_string),
        field("retain", P::Default, &K::retain, read_bool),
        field("qos", P::Default, &K::qos, read_u8),
    });
    return wrap(read_kind(rest, shape));
}

ReadResult<Action> read_ha_action(const ActionRest& rest) {
    using K = action::Ha;
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::Ha, {
        field("service", P::Required, &K::service, read_string),
        field("entity", P::Required, &K::entity, read_string),
        field("data", P::Default, &K::data, read_string),
    });
    return wrap(read_kind(rest, shape));
}

ReadResult<Action> read_ha_adjust_action(const ActionRest& rest) {
    using K = action::HaAdjust;
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::HaAdjust, {
        field("entity", P::Required, &K::entity, read_string),
        field("step", P::Required, &K::step, read_i32),
    });
    return wrap(read_kind(rest, shape));
}

ReadResult<Action> read_gitlab_action(const ActionRest& rest) {
    using K = action::Gitlab;
    // `project` alone is enough in both forms; `branch` and `command` then keep the values of a
    // default-made record.
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::Gitlab, {
        field("project", P::Required, &K::project, read_string),
        field("branch", P::Default, &K::branch, read_string),
        field("command", P::Default, &K::command, read_gitlab_command),
    });
    return wrap(read_kind(rest, shape));
}

ReadResult<Action> read_obs_action(const ActionRest& rest) {
    using K = action::Obs;
    static const RecordShape<K> shape = kind_shape<K>(ActionKind::Obs, {
        field("command", P::Required, &K::command, read_obs_command),
        field("name", P::Default, &K::name, read_string),
    });
    return wrap(read_kind(rest, shape));
}

}  // namespace detail

namespace {

using namespace detail;

// The kind word of an action, from the value of `type` or the first element.
ReadResult<ActionKind> read_kind_word(const Node& n) {
    // This reader sets the position itself, unlike most value readers. read_action returns its
    // error without clearing it, so a misspelt kind is marked at the word and not at the whole
    // action.
    if (n.kind != Kind::String) return at(invalid_type(n, "variant identifier"), n.range);
    for (size_t i = 0; i < kActionTypeWords.size(); ++i) {
        // The index in kActionTypeWords becomes the ActionKind, so the list and the enumeration
        // must keep the same order.
        if (kActionTypeWords[i] == n.text) return static_cast<ActionKind>(i);
    }
    return at(unknown_variant(n.text, kActionTypeWords), n.range);
}

// Sends the rest of the action to the reader of its kind. A new kind needs a case here as well as
// its word and name in the two lists indexed by ActionKind.
ReadResult<Action> read_kind_fields(ActionKind kind, const ActionRest& rest) {
    auto keyless = [&](Action a) -> ReadResult<Action> {
        // Only the array form is checked for leftovers. In table form, further keys beside `type`
        // are not looked at for these kinds, whereas kinds with fields refuse unknown ones.
        if (rest.array && !rest.elements.empty()) return invalid_length(rest.elements.size(), in_sequence(0));
        return a;
    };
    switch (kind) {
        case ActionKind::Volume: return read_volume_action(rest);
        case ActionKind::Mute: return keyless(action::Mute{});
        case ActionKind::CycleOutput: return keyless(action::CycleOutput{});
        case ActionKind::SetOutput: return read_set_output_action(rest);
        case ActionKind::CycleInput: return keyless(action::CycleInput{});
        case ActionKind::SetInput: return read_set_input_action(rest);
        case ActionKind::Shell: return read_shell_action(rest);
        case ActionKind::Open: return read_open_action(rest);
        case ActionKind::App: return read_app_action(rest);
        case ActionKind::Brightness: return read_brightness_action(rest);
        case ActionKind::MicMute: return keyless(action::MicMute{});
        case ActionKind::Http: return read_http_action(rest);
        case ActionKind::Mqtt: return read_mqtt_action(rest);
        case ActionKind::Page: return read_page_action(rest);
        case ActionKind::Hotkey: return read_hotkey_action(rest);
        case ActionKind::Media: return read_media_action(rest);
        case ActionKind::Vpn: return keyless(action::Vpn{});
        case ActionKind::Ha: return read_ha_action(rest);
        case ActionKind::HaAdjust: return read_ha_adjust_action(rest);
        case ActionKind::Gitlab: return read_gitlab_action(rest);
        case ActionKind::Obs: return read_obs_action(rest);
        case ActionKind::Delay: return read_delay_action(rest);
        case ActionKind::Sequence: return read_sequence_action(rest);
    }
    // Reached only by a value that is no enumerator; the cases above all return.
    return missing_field("type");
}

}  // namespace

// Reads an action in two steps: first the kind word, wherever it stands in the table or as the
// first array element, then the kind's fields from what is left. An empty array, a date-time and a
// table without `type` all end in "missing field `type`", because `kind` stays unset.
ReadResult<Action> read_action(const Node& n) {
    ActionRest rest;
    std::optional<ActionKind> kind;
    if (n.is_table()) {
        rest.entries.all = n.entries;
        for (const Entry& en : n.entries) {
            if (en.key == "type") {
                auto k = read_kind_word(en.value);
                if (!k) {
                    ReadError e = std::move(k).error();
                    // The path gets `type` by hand because through_entry is not used here. The
                    // range is already set to the word by read_kind_word.
                    e.path.insert(e.path.begin(), en.key);
                    return e;
                }
                kind = *k;
                // Remembered by address so that the table walker passes over this entry; otherwise
                // each kind with fields would refuse `type` as an unknown field.
                rest.entries.skipped = &en;
            }
        }
    } else if (n.is_array()) {
        rest.array = true;
        if (!n.elements.empty()) {
            auto k = read_kind_word(n.elements.front());
            if (!k) return std::move(k).error();
            kind = *k;
            rest.elements = std::span<const Node>(n.elements).subspan(1);
        }
    } else if (n.kind != Kind::DateTime) {
        return invalid_type(n, "internally tagged enum Action");
    }
    if (!kind) return missing_field("type");
    // The kind's fields are read from a copy that has no positions: every
    // error found there points at the action as a whole.
    auto r = read_kind_fields(*kind, rest);
    if (!r) {
        ReadError e = std::move(r).error();
        // With range and path cleared, the callers fill in those of the action itself. A wrong
        // `delta` in the action of key "1" has the path `delta` at this point; it is dropped, and
        // the user sees `keys.1.action` with the whole action marked.
        e.range.reset();
        e.path.clear();
        return e;
    }
    return r;
}

// ---------------------------------------------------------------- controls and pages

namespace {

ReadResult<KeyConfig> deserialize_key_config(const Node& n) {
    using K = KeyConfig;
    // All fields are Listed: a table may leave out any of them, even all, while an array must give
    // all 13. Twelve good elements fail with "invalid length 12". `long` and `double` are C++
    // keywords, which is why those members end in an underscore.
    static const RecordShape<K> shape{"struct KeyConfig", "struct KeyConfig with 13 elements", {
        field("label", P::Listed, &K::label, read_string),
        field("symbol", P::Listed, &K::symbol, read_string),
        field("icon", P::Listed, &K::icon, read_path),
        field("bg", P::Listed, &K::bg, read_color),
        field("fg", P::Listed, &K::fg, read_color),
        field("show", P::Listed, &K::show, read_show),
        field("entity", P::Listed, &K::entity, read_string),
        field("project", P::Listed, &K::project, read_string),
        field("branch", P::Listed, &K::branch, read_string),
        field("url", P::Listed, &K::url, read_string),
        field("action", P::Listed, &K::action, read_action),
        field("long", P::Listed, &K::long_, read_action),
        field("double", P::Listed, &K::double_, read_action),
    }};
    return read_record(n, shape);
}

ReadResult<ButtonConfig> deserialize_button_config(const Node& n) {
    using K = ButtonConfig;
    static const RecordShape<K> shape{"struct ButtonConfig", "struct ButtonConfig with 3 elements", {
        field("action", P::Listed, &K::action, read_action),
        field("long", P::Listed, &K::long_, read_action),
        field("double", P::Listed, &K::double_, read_action),
    }};
    return read_record(n, shape);
}

ReadResult<KnobConfig> deserialize_knob_config(const Node& n) {
    using K = KnobConfig;
    static const RecordShape<K> shape{"struct KnobConfig", "struct KnobConfig with 5 elements", {
        field("cw", P::Listed, &K::cw, read_action),
        field("ccw", P::Listed, &K::ccw, read_action),
        field("press", P::Listed, &K::press, read_action),
        field("long", P::Listed, &K::long_, read_action),
        field("double", P::Listed, &K::double_, read_action),
    }};
    return read_record(n, shape);
}

// The last argument is used just for a date-time standing where the map is expected. The messages
// of the single records come from their own shapes.
ReadResult<KeyMap> read_key_map(const Node& n) {
    return read_map<KeyConfig>(n, deserialize_key_config, "struct KeyConfig");
}
ReadResult<ButtonMap> read_button_map(const Node& n) {
    return read_map<ButtonConfig>(n, deserialize_button_config, "struct ButtonConfig");
}
ReadResult<KnobMap> read_knob_map(const Node& n) {
    return read_map<KnobConfig>(n, deserialize_knob_config, "struct KnobConfig");
}

// ---------------------------------------------------------------- sections

ReadResult<OutputConfig> deserialize_output_config(const Node& n) {
    using K = OutputConfig;
    static const RecordShape<K> shape{"struct OutputConfig", "struct OutputConfig with 4 elements", {
        field("match", P::Required, &K::match, read_string),
        field("symbol", P::Listed, &K::symbol, read_string),
        field("label", P::Listed, &K::label, read_string),
        field("color", P::Listed, &K::color, read_color),
    }};
    return read_record(n, shape);
}

ReadResult<std::vector<OutputConfig>> read_output_list(const Node& n) {
    return read_list<OutputConfig>(n, deserialize_output_config);
}

ReadResult<AudioConfig> deserialize_audio_config(const Node& n) {
    using K = AudioConfig;
    static const RecordShape<K> shape{"struct AudioConfig", "struct AudioConfig with 2 elements", {
        field("outputs", P::Default, &K::outputs, read_output_list),
        field("inputs", P::Default, &K::inputs, read_output_list),
    }};
    return read_record(n, shape);
}

ReadResult<MqttServer> deserialize_mqtt_server(const Node& n) {
    using K = MqttServer;
    // `port` and `tls` are Default, but the Listed fields after them must be present in an array,
    // so in practice the array form needs all six values.
    static const RecordShape<K> shape{"struct MqttServer", "struct MqttServer with 6 elements", {
        field("name", P::Required, &K::name, read_string),
        field("host", P::Required, &K::host, read_string),
        field("port", P::Default, &K::port, read_u16),
        field("tls", P::Default, &K::tls, read_bool),
        field("username", P::Listed, &K::username, read_string),
        field("password", P::Listed, &K::password, read_string),
    }};
    return read_record(n, shape);
}

ReadResult<MqttConfig> deserialize_mqtt_config(const Node& n) {
    using K = MqttConfig;
    // The element reader is wrapped so that it has the one-argument form field() expects. It
    // captures nothing, so the static shape can keep a copy of it.
    auto servers = [](const Node& v) { return read_list<MqttServer>(v, deserialize_mqtt_server); };
    static const RecordShape<K> shape{"struct MqttConfig", "struct MqttConfig with 1 element", {
        field("servers", P::Default, &K::servers, servers),
    }};
    return read_record(n, shape);
}

ReadResult<HomeAssistant> deserialize_homeassistant(const Node& n) {
    using K = HomeAssistant;
    static const RecordShape<K> shape{"struct HomeAssistant", "struct HomeAssistant with 2 elements", {
        field("url", P::Default, &K::url, read_string),
        field("token", P::Default, &K::token, read_string),
    }};
    return read_record(n, shape);
}

ReadResult<Gitlab> deserialize_gitlab(const Node& n) {
    using K = Gitlab;
    static const RecordShape<K> shape{"struct Gitlab", "struct Gitlab with 2 elements", {
        field("url", P::Default, &K::url, read_string),
        field("token", P::Default, &K::token, read_string),
    }};
    // Starts from gitlab_default() and not from an empty record, so a section that gives just
    // `token` keeps the default `url`.
    return read_record(n, shape, gitlab_default());
}

ReadResult<Obs> deserialize_obs(const Node& n) {
    using K = Obs;
    static const RecordShape<K> shape{"struct Obs", "struct Obs with 2 elements", {
        field("address", P::Default, &K::address, read_string),
        field("password", P::Default, &K::password, read_string),
    }};
    return read_record(n, shape);
}

ReadResult<Vpn> deserialize_vpn(const Node& n) {
    using K = Vpn;
    static const RecordShape<K> shape{"struct Vpn", "struct Vpn with 1 element", {
        field("command", P::Listed, &K::command, read_string),
    }};
    return read_record(n, shape);
}

ReadResult<Saver> deserialize_saver(const Node& n) {
    using K = Saver;
    // Every field is Default, so an empty table and an empty array are both accepted and leave the
    // record at its defaults.
    static const RecordShape<K> shape{"struct Saver", "struct Saver with 4 elements", {
        field("after_minutes", P::Default, &K::after_minutes, read_u32),
        field("mode", P::Default, &K::mode, read_saver_mode),
        field("dim_to", P::Default, &K::dim_to, read_u8),
        field("off_when_locked", P::Default, &K::off_when_locked, read_bool),
    }};
    return read_record(n, shape);
}

}  // namespace

ReadResult<Page> deserialize_page(const Node& n) {
    using K = Page;
    // The maps and the page list of the configuration reuse these same readers, so keys, buttons
    // and knobs follow one set of rules at the root and in a page.
    static const RecordShape<K> shape{"struct Page", "struct Page with 5 elements", {
        field("name", P::Required, &K::name, read_string),
        field("apps", P::Default, &K::apps, read_string_list),
        field("keys", P::Default, &K::keys, read_key_map),
        field("buttons", P::Default, &K::buttons, read_button_map),
        field("knobs", P::Default, &K::knobs, read_knob_map),
    }};
    return read_record(n, shape);
}

namespace {

using PagesReader = std::function<ReadResult<std::vector<Page>>(const Node&)>;

ReadResult<std::vector<Page>> read_pages(const Node& n) { return read_list<Page>(n, deserialize_page); }

// The reader for `pages` is passed in because there are two ways to get them: from the finished
// tree, or from the results gathered while parsing. The other fields are the same for both, and so
// are their order and messages.
RecordShape<Config> config_shape(PagesReader pages) {
    using K = Config;
    return RecordShape<K>{"struct Config", "struct Config with 15 elements", {
        field("brightness", P::Default, &K::brightness, read_u8),
        field("font", P::Default, &K::font, read_path),
        field("appearance", P::Default, &K::appearance, read_appearance),
        field("audio", P::Default, &K::audio, deserialize_audio_config),
        field("mqtt", P::Default, &K::mqtt, deserialize_mqtt_config),
        field("homeassistant", P::Default, &K::homeassistant, deserialize_homeassistant),
        field("gitlab", P::Default, &K::gitlab, deserialize_gitlab),
        field("vpn", P::Default, &K::vpn, deserialize_vpn),
        field("obs", P::Default, &K::obs, deserialize_obs),
        field("saver", P::Default, &K::saver, deserialize_saver),
        field("announce_pages", P::Default, &K::announce_pages, read_bool),
        field("keys", P::Default, &K::keys, read_key_map),
        field("buttons", P::Default, &K::buttons, read_button_map),
        field("knobs", P::Default, &K::knobs, read_knob_map),
        field("pages", P::Default, &K::pages, std::move(pages)),
    }};
}

ReadResult<Config> read_config_root(const Node& root, const RecordShape<Config>& shape) {
    // The root is always a table.
    auto r = read_record_table(Entries{root.entries}, shape, Config{});
    // config_dir is not among the shape's fields, so the text cannot set it. It leaves here empty,
    // and a caller that needs it has to fill it in.
    if (r) r->config_dir.clear();
    return r;
}

// The pages of a configuration read while its text is still being parsed:
// each [[pages]] element as soon as it is complete, its entries dropped right
// after. So the tree of every page is never held at once beside the records
// (it is some ten times the text). What the document read gives is the same
// as reading the finished document: the results wait until the walk over the
// root reaches `pages`, and a syntax error anywhere still comes first.
struct EarlyPages {
    std::vector<Page> pages;
    std::optional<ReadError> error;  // of the first element that failed
    size_t taken = 0;                // elements handed over

    void take(std::string_view key, size_t index, Node& element) {
        if (key != "pages") return;
        if (index == 0) *this = EarlyPages{};  // a new read of the text
        // Counted even after an error, because read() compares this number with the length of the
        // finished array. If it stopped at the first failure, read() would go back to the tree,
        // whose elements have been emptied.
        ++taken;
        if (!error) {
            auto page = deserialize_page(element);
            if (page) {
                pages.push_back(std::move(*page));
            } else {
                // The path lacks `pages` at this point. It is added when read() returns the error
                // inside the walk over the root, just as for an error from read_pages.
                error = through_element(std::move(page).error(), element);
            }
        }
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. The element itself stays in its array, so the array's length remains right.
        std::vector<Entry>().swap(element.entries);
    }

    // The pages of the finished document's `pages`: from here when every
    // element of it went through take(), else read from the document.
    ReadResult<std::vector<Page>> read(const Node& n) {
        // An inline `pages = [...]` has Kind::Array and is read from the tree here.
        if (n.kind != Kind::ArrayOfTables || taken != n.elements.size()) return read_pages(n);
        // The error and the pages are moved out, so a second call would not give the same result.
        // The walk over the root calls this at most once, as `pages` is one key.
        if (error) return std::move(*error);
        return std::move(pages);
    }
};

}  // namespace

ReadResult<Config> deserialize_config(const Node& root) {
    // Built on the first call and reused. That works because read_pages is a plain function and
    // the shape holds no reference to anything local.
    static const RecordShape<Config> shape = config_shape(read_pages);
    return read_config_root(root, shape);
}

// ---------------------------------------------------------------- documents

namespace {

template <class T>
ReadResult<T> attach_text(ReadResult<T> r, const toml::Document& doc) {
    // The error shares ownership of the text, so display() can still show the line and the carets
    // after the document is gone.
    if (!r) r.error().text = doc.text;
    return r;
}

}  // namespace

ReadResult<Config> deserialize_config_document(const toml::Document& doc) {
    return attach_text(deserialize_config(doc.root), doc);
}

ReadResult<Page> deserialize_page_document(const toml::Document& doc) {
    return attach_text(deserialize_page(doc.root), doc);
}

ReadResult<Config> read_config_text(std::string text) {
    // Must be declared before both lambdas and outlive them, since each holds a reference to it:
    // the first fills it during the parse, the second empties it during the walk over the root.
    EarlyPages early;
    auto doc = toml::parse(std::move(text), [&early](std::string_view key, size_t index, Node& element) {
        early.take(key, index, element);
    });
    // A syntax error returns before early.read() is ever called, so an error already stored for a
    // page is dropped in its favour.
    if (!doc) return std::move(doc).error();
    // Not static, unlike the shape in deserialize_config: its `pages` reader refers to the local
    // `early`, which is gone when this call ends.
    const RecordShape<Config> shape = config_shape([&early](const Node& n) { return early.read(n); });
    return attach_text(read_config_root(doc->root, shape), *doc);
}

ReadResult<Page> read_page_text(std::string text) {
    // Parses without a callback: a page file is a single record, so the whole tree is built first
    // and then read.
    auto doc = toml::parse(std::move(text));
    if (!doc) return std::move(doc).error();
    return deserialize_page_document(*doc);
}

Result<std::string> serialize_path(const std::filesystem::path& p) {
    // Binding native() to a std::string works where paths are stored as narrow characters, as on
    // POSIX. There a file name may hold any bytes, while TOML text must be UTF-8, so such a path
    // is refused and not altered.
    const std::string& s = p.native();
    if (!unicode::valid_utf8(s)) return fail("path contains invalid UTF-8 characters");
    return s;
}

}  // namespace vestrel::config
