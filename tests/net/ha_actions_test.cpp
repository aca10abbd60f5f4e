/*
 * Checks how a key's wish becomes a Home Assistant service call, using live state and a call
 * channel built in memory, with no server behind them. A named service goes through
 * check_ha_service, while a relative change goes through ha_adjust_step, which also needs the
 * entity's current state. Both yield either a ReadyHaCall or an ActionFailure with a short text
 * and a log text. The arithmetic for each domain is tested directly on ha_step_call, which returns
 * a call or a plain error text. The WebSocket address and the entity list are checked on their
 * own.
 */
#include "net/ha_actions.hpp"

#include "net/ha_connection.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

using nlohmann::json;
namespace status = live::service_status;

TEST(HaUrl, MakesTheWebSocketAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://ha.example:8123/", "wss://ha.example:8123/api/websocket"},
        {"http://homeassistant.local:8123", "ws://homeassistant.local:8123/api/websocket"},
        {"192.168.1.5:8123", "ws://192.168.1.5:8123/api/websocket"},
        {"  http://ha:8123///  ", "ws://ha:8123/api/websocket"},
        {"HTTPS://ha", "ws://HTTPS://ha/api/websocket"},
    };
    for (const auto& [base, url] : cases) EXPECT_EQ(ha_websocket_url(base), url) << base;
}

// The live state and call channel as the hub holds them.
struct Hub {
    // The receiving end is kept in the hub so that the channel has a receiver as long as the hub
    // lives. The tests read nothing from it; they look at the prepared call instead.
    explicit Hub(live::ServiceStatus s) {
        auto [tx, rx] = make_channel<HaCall>();
        calls = std::move(tx);
        queue = std::move(rx);
        state.state.ha_status = std::move(s);
    }
    void add(const std::string& entity, const std::string& st, json attributes) {
        state.state.ha_states[entity] = live::HaState{st, std::nullopt, std::move(attributes)};
    }
    live::SharedLiveState state;
    Sender<HaCall> calls;
    Receiver<HaCall> queue;
};

TEST(HaService, ChecksNameDataAndConnectionInThisOrder) {
    Hub up(status::Connected{"2024.6.1"});
    Hub down(status::Failed{"keine Antwort"});
    Hub starting(status::Connecting{});
    // A default-constructed sender stands for Home Assistant not being set up, as opposed to set
    // up but not connected.
    Sender<HaCall> none;
    const std::string json_error = "die Zusatzangaben müssen ein JSON-Objekt sein, z. B. {\"brightness_pct\": 50}";
    struct Case {
        Hub& hub;
        const Sender<HaCall>& calls;
        std::string service;
        std::optional<std::string> data;
        ActionFailure failure;
    };
    // The first case has a bad service name on a hub that is down, and the complaint about the
    // name wins. "[1, 2]" and "50" are valid JSON but no objects, so they are refused like broken
    // text; the nested case is an object, but 300,000 levels deep. With the empty sender the
    // answer is "Kein HA" even though the state says Connected, so the channel is looked at before
    // the status.
    const Case cases[] = {
        {down, down.calls, " lighttoggle ", std::nullopt,
         {"Fehler", "„ lighttoggle “ ist kein Dienst – erwartet wird z. B. light.toggle"}},
        {up, up.calls, "light.turn_on", "[1, 2]", {"Fehler", json_error}},
        {up, up.calls, "light.turn_on", "50", {"Fehler", json_error}},
        {up, up.calls, "light.turn_on", "{kaputt", {"Fehler", json_error}},
        {up, up.calls, "light.turn_on",
         "{\"a\": " + std::string(300'000, '[') + std::string(300'000, ']') + "}", {"Fehler", json_error}},
        {up, none, "light.toggle", std::nullopt, {"Kein HA", "Home Assistant ist nicht eingerichtet (Seite „Dienste“)"}},
        {down, down.calls, "light.toggle", std::nullopt, {"Offline", "Home Assistant nicht erreichbar: keine Antwort"}},
        {starting, starting.calls, "light.toggle", std::nullopt, {"Offline", "Home Assistant ist noch nicht verbunden"}},
    };
    for (const auto& c : cases) {
        auto prepared = check_ha_service(c.hub.state, c.calls, c.service, "light.buero", c.data);
        ASSERT_TRUE(std::holds_alternative<ActionFailure>(prepared)) << c.failure.log;
        EXPECT_EQ(std::get<ActionFailure>(prepared), c.failure);
    }
}

// Domain and service are divided at the first dot, so "light.turn_on.extra" gives "light" and
// "turn_on.extra"; the rest is not checked for further dots.
TEST(HaService, ReadyCallSplitsAtTheFirstDotAndTrims) {
    Hub up(status::Connected{"2024.6.1"});
    auto prepared = check_ha_service(up.state, up.calls, "  light.turn_on.extra ", " light.buero ",
                                     R"({"brightness_pct": 40})");
    auto* ready = std::get_if<ReadyHaCall>(&prepared);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->domain, "light");
    EXPECT_EQ(ready->service, "turn_on.extra");
    EXPECT_EQ(ready->entity, "light.buero");
    EXPECT_EQ(ready->data, (json{{"brightness_pct", 40}}));
    // Blank extra data counts as an empty object and not as broken JSON, and an empty entity is
    // allowed for a service call.
    auto blank = check_ha_service(up.state, up.calls, "scene.turn_on", "", "  \n ");
    EXPECT_EQ(std::get<ReadyHaCall>(blank).data, json::object());
    EXPECT_TRUE(std::get<ReadyHaCall>(blank).entity.empty());
}

