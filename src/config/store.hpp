// Where the configuration lives and how it is loaded: the default path, paths
// inside the configuration (`font`, key `icon`) made usable, reading a file,
// and the checks a configuration must pass beyond the TOML reader's, each with
// its German message. The first failing check ends the parse.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vestrel::config {

// $HOME/.config/vestrel/config.toml; without HOME the relative
// .config/vestrel/config.toml.
std::filesystem::path default_config_path();

// A path written in the configuration: "~" or "~/rest" with HOME set → the
// home folder joined with the rest; a text starting with "/" unchanged;
// anything else joined to `config_dir` ("~name/x", "~/x" without HOME, and
// an empty `config_dir` leaves it relative).
std::filesystem::path resolve_config_path(const Config& cfg, const std::filesystem::path& written);

// The most a configuration, backup, page file or launch agent may hold:
// generous, far above any file written by hand or by the program.
inline constexpr uint64_t kTextFileLimit = uint64_t(64) << 20;

// Reads a whole text file of the store (configuration, backups, page files,
// the launch agent) through the regular-file reader with kTextFileLimit;
// the error is its cause alone (the system's text, a file that is no regular
// one, or one that is too large).
Result<std::string> read_file(const std::filesystem::path& path);

// Writes a whole text file of the store (a page file, the launch agent) as
// core's write_file does: a new file gets `new_bits` under the process's
// file-creation mask, a file it replaces keeps its own. A failure is
// "{} lässt sich nicht schreiben" with the system's error.
Status write_text_file(const std::filesystem::path& path, std::string_view text, mode_t new_bits);

// Reads, parses and checks one file and sets `config_dir` to its folder.
// "Config {} lässt sich nicht lesen" (then the system's error) or
// "Fehler in der Config {}" (then the reader's error or the broken rule).
Result<Config> load_config(const std::filesystem::path& path);
// The same, and hands the bytes it read to `look` before they are parsed
// (only bytes that were read whole and are UTF-8).
Result<Config> load_config(const std::filesystem::path& path, const std::function<void(std::string_view)>& look);

// Parses and checks a text; `config_dir` stays empty. A reader error is its
// display text (with the position block where the reader has one), unchanged.
Result<Config> parse_config(std::string text);

// The control names of one map: keys "1".."6", buttons "1".."3", knobs
// "left", "big", "right", compared exactly. Fails for the first other name in
// map order.
Status check_key_names(const KeyMap& keys);
Status check_button_names(const ButtonMap& buttons);
Status check_knob_names(const KnobMap& knobs);

// The bare messages (without the "[[pages]]: " / "[[mqtt.servers]]: " that
// `parse_config` puts in front), or nothing when the names are fine.
std::optional<std::string> check_page_names(const Config& cfg);
std::optional<std::string> check_mqtt_servers(const std::vector<MqttServer>& servers);

// The folder of a file: the path without its last component, empty when it
// has none.
std::filesystem::path config_dir_of(const std::filesystem::path& file);

// A path as shown in messages: invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

// The text of a system error number, as messages show it as a cause.
using vestrel::system_error_text;

}  // namespace vestrel::config
