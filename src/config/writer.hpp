// Writing the configuration records as TOML: every record hands its keys in a
// fixed order (`type` first in actions) and leaves out most values equal to
// the reader's defaults; our own emitter keeps that order, which toml++'s
// writer cannot (it sorts keys). A written configuration reads back into
// equal records, `config_dir` aside.
//
// Layout: within a table, plain values (texts, numbers, booleans, arrays of
// plain values, actions) come first in the handed order, then the sections
// (`[table]` headers and `[[array]]` entries) in the handed order. Actions and
// everything inside them are written inline. Texts are basic strings with
// escapes, so any text reads back byte for byte.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::config {

struct TomlField;

// A table under construction: keys in the order handed over.
struct TomlTable {
    std::vector<TomlField> fields;
    // Written in place as `{ … }` (actions and their parts) rather than as a
    // section with its own header.
    bool inline_form = false;
};

struct TomlValue {
    enum class Kind : uint8_t { String, Integer, Boolean, Array, Table };
    Kind kind = Kind::String;
    std::string text;
    int64_t integer = 0;
    bool boolean = false;
    std::vector<TomlValue> elements;  // Array
    TomlTable table;                  // Table
};

struct TomlField {
    std::string key;
    TomlValue value;
};

struct WriterSettings {
    // Arrays of two or more elements spread over several lines, one element
    // per line. Every caller in the program asks for it.
    bool pretty = true;
};

// ---------------------------------------------------------------- documents

// The whole configuration; `config_dir` is never written. Fails for a path
// or text that is not valid UTF-8, and for actions nested deeper than the
// reader reads (toml::kMaxNestingDepth), naming the action:
// "„keys.1.action“ ist zu tief verschachtelt – so ließe sich die Datei nicht
// wieder einlesen".
Result<std::string> serialize_config(const Config& cfg, WriterSettings settings = {});

// Receives a text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// The same text as serialize_config, handed to `out` in pieces: first
// everything before the pages, then each `[[pages]]` entry on its own. Only
// one page is held as a tree at a time, so a large configuration is written
// (or compared, or hashed) without its whole tree or text in memory. On
// failure `out` has had the pieces before the fault.
Status write_config(const Config& cfg, const TextSink& out, WriterSettings settings = {});
// One page as a document of its own: `name`, `apps`, `keys`, `buttons`,
// `knobs`; fails as serialize_config does.
Result<std::string> serialize_page_document(const Page& page, WriterSettings settings = {});

// The TOML text of a table as a document root.
std::string write_toml_document(const TomlTable& root, WriterSettings settings = {});

// ---------------------------------------------------------------- records

Result<TomlTable> serialize_audio_config(const AudioConfig& v);
Result<TomlTable> serialize_mqtt_config(const MqttConfig& v);
Result<TomlTable> serialize_mqtt_server(const MqttServer& v);
Result<TomlTable> serialize_homeassistant(const HomeAssistant& v);
Result<TomlTable> serialize_gitlab(const Gitlab& v);
Result<TomlTable> serialize_obs(const Obs& v);
Result<TomlTable> serialize_vpn(const Vpn& v);
Result<TomlTable> serialize_saver(const Saver& v);
Result<TomlTable> serialize_key_config(const KeyConfig& v);
Result<TomlTable> serialize_button_config(const ButtonConfig& v);
Result<TomlTable> serialize_knob_config(const KnobConfig& v);
Result<TomlTable> serialize_page(const Page& v);
Result<TomlTable> serialize_output_config(const OutputConfig& v);
Result<TomlTable> serialize_pair(const Pair& v);
Result<TomlTable> serialize_action(const Action& v);

// The words of the enumerations as written.
std::string_view serialize_show(Show v);
std::string_view serialize_appearance(Appearance v);
std::string_view serialize_media_command(MediaCommand v);
std::string_view serialize_obs_command(ObsCommand v);

// A text as a TOML basic string, quotes included: `"` and `\` escaped, the
// control characters U+0000 to U+001F and U+007F as escapes. Expects UTF-8.
std::string toml_quote(std::string_view text);

}  // namespace vestrel::config