// Shared by the two step tests. The failure cases leave service empty and put the expected error
// text into data.
struct StepCase {
    std::string entity;
    std::string state;
    json attributes;
    int32_t step;
    std::string service;
    std::string data;  // compact JSON, or the failure text
};

TEST(HaStep, TurnsAStepIntoTheDomainsCall) {
    // Percentages are clamped to 0 to 100: a fan at 3 with step -5 gives 0, a cover at 98 with 5
    // gives 100. A fan without a numeric percentage starts from 0, and 50.5 is rounded to 51. A
    // climate step is a tenth of a degree, so 21.0 with 5 gives 21.5; a volume step is a
    // hundredth, capped at 1.0. Number entities multiply by their step attribute, or by 1 without
    // one: 20.5 + 3 × 0.5 = 22 is cut to the maximum 21. The limits are ignored if one is missing
    // or min lies above max.
    const StepCase cases[] = {
        {"light.buero", "on", json::object(), 10, "light.turn_on", R"({"brightness_step_pct":10})"},
        {"fan.decke", "on", {{"percentage", 3}}, -5, "fan.set_percentage", R"({"percentage":0.0})"},
        {"fan.decke", "off", json::object(), 7, "fan.set_percentage", R"({"percentage":7.0})"},
        {"fan.decke", "on", {{"percentage", "viel"}}, 4, "fan.set_percentage", R"({"percentage":4.0})"},
        {"fan.decke", "on", {{"percentage", 50.5}}, 0, "fan.set_percentage", R"({"percentage":51.0})"},
        {"cover.rollo", "open", {{"current_position", 98}}, 5, "cover.set_cover_position", R"({"position":100.0})"},
        {"cover.rollo", "open", {{"current_position", 50}}, 5, "cover.set_cover_position", R"({"position":55.0})"},
        {"climate.bad", "heat", {{"temperature", 21.0}}, 5, "climate.set_temperature", R"({"temperature":21.5})"},
        {"climate.bad", "heat", {{"temperature", 21.0}}, -3, "climate.set_temperature", R"({"temperature":20.7})"},
        {"climate.bad", "heat", {{"temperature", 40}}, 200, "climate.set_temperature", R"({"temperature":60.0})"},
        {"media_player.kueche", "playing", {{"volume_level", 0.5}}, 3, "media_player.volume_set",
         R"({"volume_level":0.53})"},
        {"media_player.kueche", "playing", {{"volume_level", 0.99}}, 5, "media_player.volume_set",
         R"({"volume_level":1.0})"},
        {"input_number.ziel", "20.5", {{"step", 0.5}, {"min", 0}, {"max", 21}}, 3, "input_number.set_value",
         R"({"value":21.0})"},
        {"number.pumpe", "10", json::object(), -4, "number.set_value", R"({"value":6.0})"},
        {"number.pumpe", "10", {{"min", 20}, {"max", 5}}, 1, "number.set_value", R"({"value":11.0})"},
        {"number.pumpe", "10", {{"min", 0}}, -40, "number.set_value", R"({"value":-30.0})"},
    };
    for (const auto& c : cases) {
        // Number entities take their current value from the state string, the other domains that
        // compute a new value take it from the attributes.
        auto result = ha_step_call(c.entity, live::HaState{c.state, std::nullopt, c.attributes}, c.step);
        auto* call = std::get_if<HaStepCall>(&result);
        ASSERT_NE(call, nullptr) << c.entity << " " << c.step;
        EXPECT_EQ(call->service, c.service) << c.entity;
        // Comparing the dumped text also pins the number type: computed values are floats such as
        // 0.0, while the step for a light stays the integer 10. A leftover from floating-point
        // arithmetic would show here too.
        EXPECT_EQ(call->data.dump(), c.data) << c.entity << " " << c.step;
    }
}

