/*
 * Turns control ids and actions into German text without keeping any state: each call builds a new
 * string from its argument alone. Both action functions visit the variant `a.v` and pick a branch
 * by type at compile time. Their last branch asserts that the remaining type is a sequence, so a
 * new kind of action does not compile until both have a branch for it. The long form borrows the
 * short form's words for media, GitLab and OBS actions; the short form must not call back, or the
 * two would recurse.
 */
#include "config/describe.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace vestrel::config {

// Keys and buttons return from the first switch; only knobs leave it and are named by position in
// the second.
std::string control_name(ControlId id) {
    switch (id.kind) {
        case ControlKind::Key:
            return fmt::format("Taste {}", id.index + 1);
        case ControlKind::Button:
            return fmt::format("Knopf {}", id.index + 1);
        case ControlKind::Knob:
            break;
    }
    switch (id.index) {
        case 0:
            return "Regler links";
        case 1:
            return "Großer Regler";
        // Index 2 and anything above it land here, so an out-of-range knob reads as the right one.
        default:
            return "Regler rechts";
    }
}

namespace {

// The verb of a Home Assistant service: the part after its last ".".
std::string ha_verb(std::string_view service) {
    // The last dot counts: for "light.turn_on" `dot` is 5 and `part` becomes "turn_on", which
    // gives "Einschalten". Without a dot the whole text is the verb; with a dot at the very end
    // `part` is empty and so is the result.
    const size_t dot = service.rfind('.');
    std::string_view part = dot == std::string_view::npos ? service : service.substr(dot + 1);
    if (part == "toggle") return "Umschalten";
    if (part == "turn_on") return "Einschalten";
    if (part == "turn_off") return "Ausschalten";
    // A verb without a German word is shown as it stands, with underscores turned into spaces:
    // "media_player.volume_up" gives "volume up". The copy is needed because `part` only views the
    // caller's text.
    std::string out(part);
    for (char& c : out) {
        if (c == '_') c = ' ';
    }
    return out;
}

}  // namespace

std::string action_short_label(const Action& a) {
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, action::Volume>) {
                return "Lautstärke";
            } else if constexpr (std::is_same_v<K, action::Mute>) {
                return "Stumm";
            } else if constexpr (std::is_same_v<K, action::CycleOutput>) {
                return "Ausgang wechseln";
            } else if constexpr (std::is_same_v<K, action::SetOutput>) {
                // The configured name is the whole label, so an empty name gives an empty label.
                return k.name;
            } else if constexpr (std::is_same_v<K, action::CycleInput>) {
                return "Mikro wechseln";
            } else if constexpr (std::is_same_v<K, action::SetInput>) {
                return k.name;
            } else if constexpr (std::is_same_v<K, action::Shell>) {
                return "Shell";
            } else if constexpr (std::is_same_v<K, action::Open>) {
                return "Öffnen";
            } else if constexpr (std::is_same_v<K, action::App>) {
                return k.name;
            } else if constexpr (std::is_same_v<K, action::Brightness>) {
                return "Helligkeit";
            } else if constexpr (std::is_same_v<K, action::MicMute>) {
                return "Mikro stumm";
            } else if constexpr (std::is_same_v<K, action::Http>) {
                return fmt::format("HTTP {}", k.method);
            } else if constexpr (std::is_same_v<K, action::Mqtt>) {
                return fmt::format("MQTT {}", k.topic);
            } else if constexpr (std::is_same_v<K, action::Page>) {
                // The comparison is exact, so "Next" is taken for a page name and reads "Seite
                // Next".
                if (k.to == "next") return "Nächste Seite";
                if (k.to == "previous") return "Vorige Seite";
                return fmt::format("Seite {}", k.to);
            } else if constexpr (std::is_same_v<K, action::Hotkey>) {
                return k.keys;
            } else if constexpr (std::is_same_v<K, action::Media>) {
                switch (k.command) {
                    case MediaCommand::PlayPause:
                        return "Play/Pause";
                    case MediaCommand::Next:
                        return "Nächster Titel";
                    case MediaCommand::Previous:
                        return "Voriger Titel";
                }
                // Reached only by a value outside the enumerators, which then gets an empty label.
                return {};
            } else if constexpr (std::is_same_v<K, action::Vpn>) {
                return "VPN";
            } else if constexpr (std::is_same_v<K, action::Ha>) {
                return ha_verb(k.service);
            } else if constexpr (std::is_same_v<K, action::HaAdjust>) {
                return "Regeln";
            } else if constexpr (std::is_same_v<K, action::Gitlab>) {
                // Every command other than `Retry` shares the plain label.
                return k.command == GitlabCommand::Retry ? "Pipeline neu" : "Pipeline";
            } else if constexpr (std::is_same_v<K, action::Obs>) {
                switch (k.command) {
                    case ObsCommand::Scene:
                        // The fallback word stands in only for a name that is not set; a name that
                        // is set but empty is returned as it is.
                        return k.name ? *k.name : std::string("Szene");
                    case ObsCommand::Record:
                        return "Aufnahme";
                    case ObsCommand::Stream:
                        return "Stream";
                    case ObsCommand::VirtualCam:
                        return "Virt. Kamera";
                    case ObsCommand::Mute:
                        // With the name "Mic" this reads "Mic stumm", without one "Quelle stumm".
                        return fmt::format("{} stumm", k.name ? *k.name : std::string("Quelle"));
                }
                return {};
            } else if constexpr (std::is_same_v<K, action::Delay>) {
                return "Pause";
            } else {
                static_assert(std::is_same_v<K, action::Sequence>);
                // Counts direct steps only: a delay followed by a nested sequence of three reads
                // "2 Aktionen".
                return fmt::format("{} Aktionen", k.steps.size());
            }
        },
        a.v);
}

