/*
 * Checks how ha_entity_face turns a stored Home Assistant state into what a key shows. Each test
 * fills a LiveState by hand and compares the whole LiveValue, with no connection and no waiting.
 * The connection status is decided first, then whether the entity is known, then its domain and
 * state; for events the time since the last change counts too, which is why the caller passes the
 * time in.
 */
#include "net/ha_faces.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

using live::LiveValue;
using nlohmann::json;
namespace status = live::service_status;
using Clock = std::chrono::steady_clock;

// light.a has a state from the start, yet the connection comes first: without Connected its "on"
// is not shown. Connecting and Failed look alike, and the error text does not reach the key.
// light.b was never stored, hence "Unbekannt".
TEST(HaFace, ShowsTheConnectionWhileThereIsNoState) {
    live::LiveState s;
    s.ha_states["light.a"] = {"on", std::nullopt, json::object()};
    EXPECT_EQ(ha_entity_face(s, "light.a", Clock::now()), (LiveValue{"Kein HA", "house", false, 5}));
    s.ha_status = status::Connecting{};
    EXPECT_EQ(ha_entity_face(s, "light.a", Clock::now()), (LiveValue{"Offline", "house", false, 5}));
    s.ha_status = status::Failed{"Token ungültig"};
    EXPECT_EQ(ha_entity_face(s, "light.a", Clock::now()), (LiveValue{"Offline", "house", false, 5}));
    s.ha_status = status::Connected{"2024.6.1"};
    EXPECT_EQ(ha_entity_face(s, "light.b", Clock::now()), (LiveValue{"Unbekannt", "question", false, 5}));
}

// One row of the table: a state as it would be stored, and the complete face expected for it.
struct FaceCase {
    std::string entity;
    std::string state;
    json attributes;
    LiveValue face;
};

// Some rows pin down edge cases. States are compared with their case, so "On" is not on. A climate
// temperature is rounded and gets a comma, 21.46 to "21,5 °C", but a text "21" is no number and
// the name is shown instead. A sensor's state stays as sent, and an empty unit adds no blank.
// "unknown" means out of order, except for an event.
TEST(HaFace, FollowsTheDomainTable) {
    const json named{{"friendly_name", "Name"}};
    const FaceCase cases[] = {
        {"fan.a", "on", named, {"Name", "fan", false, 0}},
        {"fan.a", "off", named, {"Name", "fan", false, 1}},
        {"lock.tuer", "locked", named, {"Name", "lock", false, 1}},
        {"lock.tuer", "unlocked", named, {"Name", "lock-open", false, 0}},
        {"light.a", "on", {{"friendly_name", 3}}, {"light.a", "lightbulb", false, 0}},
        {"light.a", "On", named, {"Name", "lightbulb", false, 1}},
        {"switch.a", "on", named, {"Name", "power", false, 0}},
        {"siren.a", "off", named, {"Name", "power", false, 1}},
        {"automation.a", "on", named, {"Name", "power", false, 0}},
        {"humidifier.a", "on", named, {"Name", "power", false, 0}},
        {"input_boolean.a", "off", named, {"Name", "power", false, 1}},
        {"vacuum.a", "cleaning", named, {"Name", "robot", false, 0}},
        {"vacuum.a", "docked", named, {"Name", "robot", false, 1}},
        {"script.a", "on", named, {"Name", "play", false, 1}},
        {"button.a", "2024", named, {"Name", "play", false, 1}},
        {"input_button.a", "x", named, {"Name", "play", false, 1}},
        {"scene.a", "x", named, {"Name", "sparkle", false, 1}},
        {"cover.a", "closed", named, {"Name", "arrows-in-line-vertical", false, 1}},
        {"cover.a", "opening", named, {"Name", "arrows-out-line-vertical", false, 0}},
        {"climate.a", "heat", {{"current_temperature", 21.46}}, {"21,5 °C", "thermometer", false, 0}},
        {"climate.a", "off", {{"current_temperature", 19}}, {"19,0 °C", "thermometer", false, 1}},
        {"climate.a", "heat", {{"friendly_name", "Bad"}, {"current_temperature", "21"}}, {"Bad", "thermometer", false, 0}},
        {"media_player.a", "playing", named, {"Name", "pause", false, 0}},
        {"media_player.a", "paused", named, {"Name", "play", false, 1}},
        {"binary_sensor.a", "on", named, {"Name", "bell-ringing", true, 0}},
        {"binary_sensor.a", "off", named, {"Name", "circle", false, 1}},
        {"sensor.t", "21.5", {{"unit_of_measurement", "°C"}}, {"21.5 °C", "gauge", false, 1}},
        {"sensor.t", "21.5", {{"unit_of_measurement", ""}}, {"21.5", "gauge", false, 1}},
        {"weather.x", "sunny", json::object(), {"sunny", "gauge", false, 1}},
        {"light.a", "unavailable", named, {"Name", "plugs", false, 5}},
        {"sensor.t", "unknown", json::object(), {"sensor.t", "plugs", false, 5}},
        {"event.klingel", "unknown", named, {"Name", "bell", false, 1}},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, so no entity of an earlier row can influence the result.
        live::LiveState s;
        s.ha_status = status::Connected{"2024.6.1"};
        s.ha_states[c.entity] = {c.state, std::nullopt, c.attributes};
        EXPECT_EQ(ha_entity_face(s, c.entity, Clock::now()), c.face) << c.entity << " " << c.state;
    }
}

TEST(HaFace, EventRingsForThirtySecondsAfterAChange) {
    live::LiveState s;
    s.ha_status = status::Connected{"2024.6.1"};
    // Ringing is measured from this time and not from the timestamp in the state text. Passing
    // later times by hand makes the test exact without sleeping.
    auto changed = Clock::now();
    s.ha_states["event.klingel"] = {"2024-06-01T10:00:00", changed, json::object()};
    const LiveValue ringing{"event.klingel", "bell-ringing", true, 0};
    const LiveValue quiet{"event.klingel", "bell", false, 1};
    EXPECT_EQ(ha_entity_face(s, "event.klingel", changed - std::chrono::seconds(5)), ringing);  // clock before change
    EXPECT_EQ(ha_entity_face(s, "event.klingel", changed + std::chrono::milliseconds(29999)), ringing);
    // The limit itself is already quiet: 29,999 ms still rings, one more makes 30,000 ms and the
    // bell is still.
    EXPECT_EQ(ha_entity_face(s, "event.klingel", changed + std::chrono::milliseconds(29999) + std::chrono::milliseconds(1)), quiet);
}

}  // namespace
}  // namespace vestrel::net
