/*
 * Turns the bytes of a configuration file into a checked Config and resolves the paths written in
 * it. load_config reads the file, passes the text through parse_config and then sets config_dir,
 * which resolve_config_path needs for relative paths. parse_config works on text alone and stops
 * at the first rule broken, so a caller gets either a whole configuration or one message. The page
 * and server checks return a bare message, to which parse_config adds the section. The key, button
 * and knob checks name the section themselves.
 */
#include "config/store.hpp"

#include "config/reader.hpp"
#include "core/regular_file.hpp"
#include "core/file_write.hpp"
#include "core/free_heap.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <unordered_set>

namespace vestrel::config {

namespace {

const char* home_env() { return std::getenv("HOME"); }

// Exactly one digit: "3" passes, while "03", "7" and the empty name do not.
bool is_key_name(const std::string& name) {
    return name.size() == 1 && name[0] >= '1' && name[0] <= '6';
}

bool is_button_name(const std::string& name) {
    return name.size() == 1 && name[0] >= '1' && name[0] <= '3';
}

bool is_knob_name(const std::string& name) {
    for (std::string_view k : kKnobNames) {
        if (name == k) return true;
    }
    return false;
}

// With section "keys", name "9" and count 6 this gives "[keys.9] gibt es nicht – erlaubt sind
// keys.1 bis keys.6".
std::string name_message(std::string_view section, const std::string& name, int count) {
    return fmt::format("[{}.{}] gibt es nicht – erlaubt sind {}.1 bis {}.{}", section, name, section,
                       section, count);
}

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    return read_regular_file(path, kTextFileLimit);
}

Status write_text_file(const std::filesystem::path& path, std::string_view text, mode_t new_bits) {
    return write_file(path, text, new_bits).context(fmt::format("{} lässt sich nicht schreiben", display_path(path)));
}

// For messages only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file.
std::string display_path(const std::filesystem::path& p) { return unicode::utf8_lossy(p.native()); }

std::filesystem::path default_config_path() {
    const char* home = home_env();
    // Without HOME the result is relative, ".config/vestrel/config.toml", and depends on the
    // working directory.
    std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path();
    return base / ".config" / "vestrel" / "config.toml";
}

std::filesystem::path resolve_config_path(const Config& cfg, const std::filesystem::path& written) {
    const std::string& s = written.native();
    const char* home = home_env();
    // Only "~" alone or before a slash means the home folder; "~name/x", or any "~" without HOME,
    // is taken as relative to config_dir.
    if (home && (s == "~" || s.starts_with("~/"))) {
        // Skips every slash after the "~": "~//a.png" leaves "a.png". A remaining leading slash
        // would make the rest absolute, and joining it would drop the home folder.
        size_t rest = 1;
        while (rest < s.size() && s[rest] == '/') ++rest;
        if (rest == s.size()) return std::filesystem::path(home);
        return std::filesystem::path(home) / s.substr(rest);
    }
    if (!s.empty() && s[0] == '/') return written;
    return cfg.config_dir / written;
}

std::filesystem::path config_dir_of(const std::filesystem::path& file) { return file.parent_path(); }

Result<Config> load_config(const std::filesystem::path& path) { return load_config(path, {}); }

Result<Config> load_config(const std::filesystem::path& path, const std::function<void(std::string_view)>& look) {
    auto read = read_file(path);
    // The callback sees the raw bytes, even those that fail the checks below. It has to run before
    // the text is moved into the parser.
    if (read.ok() && look) look(*read);
    // Bad encoding becomes a read error, so it gets the same "lässt sich nicht lesen" context as a
    // failed read.
    if (read.ok() && !unicode::valid_utf8(*read)) read = fail("stream did not contain valid UTF-8");
    if (!read) {
        return std::move(read).error().context(
            fmt::format("Config {} lässt sich nicht lesen", display_path(path)));
    }
    auto cfg = parse_config(std::move(*read));
    return_free_heap();  // the text and the reader's tree, scattered between the records
    if (!cfg) {
        return std::move(cfg).error().context(fmt::format("Fehler in der Config {}", display_path(path)));
    }
    // Set last, because parse_config hands back an empty config_dir.
    cfg->config_dir = config_dir_of(path);
    return cfg;
}

Status check_key_names(const KeyMap& keys) {
    for (const auto& [name, record] : keys) {
        if (!is_key_name(name)) return fail(name_message("keys", name, 6));
    }
    return {};
}

Status check_button_names(const ButtonMap& buttons) {
    for (const auto& [name, record] : buttons) {
        if (!is_button_name(name)) return fail(name_message("buttons", name, 3));
    }
    return {};
}

Status check_knob_names(const KnobMap& knobs) {
    for (const auto& [name, record] : knobs) {
        if (!is_knob_name(name)) {
            return fail(fmt::format("[knobs.{}] gibt es nicht – erlaubt sind left, big und right", name));
        }
    }
    return {};
}

// Names are compared trimmed and in lower case, so "Musik" and " musik " count as duplicates, and
// "START" is refused.
std::optional<std::string> check_page_names(const Config& cfg) {
    std::unordered_set<std::string> earlier;
    earlier.reserve(cfg.pages.size());
    for (size_t i = 0; i < cfg.pages.size(); ++i) {
        const std::string& name = cfg.pages[i].name;
        std::string folded = unicode::to_lower(unicode::trim(name));
        // The first entry of pages is reported as "Seite 2", so the number is not the index.
        if (folded.empty()) return fmt::format("Seite {} hat keinen Namen", i + 2);
        if (folded == "previous" || folded == "next" || folded == "start") {
            return fmt::format("Eine Seite darf nicht „{}“ heißen", name);
        }
        if (!earlier.insert(std::move(folded)).second) {
            return fmt::format("Den Seitennamen „{}“ gibt es doppelt", name);
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_mqtt_servers(const std::vector<MqttServer>& servers) {
    // The views point into `servers`, which stays unchanged while the set lives. Names are
    // compared exactly here: "Home" and "home" may stand side by side, unlike page names.
    std::unordered_set<std::string_view> earlier;
    earlier.reserve(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        const MqttServer& s = servers[i];
        if (blank(s.name)) return fmt::format("MQTT-Server {} hat keinen Namen", i + 1);
        if (blank(s.host)) return fmt::format("MQTT-Server „{}“ hat keine Adresse", s.name);
        if (!earlier.insert(s.name).second) {
            return fmt::format("Den MQTT-Server-Namen „{}“ gibt es doppelt", s.name);
        }
    }
    return std::nullopt;
}

Result<Config> parse_config(std::string text) {
    auto read = read_config_text(std::move(text));
    if (!read) return fail(read.error().display());
    Config cfg = std::move(*read);

    if (cfg.brightness > 100) return fail("brightness muss zwischen 0 und 100 liegen");
    if (cfg.saver.dim_to > 100) return fail("[saver] dim_to muss zwischen 0 und 100 liegen");

    VCHECK(check_key_names(cfg.keys));
    VCHECK(check_button_names(cfg.buttons));
    VCHECK(check_knob_names(cfg.knobs));
    for (const Page& p : cfg.pages) {
        VCHECK(check_key_names(p.keys));
        VCHECK(check_button_names(p.buttons));
        VCHECK(check_knob_names(p.knobs));
    }

    if (auto msg = check_page_names(cfg)) return fail("[[pages]]: " + *msg);

    for (const OutputConfig& o : cfg.audio.inputs) {
        if (blank(o.match)) return fail("[[audio.inputs]]: match darf nicht leer sein");
    }
    for (const OutputConfig& o : cfg.audio.outputs) {
        if (blank(o.match)) return fail("[[audio.outputs]]: match darf nicht leer sein");
    }

    if (auto msg = check_mqtt_servers(cfg.mqtt.servers)) return fail("[[mqtt.servers]]: " + *msg);

    // Text alone has no folder; the caller must set config_dir before relative paths are resolved.
    cfg.config_dir.clear();
    return cfg;
}

}  // namespace vestrel::config