// The lambda captures `a` because some branches pass the whole action on to `action_short_label`,
// while `k` is only the alternative inside it. Formatting `a` itself with "{}" in here would never
// end, since the formatter for `Action` calls this function.
std::string describe_action(const Action& a) {
    return std::visit(
        [&a](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, action::Volume>) {
                // The "+" in the format writes the sign for increases too: 5 gives "+5", -5 gives
                // "-5" and 0 gives "+0".
                return fmt::format("Lautstärke {:+} %", k.delta);
            } else if constexpr (std::is_same_v<K, action::Mute>) {
                return "Stumm an/aus";
            } else if constexpr (std::is_same_v<K, action::CycleOutput>) {
                return "nächstes Ausgabegerät";
            } else if constexpr (std::is_same_v<K, action::SetOutput>) {
                return fmt::format("Ausgabegerät \"{}\"", k.name);
            } else if constexpr (std::is_same_v<K, action::CycleInput>) {
                return "nächstes Eingabegerät";
            } else if constexpr (std::is_same_v<K, action::SetInput>) {
                return fmt::format("Eingabegerät \"{}\"", k.name);
            } else if constexpr (std::is_same_v<K, action::Shell>) {
                // The command is an argument and not part of the format string, so braces in it
                // come out unchanged.
                return fmt::format("Shell: {}", k.cmd);
            } else if constexpr (std::is_same_v<K, action::Open>) {
                return fmt::format("öffnen: {}", k.target);
            } else if constexpr (std::is_same_v<K, action::App>) {
                return fmt::format("App: {}", k.name);
            } else if constexpr (std::is_same_v<K, action::Brightness>) {
                return fmt::format("Helligkeit {:+} %", k.delta);
            } else if constexpr (std::is_same_v<K, action::MicMute>) {
                return "Mikrofon stumm an/aus";
            } else if constexpr (std::is_same_v<K, action::Http>) {
                return fmt::format("{} {}", k.method, k.url);
            } else if constexpr (std::is_same_v<K, action::Mqtt>) {
                return fmt::format("MQTT {}: {}", k.server, k.topic);
            } else if constexpr (std::is_same_v<K, action::Page>) {
                // Shows `to` as configured, so "next" reads "Seite: next" here although the short
                // label translates it.
                return fmt::format("Seite: {}", k.to);
            } else if constexpr (std::is_same_v<K, action::Hotkey>) {
                return fmt::format("Tastenkürzel {}", k.keys);
            } else if constexpr (std::is_same_v<K, action::Media>) {
                return fmt::format("Musik: {}", action_short_label(a));
            } else if constexpr (std::is_same_v<K, action::Vpn>) {
                return "VPN an/aus";
            } else if constexpr (std::is_same_v<K, action::Ha>) {
                return fmt::format("Home Assistant {} {}", k.service, k.entity);
            } else if constexpr (std::is_same_v<K, action::HaAdjust>) {
                return fmt::format("Home Assistant {} {:+}", k.entity, k.step);
            } else if constexpr (std::is_same_v<K, action::Gitlab>) {
                // The second visit lands in the GitLab branch of the short label, so a retry ends
                // in "Pipeline neu".
                return fmt::format("GitLab {}: {}", k.project, action_short_label(a));
            } else if constexpr (std::is_same_v<K, action::Obs>) {
                // The scene or source name arrives through the short label, fallback included:
                // muting "Mic" reads "OBS: Mic stumm".
                return fmt::format("OBS: {}", action_short_label(a));
            } else if constexpr (std::is_same_v<K, action::Delay>) {
                return fmt::format("{} ms warten", k.ms);
            } else {
                static_assert(std::is_same_v<K, action::Sequence>);
                return fmt::format("{} Aktionen nacheinander", k.steps.size());
            }
        },
        a.v);
}

}  // namespace vestrel::config
