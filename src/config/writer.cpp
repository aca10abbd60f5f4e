/*
 * Turns a configuration or a single page into TOML text in two stages: record writers copy the
 * fields into a tree of TomlTable values, then Emitter renders that tree. What can fail (text that
 * is not UTF-8, a path without a text form, nesting beyond the reader's limit) is reported before
 * the tree concerned is rendered, so rendering itself returns no error. The order of the calls to
 * put is the order of the output, except that plain keys come before sections. write_config passes
 * the text on in pieces, the root first and then each page, so a sink may already hold earlier
 * pieces when a later page fails.
 */
#include "config/writer.hpp"

#include "config/reader.hpp"
#include "config/toml_document.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace vestrel::config {

// ---------------------------------------------------------------- values

namespace {

// Holds the text unescaped; quotes and escapes are added when the value is emitted, so escaping it
// beforehand would double the backslashes.
TomlValue string_value(std::string text) {
    TomlValue v;
    v.kind = TomlValue::Kind::String;
    v.text = std::move(text);
    return v;
}

TomlValue integer_value(int64_t n) {
    TomlValue v;
    v.kind = TomlValue::Kind::Integer;
    v.integer = n;
    return v;
}

TomlValue bool_value(bool b) {
    TomlValue v;
    v.kind = TomlValue::Kind::Boolean;
    v.boolean = b;
    return v;
}

// Whether the table is later written in braces or under a header travels along in its inline_form.
TomlValue table_value(TomlTable t) {
    TomlValue v;
    v.kind = TomlValue::Kind::Table;
    v.table = std::move(t);
    return v;
}

// Nothing here marks an array as `[[key]]` entries; is_table_array decides that later from the
// elements.
TomlValue array_value(std::vector<TomlValue> elements) {
    TomlValue v;
    v.kind = TomlValue::Kind::Array;
    v.elements = std::move(elements);
    return v;
}

// Appends without looking for an existing key. TOML refuses a key defined twice, so a writer must
// put each key at most once per table.
void put(TomlTable& t, std::string_view key, TomlValue v) {
    t.fields.push_back(TomlField{std::string(key), std::move(v)});
}

// Texts reach the file as they are; a text that is not UTF-8 would make the
// whole file unreadable, so it fails the write instead.
Result<std::string> checked_text(std::string_view s) {
    // Control characters are valid UTF-8 and pass; toml_quote escapes them later.
    if (!unicode::valid_utf8(s)) return fail("text contains invalid UTF-8 characters");
    return std::string(s);
}

// ---------------------------------------------------------------- field writers

Status serialize_field_string(TomlTable& t, std::string_view key, const std::string& v) {
    // An invalid text returns here, before put, so the table never receives a field for it.
    VTRY(std::string s, checked_text(v));
    put(t, key, string_value(std::move(s)));
    return {};
}

// Skips the UTF-8 check: its callers here pass enumeration words and the type word of an action.
// Free text belongs in serialize_field_string.
Status serialize_field_str(TomlTable& t, std::string_view key, std::string_view v) {
    put(t, key, string_value(std::string(v)));
    return {};
}

Status serialize_field_opt_string(TomlTable& t, std::string_view key,
                                  const std::optional<std::string>& v) {
    // Absent and empty stay distinct: no value writes no key, while an empty string writes `key =
    // ""`.
    if (!v) return {};
    return serialize_field_string(t, key, *v);
}

// An empty list is still put and comes out as `key = []`; page_fields tests for that first to
// leave the key out. One invalid text fails the whole field.
Status serialize_field_string_list(TomlTable& t, std::string_view key,
                                   const std::vector<std::string>& v) {
    std::vector<TomlValue> elements;
    elements.reserve(v.size());
    for (const std::string& s : v) {
        VTRY(std::string checked, checked_text(s));
        elements.push_back(string_value(std::move(checked)));
    }
    put(t, key, array_value(std::move(elements)));
    return {};
}

Status serialize_field_bool(TomlTable& t, std::string_view key, bool v) {
    put(t, key, bool_value(v));
    return {};
}

// The widening to int64_t makes the byte a number: 65 is written as 65, not as the letter A.
Status serialize_field_u8(TomlTable& t, std::string_view key, uint8_t v) {
    put(t, key, integer_value(v));
    return {};
}
Status serialize_field_u16(TomlTable& t, std::string_view key, uint16_t v) {
    put(t, key, integer_value(v));
    return {};
}
// int64_t holds the whole unsigned range, so 4294967295 keeps its value and sign.
Status serialize_field_u32(TomlTable& t, std::string_view key, uint32_t v) {
    put(t, key, integer_value(v));
    return {};
}
Status serialize_field_i32(TomlTable& t, std::string_view key, int32_t v) {
    put(t, key, integer_value(v));
    return {};
}

Status serialize_field_opt_path(TomlTable& t, std::string_view key,
                                const std::optional<std::filesystem::path>& v) {
    if (!v) return {};
    // A path that cannot be turned into text fails the write instead of silently dropping the key.
    VTRY(std::string s, serialize_path(*v));
    put(t, key, string_value(std::move(s)));
    return {};
}

Status serialize_field_opt_color(TomlTable& t, std::string_view key, const std::optional<Rgb>& v) {
    if (v) put(t, key, string_value(rgb_to_hex(*v)));
    return {};
}

Status serialize_field_opt_show(TomlTable& t, std::string_view key, const std::optional<Show>& v) {
    if (v) return serialize_field_str(t, key, serialize_show(*v));
    return {};
}

Status serialize_field_appearance(TomlTable& t, std::string_view key, Appearance v) {
    return serialize_field_str(t, key, serialize_appearance(v));
}
Status serialize_field_saver_mode(TomlTable& t, std::string_view key, SaverMode v) {
    return serialize_field_str(t, key, word(v));
}
Status serialize_field_media_command(TomlTable& t, std::string_view key, MediaCommand v) {
    return serialize_field_str(t, key, serialize_media_command(v));
}
Status serialize_field_obs_command(TomlTable& t, std::string_view key, ObsCommand v) {
    return serialize_field_str(t, key, serialize_obs_command(v));
}
Status serialize_field_gitlab_command(TomlTable& t, std::string_view key, GitlabCommand v) {
    return serialize_field_str(t, key, word(v));
}

// serialize_action marks its table inline, so the action stays on the key's line: `action = { type
// = ... }`.
Status serialize_field_opt_action(TomlTable& t, std::string_view key, const std::optional<Action>& v) {
    if (!v) return {};
    VTRY(TomlTable table, serialize_action(*v));
    put(t, key, table_value(std::move(table)));
    return {};
}

// A record writer applied to one value, as a field.
template <class R, class W>
Status record_field(TomlTable& t, std::string_view key, const R& record, W writer) {
    // A record without fields still puts an empty table, which the emitter writes as a bare
    // header. Callers that want no section must test before calling, as config_root does.
    VTRY(TomlTable table, writer(record));
    put(t, key, table_value(std::move(table)));
    return {};
}

// A list of records as an array of tables.
template <class R, class W>
Status record_list_field(TomlTable& t, std::string_view key, const std::vector<R>& list, W writer) {
    // The writer's tables settle the final form: output configurations are section tables and
    // become `[[key]]` entries, while pairs and actions are inline and stay in a plain array. An
    // empty list is put as well, so a sequence without steps yields `steps = []`.
    std::vector<TomlValue> elements;
    elements.reserve(list.size());
    for (const R& r : list) {
        VTRY(TomlTable table, writer(r));
        elements.push_back(table_value(std::move(table)));
    }
    put(t, key, array_value(std::move(elements)));
    return {};
}

// A map by control name: a table of tables, names in the map's (byte) order.
template <class M, class W>
Status record_map_field(TomlTable& t, std::string_view key, const M& map, W writer) {
    // Holds nothing but tables, so with section records it needs no header itself: a key named 1
    // gives `[keys.1]` without a `[keys]` before it. A record without fields still gets its
    // header, which preserves its name.
    TomlTable outer;
    for (const auto& [name, record] : map) {
        // The name becomes a key, and key_text quotes keys without checking their encoding, so the
        // check has to happen here.
        VTRY(std::string checked, checked_text(name));
        VTRY(TomlTable table, writer(record));
        put(outer, checked, table_value(std::move(table)));
    }
    put(t, key, table_value(std::move(outer)));
    return {};
}

// Closes the recursion with serialize_action: a sequence calls this for its steps, and each step
// is serialised as an action that may be a sequence again.
Status serialize_field_action_list(TomlTable& t, std::string_view key, const std::vector<Action>& v) {
    return record_list_field(t, key, v, serialize_action);
}

Status serialize_field_audio(TomlTable& t, std::string_view key, const AudioConfig& v) {
    return record_field(t, key, v, serialize_audio_config);
}
Status serialize_field_mqtt(TomlTable& t, std::string_view key, const MqttConfig& v) {
    return record_field(t, key, v, serialize_mqtt_config);
}
Status serialize_field_homeassistant(TomlTable& t, std::string_view key, const HomeAssistant& v) {
    return record_field(t, key, v, serialize_homeassistant);
}
Status serialize_field_gitlab(TomlTable& t, std::string_view key, const Gitlab& v) {
    return record_field(t, key, v, serialize_gitlab);
}
Status serialize_field_vpn(TomlTable& t, std::string_view key, const Vpn& v) {
    return record_field(t, key, v, serialize_vpn);
}
Status serialize_field_obs(TomlTable& t, std::string_view key, const Obs& v) {
    return record_field(t, key, v, serialize_obs);
}
Status serialize_field_saver(TomlTable& t, std::string_view key, const Saver& v) {
    return record_field(t, key, v, serialize_saver);
}

Status serialize_field_mqtt_servers(TomlTable& t, std::string_view key, const std::vector<MqttServer>& v) {
    return record_list_field(t, key, v, serialize_mqtt_server);
}
Status serialize_field_output_list(TomlTable& t, std::string_view key, const std::vector<OutputConfig>& v) {
    return record_list_field(t, key, v, serialize_output_config);
}
// Pairs live inside an action's inline table, where no header can stand; this works because
// serialize_pair marks every element inline.
Status serialize_field_pairs(TomlTable& t, std::string_view key, const std::vector<Pair>& v) {
    return record_list_field(t, key, v, serialize_pair);
}

Status serialize_field_key_map(TomlTable& t, std::string_view key, const KeyMap& v) {
    return record_map_field(t, key, v, serialize_key_config);
}
Status serialize_field_button_map(TomlTable& t, std::string_view key, const ButtonMap& v) {
    return record_map_field(t, key, v, serialize_button_config);
}
Status serialize_field_knob_map(TomlTable& t, std::string_view key, const KnobMap& v) {
    return record_map_field(t, key, v, serialize_knob_config);
}

// The keys of a page, at the root of a page document or in a `[[pages]]` entry.
Status page_fields(TomlTable& t, const Page& v) {
    // The name is written even when empty. The other fields are skipped when empty, since an empty
    // map would otherwise leave a bare header such as `[keys]`.
    VCHECK(serialize_field_string(t, "name", v.name));
    if (!v.apps.empty()) VCHECK(serialize_field_string_list(t, "apps", v.apps));
    if (!v.keys.empty()) VCHECK(serialize_field_key_map(t, "keys", v.keys));
    if (!v.buttons.empty()) VCHECK(serialize_field_button_map(t, "buttons", v.buttons));
    if (!v.knobs.empty()) VCHECK(serialize_field_knob_map(t, "knobs", v.knobs));
    return {};
}

// ---------------------------------------------------------------- emitter

bool is_bare_key(std::string_view key) {
    // TOML allows an empty key only in quotes.
    if (key.empty()) return false;
    // The ASCII ranges are spelled out, so no locale plays a part and the bytes of a letter such
    // as "ü" fail the test, which sends the key to toml_quote.
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Quoting keeps a name in one piece: a.b written bare would be read as key b inside table a.
std::string key_text(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_quote(key); }

bool is_section_table(const TomlValue& v) {
    return v.kind == TomlValue::Kind::Table && !v.table.inline_form;
}

// An array written as `[[key]]` entries: not empty, only section tables.
bool is_table_array(const TomlValue& v) {
    // No `[[key]]` entry can express an empty array, so that one is written as `key = []`. If even
    // one element is inline or not a table, the whole array is written as a plain value, with its
    // tables in braces.
    return v.kind == TomlValue::Kind::Array && !v.elements.empty() &&
           std::all_of(v.elements.begin(), v.elements.end(), is_section_table);
}

bool is_section(const TomlValue& v) { return is_section_table(v) || is_table_array(v); }

// Appends to one buffer that can be emptied between calls. The pieces joined together equal the
// text of an uninterrupted run, because wrote_ remembers that something came before.
class Emitter {
public:
    explicit Emitter(WriterSettings settings) : settings_(settings) {}

    std::string document(const TomlTable& root) {
        body(root, "");
        return take();
    }

    // One `[[path]]` entry of a table array, as the array's own entries are
    // written.
    void table_array_entry(const TomlTable& t, const std::string& path) {
        // Unlike a plain table, an entry always gets its header, even without fields, since each
        // header is what creates one element. The path must already consist of segments from
        // key_text.
        separate();
        out_ += "[[" + path + "]]\n";
        body(t, path);
    }

    // The text written since the last take; what follows is written as the
    // rest of the same document.
    std::string take() {
        // Must be set before the exchange empties out_. Once true it stays true, so taking an
        // empty piece does not reset it.
        wrote_ = wrote_ || !out_.empty();
        return std::exchange(out_, {});
    }

    // Works in two passes because a key line belongs to the header above it. With a section `keys`
    // ahead of a plain `name` in the tree, a single pass would put `name` into the last section
    // written.
    void body(const TomlTable& t, const std::string& path) {
        for (const TomlField& f : t.fields) {
            if (is_section(f.value)) continue;
            out_ += key_text(f.key);
            out_ += " = ";
            value(f.value, 0);
            out_ += '\n';
        }
        for (const TomlField& f : t.fields) {
            if (!is_section(f.value)) continue;
            // Each segment is quoted by itself, so path keys and name "a b" give `keys."a b"`.
            // Below an array, `[pages.keys.1]` refers to the latest `[[pages]]` entry, so an entry
            // must be written completely before the next one starts.
            const std::string sub = path.empty() ? key_text(f.key) : path + "." + key_text(f.key);
            if (is_section_table(f.value)) {
                // A table holding only sections comes into being with them.
                const auto& fields = f.value.table.fields;
                // An empty table has nothing beneath it that could create it, so it needs the
                // header just as one with plain keys does.
                const bool needs_header =
                    fields.empty() || std::any_of(fields.begin(), fields.end(),
                                                  [](const TomlField& g) { return !is_section(g.value); });
                if (needs_header) {
                    separate();
                    out_ += "[" + sub + "]\n";
                }
                body(f.value.table, sub);
            } else {
                for (const TomlValue& el : f.value.elements) table_array_entry(el.table, sub);
            }
        }
    }

private:
    void separate() {
        // Puts a blank line before every header except one that opens the document. out_ alone
        // cannot tell: right after take it is empty although text precedes.
        if (wrote_ || !out_.empty()) out_ += '\n';
    }

    void indent(int level) { out_.append(static_cast<size_t>(level) * 4, ' '); }

    // level is the indentation of the line the value starts on. Inline tables stay on that line
    // and pass it on unchanged; only a broken array raises it. A table that arrives here is
    // written in braces whatever its inline_form says.
    void value(const TomlValue& v, int level) {
        switch (v.kind) {
            case TomlValue::Kind::String:
                out_ += toml_quote(v.text);
                break;
            case TomlValue::Kind::Integer:
                out_ += std::to_string(v.integer);
                break;
            case TomlValue::Kind::Boolean:
                out_ += v.boolean ? "true" : "false";
                break;
            case TomlValue::Kind::Table:
                if (v.table.fields.empty()) {
                    out_ += "{}";
                    break;
                }
                out_ += "{ ";
                for (size_t i = 0; i < v.table.fields.size(); ++i) {
                    // The comma goes between fields only, as TOML 1.0 forbids a trailing one in an
                    // inline table. Arrays allow it, which the multi-line form below uses.
                    if (i > 0) out_ += ", ";
                    out_ += key_text(v.table.fields[i].key);
                    out_ += " = ";
                    value(v.table.fields[i].value, level);
                }
                out_ += " }";
                break;
            case TomlValue::Kind::Array:
                // With pretty set, two or more elements get a line each; none or one stays on a
                // single line. At level 0, elements a and b give `[`, then `"a",` and `"b",`
                // indented by four spaces, then `]` at the margin. The line breaks are valid even
                // within an inline table because they lie inside the array's brackets.
                if (settings_.pretty && v.elements.size() >= 2) {
                    out_ += "[\n";
                    for (const TomlValue& el : v.elements) {
                        indent(level + 1);
                        value(el, level + 1);
                        out_ += ",\n";
                    }
                    indent(level);
                    out_ += "]";
                } else {
                    out_ += "[";
                    for (size_t i = 0; i < v.elements.size(); ++i) {
                        if (i > 0) out_ += ", ";
                        value(v.elements[i], level);
                    }
                    out_ += "]";
                }
                break;
        }
    }

    WriterSettings settings_;
    // Text written but not yet taken.
    std::string out_;
    bool wrote_ = false;  // text was taken before out_
};

// Finds a value nested deeper than the reader reads (only actions, through
// their sequences, can nest without end). The path names the outermost
// inline table (the action) on the way down, array elements by their number
// from 1 ("pages.2.keys.1.action").
class NestingCheck {
public:
    // The path to a value too deep, or none. A table below the root is
    // checked with its path and the depth of its fields there.
    std::optional<std::string> too_deep(const TomlTable& table, std::vector<std::string> path = {}, int depth = 1) {
        // A hit leaves path_ and inline_at_ standing at the value found, because they are the
        // result. One object therefore serves one check, and check_nesting creates a new one each
        // time.
        path_ = std::move(path);
        if (!fields(table, depth)) return std::nullopt;
        // Cuts the path after the outermost inline table. For pages, 2, keys, 1, action, steps, 1
        // and so on, inline_at_ is 4, so five segments are shown, ending at action. Without an
        // inline table on the way, the full path is shown.
        const size_t shown = inline_at_ == kNone ? path_.size() : inline_at_ + 1;
        std::string out;
        for (size_t i = 0; i < shown; ++i) out += (i ? "." : "") + path_[i];
        return out;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    bool fields(const TomlTable& t, int depth) {
        for (const TomlField& f : t.fields) {
            path_.push_back(key_text(f.key));
            // Returns without removing the segment, so the path to the hit survives the unwinding.
            // Only a branch without a hit removes what it added.
            if (value(f.value, depth)) return true;
            path_.pop_back();
        }
        return false;
    }

    bool value(const TomlValue& v, int depth) {
        // depth counts the tables and arrays above the value, so a field of the root has 1. With
        // the limit at 200, a value at depth 200 passes and one at 201 is reported. Testing before
        // the descent also bounds this recursion.
        if (depth > toml::kMaxNestingDepth) return true;
        if (v.kind == TomlValue::Kind::Table) {
            const bool outermost_inline = v.table.inline_form && inline_at_ == kNone;
            // The caller has already pushed this table's own segment, so it is the last one.
            // Inline tables further in find inline_at_ set and leave it alone.
            if (outermost_inline) inline_at_ = path_.size() - 1;
            if (fields(v.table, depth + 1)) return true;
            // Only the table that set the index clears it; a stale one would cut the path of a
            // later find at the wrong segment.
            if (outermost_inline) inline_at_ = kNone;
        } else if (v.kind == TomlValue::Kind::Array) {
            // An array and its elements each count as a level: with pages at depth 1, an entry is
            // at 2 and its fields are at 3, which is where write_config starts its check of a
            // page.
            for (size_t i = 0; i < v.elements.size(); ++i) {
                path_.push_back(std::to_string(i + 1));
                if (value(v.elements[i], depth + 1)) return true;
                path_.pop_back();
            }
        }
        return false;
    }

    // The segments from the root to the value being visited, keys already quoted where needed.
    std::vector<std::string> path_;
    // Index in path_ of the outermost inline table being visited, or kNone outside of one.
    size_t inline_at_ = kNone;
};

// A tree that the reader would refuse is not written.
Status check_nesting(const TomlTable& table, std::vector<std::string> path = {}, int depth = 1) {
    if (auto found = NestingCheck().too_deep(table, std::move(path), depth)) {
        return fail(fmt::format("„{}“ ist zu tief verschachtelt – so ließe sich die Datei nicht wieder einlesen",
                                *found));
    }
    return {};
}

// The document's text, checked first.
Result<std::string> checked_document(const TomlTable& root, WriterSettings settings) {
    // Comes first because the emitter recurses through the same tree without a limit of its own.
    VCHECK(check_nesting(root));
    return write_toml_document(root, settings);
}

}  // namespace

// Returns a TOML basic string including its quotes, used for values and for keys that cannot stand
// bare. Bytes of non-ASCII characters are copied as they are, so the text must already be valid
// UTF-8.
std::string toml_quote(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes may still make the string grow.
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20,
        // turning every part of a multi-byte character into an escape.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// Renders the tree as given, without checking nesting or encoding; checked_document adds the
// nesting check.
std::string write_toml_document(const TomlTable& root, WriterSettings settings) {
    return Emitter(settings).document(root);
}

// ---------------------------------------------------------------- enumerations

std::string_view serialize_show(Show v) { return word(v); }
std::string_view serialize_appearance(Appearance v) { return word(v); }
std::string_view serialize_media_command(MediaCommand v) { return word(v); }
std::string_view serialize_obs_command(ObsCommand v) { return word(v); }

// ---------------------------------------------------------------- records

Result<TomlTable> serialize_audio_config(const AudioConfig& v) {
    TomlTable t;
    // Both lists become table arrays, so the output has `[[audio.outputs]]` and `[[audio.inputs]]`
    // entries but no `[audio]` header.
    if (!v.outputs.empty()) VCHECK(serialize_field_output_list(t, "outputs", v.outputs));
    if (!v.inputs.empty()) VCHECK(serialize_field_output_list(t, "inputs", v.inputs));
    return t;
}

Result<TomlTable> serialize_mqtt_config(const MqttConfig& v) {
    TomlTable t;
    if (!v.servers.empty()) VCHECK(serialize_field_mqtt_servers(t, "servers", v.servers));
    return t;
}

Result<TomlTable> serialize_mqtt_server(const MqttServer& v) {
    TomlTable t;
    VCHECK(serialize_field_string(t, "name", v.name));
    VCHECK(serialize_field_string(t, "host", v.host));
    VCHECK(serialize_field_u16(t, "port", v.port));
    // Written only when true. Leaving it out loses nothing as long as a missing key is read as
    // false.
    if (v.tls) VCHECK(serialize_field_bool(t, "tls", v.tls));
    VCHECK(serialize_field_opt_string(t, "username", v.username));
    VCHECK(serialize_field_opt_string(t, "password", v.password));
    return t;
}

Result<TomlTable> serialize_homeassistant(const HomeAssistant& v) {
    TomlTable t;
    if (!v.url.empty()) VCHECK(serialize_field_string(t, "url", v.url));
    if (!v.token.empty()) VCHECK(serialize_field_string(t, "token", v.token));
    return t;
}

Result<TomlTable> serialize_gitlab(const Gitlab& v) {
    TomlTable t;
    // Written even when empty, unlike the url of Home Assistant, so a section that is written at
    // all always names its url.
    VCHECK(serialize_field_string(t, "url", v.url));
    if (!v.token.empty()) VCHECK(serialize_field_string(t, "token", v.token));
    return t;
}

Result<TomlTable> serialize_obs(const Obs& v) {
    TomlTable t;
    if (!v.address.empty()) VCHECK(serialize_field_string(t, "address", v.address));
    if (!v.password.empty()) VCHECK(serialize_field_string(t, "password", v.password));
    return t;
}

Result<TomlTable> serialize_vpn(const Vpn& v) {
    TomlTable t;
    // Without a command the table stays empty; config_root calls this only when there is one,
    // which avoids a bare `[vpn]` header.
    VCHECK(serialize_field_opt_string(t, "command", v.command));
    return t;
}

Result<TomlTable> serialize_saver(const Saver& v) {
    TomlTable t;
    // All four fields are written once any of them differs from the default, so the section does
    // not depend on what a reader assumes for missing keys.
    VCHECK(serialize_field_u32(t, "after_minutes", v.after_minutes));
    VCHECK(serialize_field_saver_mode(t, "mode", v.mode));
    VCHECK(serialize_field_u8(t, "dim_to", v.dim_to));
    VCHECK(serialize_field_bool(t, "off_when_locked", v.off_when_locked));
    return t;
}

Result<TomlTable> serialize_key_config(const KeyConfig& v) {
    TomlTable t;
    VCHECK(serialize_field_opt_string(t, "label", v.label));
    VCHECK(serialize_field_opt_string(t, "symbol", v.symbol));
    VCHECK(serialize_field_opt_path(t, "icon", v.icon));
    VCHECK(serialize_field_opt_color(t, "bg", v.bg));
    VCHECK(serialize_field_opt_color(t, "fg", v.fg));
    VCHECK(serialize_field_opt_show(t, "show", v.show));
    VCHECK(serialize_field_opt_string(t, "entity", v.entity));
    VCHECK(serialize_field_opt_string(t, "project", v.project));
    VCHECK(serialize_field_opt_string(t, "branch", v.branch));
    VCHECK(serialize_field_opt_string(t, "url", v.url));
    VCHECK(serialize_field_opt_action(t, "action", v.action));
    // The members end in an underscore because long and double are C++ keywords; the keys in the
    // file do not.
    VCHECK(serialize_field_opt_action(t, "long", v.long_));
    VCHECK(serialize_field_opt_action(t, "double", v.double_));
    return t;
}

Result<TomlTable> serialize_button_config(const ButtonConfig& v) {
    TomlTable t;
    VCHECK(serialize_field_opt_action(t, "action", v.action));
    VCHECK(serialize_field_opt_action(t, "long", v.long_));
    VCHECK(serialize_field_opt_action(t, "double", v.double_));
    return t;
}

Result<TomlTable> serialize_knob_config(const KnobConfig& v) {
    TomlTable t;
    VCHECK(serialize_field_opt_action(t, "cw", v.cw));
    VCHECK(serialize_field_opt_action(t, "ccw", v.ccw));
    VCHECK(serialize_field_opt_action(t, "press", v.press));
    VCHECK(serialize_field_opt_action(t, "long", v.long_));
    VCHECK(serialize_field_opt_action(t, "double", v.double_));
    return t;
}

Result<TomlTable> serialize_page(const Page& v) {
    TomlTable t;
    // Shares page_fields with serialize_page_document, so a page has the same keys as a
    // `[[pages]]` entry and as a document of its own.
    VCHECK(page_fields(t, v));
    return t;
}

Result<TomlTable> serialize_output_config(const OutputConfig& v) {
    TomlTable t;
    VCHECK(serialize_field_string(t, "match", v.match));
    VCHECK(serialize_field_opt_string(t, "symbol", v.symbol));
    VCHECK(serialize_field_opt_string(t, "label", v.label));
    VCHECK(serialize_field_opt_color(t, "color", v.color));
    return t;
}

Result<TomlTable> serialize_pair(const Pair& v) {
    TomlTable t;
    // Makes a list of pairs read `[{ name = "a", value = "b" }]`. As separate tables rather than
    // keys of one table, pairs keep their order and may repeat a name.
    t.inline_form = true;
    VCHECK(serialize_field_string(t, "name", v.name));
    VCHECK(serialize_field_string(t, "value", v.value));
    return t;
}

Result<TomlTable> serialize_action(const Action& a) {
    TomlTable t;
    // Keeps the whole action, nested steps included, in braces behind its key. NestingCheck also
    // relies on this mark to end its path at the action.
    t.inline_form = true;
    VCHECK(serialize_field_str(t, "type", a.type_word()));
    // Picks the fields by the alternative held in the variant. A new alternative compiles without
    // a branch here and is then written with its type alone, so one that has fields needs its own
    // branch.
    Status st = std::visit(
        [&t](const auto& k) -> Status {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, action::Volume> || std::is_same_v<K, action::Brightness>) {
                return serialize_field_i32(t, "delta", k.delta);
            } else if constexpr (std::is_same_v<K, action::SetOutput> ||
                                 std::is_same_v<K, action::SetInput> || std::is_same_v<K, action::App>) {
                return serialize_field_string(t, "name", k.name);
            } else if constexpr (std::is_same_v<K, action::Shell>) {
                return serialize_field_string(t, "cmd", k.cmd);
            } else if constexpr (std::is_same_v<K, action::Open>) {
                return serialize_field_string(t, "target", k.target);
            } else if constexpr (std::is_same_v<K, action::Http>) {
                VCHECK(serialize_field_string(t, "method", k.method));
                VCHECK(serialize_field_string(t, "url", k.url));
                if (!k.query.empty()) VCHECK(serialize_field_pairs(t, "query", k.query));
                if (!k.headers.empty()) VCHECK(serialize_field_pairs(t, "headers", k.headers));
                // An absent body writes no key, whereas an empty one is kept as `body = ""`.
                return serialize_field_opt_string(t, "body", k.body);
            } else if constexpr (std::is_same_v<K, action::Mqtt>) {
                VCHECK(serialize_field_string(t, "server", k.server));
                VCHECK(serialize_field_string(t, "topic", k.topic));
                // The empty message, retain false and qos 0 are left out, so these must also be
                // the values a reader assumes for missing keys.
                if (!k.message.empty()) VCHECK(serialize_field_string(t, "message", k.message));
                if (k.retain) VCHECK(serialize_field_bool(t, "retain", k.retain));
                if (k.qos != 0) VCHECK(serialize_field_u8(t, "qos", k.qos));
                return {};
            } else if constexpr (std::is_same_v<K, action::Page>) {
                return serialize_field_string(t, "to", k.to);
            } else if constexpr (std::is_same_v<K, action::Hotkey>) {
                return serialize_field_string(t, "keys", k.keys);
            } else if constexpr (std::is_same_v<K, action::Media>) {
                return serialize_field_media_command(t, "command", k.command);
            } else if constexpr (std::is_same_v<K, action::Ha>) {
                VCHECK(serialize_field_string(t, "service", k.service));
                VCHECK(serialize_field_string(t, "entity", k.entity));
                return serialize_field_opt_string(t, "data", k.data);
            } else if constexpr (std::is_same_v<K, action::HaAdjust>) {
                VCHECK(serialize_field_string(t, "entity", k.entity));
                return serialize_field_i32(t, "step", k.step);
            } else if constexpr (std::is_same_v<K, action::Gitlab>) {
                VCHECK(serialize_field_string(t, "project", k.project));
                VCHECK(serialize_field_opt_string(t, "branch", k.branch));
                return serialize_field_gitlab_command(t, "command", k.command);
            } else if constexpr (std::is_same_v<K, action::Obs>) {
                VCHECK(serialize_field_obs_command(t, "command", k.command));
                return serialize_field_opt_string(t, "name", k.name);
            } else if constexpr (std::is_same_v<K, action::Delay>) {
                return serialize_field_u32(t, "ms", k.ms);
            } else if constexpr (std::is_same_v<K, action::Sequence>) {
                // Recurses into serialize_action for every step, so the tree grows as deep as the
                // sequences are nested.
                return serialize_field_action_list(t, "steps", k.steps);
            } else {
                // mute, cycle_output, cycle_input, mic_mute, vpn: no keys
                return {};
            }
        },
        a.v);
    // A failed field discards the partly filled table and passes only the error on.
    if (!st) return std::move(st).error();
    return t;
}

// ---------------------------------------------------------------- documents

namespace {

// The root of a configuration document without its pages.
Result<TomlTable> config_root(const Config& c) {
    TomlTable root;
    // Always written, so the text starts with a plain key even when everything else has its
    // default.
    VCHECK(serialize_field_u8(root, "brightness", c.brightness));
    VCHECK(serialize_field_opt_path(root, "font", c.font));
    if (c.appearance != Appearance::System) VCHECK(serialize_field_appearance(root, "appearance", c.appearance));
    // The test repeats what serialize_audio_config leaves out; without it, two empty lists would
    // produce an empty `[audio]` section.
    if (!c.audio.outputs.empty() || !c.audio.inputs.empty()) VCHECK(serialize_field_audio(root, "audio", c.audio));
    if (!c.mqtt.servers.empty()) VCHECK(serialize_field_mqtt(root, "mqtt", c.mqtt));
    if (!c.homeassistant.url.empty() || !c.homeassistant.token.empty()) {
        VCHECK(serialize_field_homeassistant(root, "homeassistant", c.homeassistant));
    }
    if (!gitlab_is_default(c.gitlab)) VCHECK(serialize_field_gitlab(root, "gitlab", c.gitlab));
    if (c.vpn.command) VCHECK(serialize_field_vpn(root, "vpn", c.vpn));
    if (!c.obs.address.empty() || !c.obs.password.empty()) VCHECK(serialize_field_obs(root, "obs", c.obs));
    if (c.saver != Saver{}) VCHECK(serialize_field_saver(root, "saver", c.saver));
    // Only the value false is written; a missing key stands for true.
    if (!c.announce_pages) VCHECK(serialize_field_bool(root, "announce_pages", c.announce_pages));
    if (!c.keys.empty()) VCHECK(serialize_field_key_map(root, "keys", c.keys));
    if (!c.buttons.empty()) VCHECK(serialize_field_button_map(root, "buttons", c.buttons));
    if (!c.knobs.empty()) VCHECK(serialize_field_knob_map(root, "knobs", c.knobs));
    return root;
}

}  // namespace

// The pages are the root's last field and are written as its last sections,
// one `[[pages]]` entry each: each is built, checked and written on its own.
Status write_config(const Config& c, const TextSink& out, WriterSettings settings) {
    // Any failure in the root's fields returns before the first call of the sink, which then has
    // received nothing.
    VTRY(const TomlTable root, config_root(c));
    VCHECK(check_nesting(root));
    Emitter emitter(settings);
    emitter.body(root, "");
    // The string taken lives only until this call ends, so a sink that is handed a view of it must
    // use or copy it at once.
    out(emitter.take());
    for (size_t i = 0; i < c.pages.size(); ++i) {
        // Each page's tree is released at the end of its round, so only one page is held as a tree
        // at a time.
        VTRY(const TomlTable page, serialize_page(c.pages[i]));
        // The page's fields lie below the array and its element.
        VCHECK(check_nesting(page, {"pages", std::to_string(i + 1)}, 3));
        // Reached only after the page has been built and checked, so a refused page adds no text,
        // while the pages before it have already gone to the sink.
        emitter.table_array_entry(page, "pages");
        out(emitter.take());
    }
    return {};
}

Result<std::string> serialize_config(const Config& c, WriterSettings settings) {
    std::string text;
    // If a page fails, the pieces gathered so far are dropped and the caller gets only the error.
    VCHECK(write_config(c, [&text](std::string_view piece) { text += piece; }, settings));
    return text;
}

Result<std::string> serialize_page_document(const Page& page, WriterSettings settings) {
    TomlTable root;
    // The fields go straight into the root, so a key's header reads `[keys.1]` here and
    // `[pages.keys.1]` in a configuration.
    VCHECK(page_fields(root, page));
    return checked_document(root, settings);
}

}  // namespace vestrel::config
