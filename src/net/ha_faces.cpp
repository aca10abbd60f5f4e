/*
 * Turns a Home Assistant entity into what a key shows: text, symbol, tone and blinking.
 * ha_entity_face decides in a fixed order, first by the connection's status, then by whether the
 * entity is known and its state usable, and hands the rest to domain_face, which goes by the part
 * of the id before the dot. Nothing is stored here, and the time is passed in, so a ringing event
 * entity goes quiet only when its face is asked for again.
 */
#include "net/ha_faces.hpp"

#include "net/ws_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vestrel::net {

using live::LiveValue;
namespace status = live::service_status;

namespace {

// The faces here use tone 0 for something on, open or active, 1 for something at rest or without
// such a difference, and 5 where there is no usable state.
LiveValue face(std::string text, std::string symbol, uint8_t tone, bool blink = false) {
    return LiveValue{.text = std::move(text), .symbol = std::move(symbol), .blink = blink, .tone = tone};
}

// The entity's unit when it is a non-empty text.
std::string state_with_unit(const live::HaState& s) {
    const std::string* unit = json_text(s.attributes, "unit_of_measurement");
    if (unit && !unit->empty()) return fmt::format("{} {}", s.state, *unit);
    return s.state;
}

bool ringing(const live::HaState& s, std::chrono::steady_clock::time_point now) {
    if (!s.changed_at) return false;
    // A change stamped later than now counts as age zero and rings, instead of giving a negative
    // age.
    auto age = now > *s.changed_at ? now - *s.changed_at : std::chrono::steady_clock::duration::zero();
    // The age is cut to whole seconds before comparing: 29.9 s counts as 29 and still rings, 30 s
    // does not.
    return std::chrono::duration_cast<std::chrono::seconds>(age) <= kHaEventRingSeconds;
}

std::string climate_text(const live::HaState& s, const std::string& name) {
    auto current = json_number(json_member(s.attributes, "current_temperature"));
    if (!current) return name;
    // Rounded to one decimal, then written with a decimal comma: 21.46 becomes "21,5 °C". Without
    // a numeric reading the key shows the name.
    std::string text = fmt::format("{:.1f} °C", *current);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

LiveValue domain_face(std::string_view domain, const live::HaState& s, std::string name,
                      std::chrono::steady_clock::time_point now) {
    const std::string& st = s.state;
    uint8_t on_tone = st == "on" ? 0 : 1;
    if (domain == "fan") return face(std::move(name), "fan", on_tone);
    // Only "locked" gives the closed lock; any other state, "jammed" for example, shows it open.
    // Covers below treat "closed" the same way.
    if (domain == "lock") return st == "locked" ? face(std::move(name), "lock", 1) : face(std::move(name), "lock-open", 0);
    if (domain == "light") return face(std::move(name), "lightbulb", on_tone);
    static constexpr std::array<std::string_view, 5> kPower = {"switch", "siren", "automation", "humidifier",
                                                               "input_boolean"};
    if (std::find(kPower.begin(), kPower.end(), domain) != kPower.end()) return face(std::move(name), "power", on_tone);
    if (domain == "vacuum") return face(std::move(name), "robot", st == "cleaning" ? 0 : 1);
    if (domain == "script" || domain == "button" || domain == "input_button") return face(std::move(name), "play", 1);
    if (domain == "scene") return face(std::move(name), "sparkle", 1);
    if (domain == "cover")
        return st == "closed" ? face(std::move(name), "arrows-in-line-vertical", 1)
                              : face(std::move(name), "arrows-out-line-vertical", 0);
    if (domain == "event")
        return ringing(s, now) ? face(std::move(name), "bell-ringing", 0, true) : face(std::move(name), "bell", 1);
    if (domain == "climate") return face(climate_text(s, name), "thermometer", st == "off" ? 1 : 0);
    if (domain == "media_player") return st == "playing" ? face(std::move(name), "pause", 0) : face(std::move(name), "play", 1);
    if (domain == "binary_sensor")
        return st == "on" ? face(std::move(name), "bell-ringing", 0, true) : face(std::move(name), "circle", 1);
    // Sensors and all domains not named above show their value in place of their name, such as "40
    // %".
    return face(state_with_unit(s), "gauge", 1);
}

}  // namespace

LiveValue ha_entity_face(const live::LiveState& state, std::string_view entity_id,
                         std::chrono::steady_clock::time_point now) {
    if (std::holds_alternative<status::Off>(state.ha_status)) return face("Kein HA", "house", 5);
    if (!std::holds_alternative<status::Connected>(state.ha_status)) return face("Offline", "house", 5);
    auto it = state.ha_states.find(std::string(entity_id));
    if (it == state.ha_states.end()) return face("Unbekannt", "question", 5);
    const live::HaState& s = it->second;
    const std::string* friendly = json_text(s.attributes, "friendly_name");
    std::string name = friendly ? *friendly : std::string(entity_id);
    // Without a dot, find gives npos and the whole id is taken as the domain.
    std::string_view domain = entity_id.substr(0, entity_id.find('.'));
    // Event entities are exempt and keep their bell: their state is the time of the last event,
    // which is "unknown" until the first one.
    if ((s.state == "unknown" || s.state == "unavailable") && domain != "event") return face(std::move(name), "plugs", 5);
    return domain_face(domain, s, std::move(name), now);
}

}  // namespace vestrel::net