TEST(HaStep, EntitiesWithoutTheNeededValueFail) {
    // Without a known starting value these domains refuse, where a fan would assume 0. A null
    // temperature counts as missing, and "12 l" is not read as 12 because the whole state must be
    // a number. An id without a dot is itself taken as the type in the error text.
    const StepCase cases[] = {
        {"cover.rollo", "open", json::object(), 5, "", "dieser Rollladen meldet keine Position"},
        {"climate.bad", "heat", {{"temperature", nullptr}}, 5, "", "diese Heizung meldet keine Solltemperatur"},
        {"media_player.tv", "on", json::object(), 5, "", "dieser Player meldet keine Lautstärke"},
        {"input_number.ziel", "unavailable", json::object(), 1, "", "die Entität hat gerade keinen Zahlenwert"},
        {"number.pumpe", "12 l", json::object(), 1, "", "die Entität hat gerade keinen Zahlenwert"},
        {"switch.kaffee", "on", json::object(), 1, "", "Entitäten vom Typ „switch“ lassen sich nicht schrittweise regeln"},
        {"ohnepunkt", "on", json::object(), 1, "", "Entitäten vom Typ „ohnepunkt“ lassen sich nicht schrittweise regeln"},
    };
    for (const auto& c : cases) {
        auto result = ha_step_call(c.entity, live::HaState{c.state, std::nullopt, c.attributes}, c.step);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.entity;
        EXPECT_EQ(std::get<std::string>(result), c.data);
    }
}

TEST(HaAdjust, DescribesTheStepAndChecksLikeAService) {
    Hub up(status::Connected{"2024.6.1"});
    up.add("light.buero", "on", json::object());
    up.add("cover.rollo", "open", json::object());
    // The description repeats the entity exactly as passed in, blanks included, and shows a sign
    // even for zero. Lookup and call use the trimmed id.
    auto light = ha_adjust_step(up.state, up.calls, " light.buero ", 0);
    EXPECT_EQ(light.description, " light.buero  +0");
    auto& ready = std::get<ReadyHaCall>(light.call);
    EXPECT_EQ(ready.domain, "light");
    EXPECT_EQ(ready.service, "turn_on");
    EXPECT_EQ(ready.entity, "light.buero");
    EXPECT_EQ(ready.data, (json{{"brightness_step_pct", 0}}));

    auto cover = ha_adjust_step(up.state, up.calls, "cover.rollo", -10);
    EXPECT_EQ(cover.description, "cover.rollo -10");
    // The plain text from the step calculation is wrapped into a failure with the short text
    // "Fehler".
    EXPECT_EQ(std::get<ActionFailure>(cover.call), (ActionFailure{"Fehler", "dieser Rollladen meldet keine Position"}));

    auto missing = ha_adjust_step(up.state, up.calls, "light.keller", 10);
    EXPECT_EQ(std::get<ActionFailure>(missing.call),
              (ActionFailure{"Fehler", "die Entität light.keller gibt es in Home Assistant nicht"}));

    Hub down(status::Failed{"Token ungültig"});
    down.add("light.buero", "on", json::object());
    // This entity is not in the hub's state, yet the answer is "Offline": the connection is
    // checked before the lookup, because without a connection a missing entity says nothing.
    auto offline = ha_adjust_step(down.state, down.calls, "light.keller", 10);
    EXPECT_EQ(std::get<ActionFailure>(offline.call),
              (ActionFailure{"Offline", "Home Assistant nicht erreichbar: Token ungültig"}));
    auto known = ha_adjust_step(down.state, down.calls, "light.buero", 10);
    EXPECT_EQ(std::get<ActionFailure>(known.call).short_text, "Offline");
    Sender<HaCall> none;
    // Three things are wrong at once here: no channel, a failed connection and an unknown entity.
    // The missing channel is reported first.
    auto unset = ha_adjust_step(down.state, none, "light.keller", 1);
    EXPECT_EQ(std::get<ActionFailure>(unset.call).short_text, "Kein HA");
}

TEST(HaEntities, ListIsSortedByIdAndNamedByFriendlyName) {
    // The map orders ids by byte value, which puts the upper-case "Z.upper" ahead of "light.a". A
    // friendly name that is not a string, such as 7, or attributes that are null make the id serve
    // as the name.
    std::map<std::string, live::HaState> states;
    states["sensor.b"] = {"1", std::nullopt, {{"friendly_name", "Bad"}}};
    states["light.a"] = {"on", std::nullopt, {{"friendly_name", 7}}};
    states["Z.upper"] = {"x", std::nullopt, nullptr};
    auto list = collect_ha_entities(states);
    std::vector<live::HaEntity> expected{{"Z.upper", "Z.upper"}, {"light.a", "light.a"}, {"sensor.b", "Bad"}};
    EXPECT_EQ(list, expected);
}

}  // namespace
}  // namespace vestrel::net
