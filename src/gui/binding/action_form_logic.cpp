/*
 * Holds the decisions of the action forms as functions without drawing or stored state: results
 * depend on the arguments, so they can be tested without a window. The forms call them each frame
 * to fill drop-downs, pick their faces and choose warnings. Missing names and failed checks come
 * back as values, and the form decides how to show them.
 */
#include "gui/binding/action_form_logic.hpp"

#include "config/bindings.hpp"
#include "core/unicode.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/value_fields.hpp"
#include "system/hotkey.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vestrel::gui {

// With the match text "speaker" and the devices "Desk Speaker" and "Headset", the result is
// "speaker", "Headset". An empty match text is still listed itself.
std::vector<std::string> device_choices(std::span<const config::OutputConfig> entries,
                                        std::span<const audio::AudioDevice> devices) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.match);
    for (const auto& d : devices) {
        bool covered = std::any_of(entries.begin(), entries.end(), [&](const config::OutputConfig& e) {
            return config::contains_ignore_case(d.name, e.match);
        });
        if (!covered) out.push_back(d.name);
    }
    return out;
}

std::string choice_face(const std::string& value) {
    return value.empty() ? std::string("wählen") : truncate_chars(value, kComboFaceChars);
}

std::string page_face(const std::string& to) {
    if (to == "next") return "Nächste Seite";
    if (to == "previous") return "Vorige Seite";
    return truncate_chars(to, kComboFaceChars);
}

// The two keywords are tested before the lookup, so they count as present whatever the pages are
// called.
bool page_target_missing(const config::Config& cfg, const std::string& to) {
    if (to == "next" || to == "previous") return false;
    return !config::find_page(cfg, to).has_value();
}

std::optional<size_t> ha_preset_of(std::string_view service) {
    for (size_t i = 0; i < kHaPresets.size(); ++i) {
        if (kHaPresets[i].service == service) return i;
    }
    return std::nullopt;
}

std::string_view obs_command_label(config::ObsCommand c) {
    for (const auto& o : kObsCommands) {
        if (o.command == c) return o.label;
    }
    return {};
}

std::vector<std::string> obs_name_choices(config::ObsCommand command, const live::ObsState& obs,
                                          const std::string& current) {
    std::vector<std::string> names;
    if (command == config::ObsCommand::Scene) names = obs.scenes;
    else if (command == config::ObsCommand::Mute) names = collect_known_names(obs.inputs, obs.input_muted);
    // An empty list stays empty even with a current name, because obs_form then draws a text field
    // instead of a drop-down.
    if (!names.empty() && !current.empty() && std::find(names.begin(), names.end(), current) == names.end()) {
        names.push_back(current);
    }
    return names;
}

// Trimming only decides whether the text is blank; " Cam " is returned with its spaces.
std::optional<std::string> obs_name_from_edit(std::string text) {
    if (unicode::trim(text).empty()) return std::nullopt;
    return text;
}

std::vector<std::pair<std::string, bool>> obs_warnings(const config::action::Obs& a, const config::Config& cfg,
                                                       const live::ObsState& obs, bool connected) {
    std::vector<std::pair<std::string, bool>> out;
    // Names are checked only while connected. The bool of each warning means red when true, orange
    // when false.
    if (a.name && connected) {
        const std::string name = live::obs_name_text(*a.name);
        if (a.command == config::ObsCommand::Scene &&
            std::find(obs.scenes.begin(), obs.scenes.end(), name) == obs.scenes.end()) {
            out.emplace_back("Diese Szene gibt es in OBS nicht.", true);
        }
        if (a.command == config::ObsCommand::Mute && !obs.input_muted.count(name)) {
            out.emplace_back("Diese Quelle gibt es in OBS nicht, oder sie hat keinen Ton.", true);
        }
    }
    // A blank address takes precedence: the milder "not connected" line appears only when an
    // address is set.
    if (unicode::trim(cfg.obs.address).empty()) {
        out.emplace_back("OBS ist noch nicht eingerichtet – das geht auf der Seite „Dienste“.", true);
    } else if (!connected) {
        out.emplace_back("OBS ist gerade nicht verbunden.", false);
    }
    return out;
}

std::string app_name_of(const std::filesystem::path& chosen) {
    // A path ending in a slash has no file name, so "/Applications/Foo.app/" is first cut to
    // "/Applications/Foo.app"; the stem is then "Foo".
    std::filesystem::path p = chosen.has_filename() ? chosen : chosen.parent_path();
    return unicode::utf8_lossy(p.stem().native());
}

RecorderStep recorder_step(std::span<const KeyPress> presses) {
    // The default step keeps recording and carries no text, so a frame without presses changes
    // nothing.
    if (presses.empty()) return {};
    const KeyPress& first = presses.front();
    if (first.key == RecKey::Escape) return {false, std::nullopt};
    if (auto text = hotkey_recorder(first)) return {false, std::move(text)};
    return {};
}

std::optional<std::string> hotkey_warning(const std::string& keys) {
    // Blank text is a hotkey not filled in yet, not an error.
    if (unicode::trim(keys).empty()) return std::nullopt;
    auto script = system::hotkey_script(keys);
    if (script) return std::nullopt;
    return fmt::format("{:#}", script.error());
}

}  // namespace vestrel::gui
