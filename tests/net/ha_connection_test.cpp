/*
 * Runs ha_connection_loop on a background runtime against a scripted Home Assistant peer on the
 * loopback interface. The loop signs in, loads the states and subscribes, and it writes what it
 * learns into a shared LiveState that the tests read under its lock. Service calls go the other
 * way: through a channel into the loop, out to the peer, and back as an ActionResult. Since the
 * loop runs beside the test, a test waits for a status, a state or a recorded message before it
 * goes on to the step that depends on it. The later tests cover failures, retries and TLS.
 */
#include "net/ha_connection.hpp"

#include "../config/fs_test_util.hpp"
#include "ha_peer.hpp"
#include "net/ha_actions.hpp"
#include "net/ha_faces.hpp"
#include "net/ws_json.hpp"
#include "net_test_util.hpp"
#include "test_pki.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vestrel::net {
namespace {

using namespace testing;
namespace status = live::service_status;

// office() sets no version, so this has to equal the version an unchanged HaModel reports;
// otherwise the waits for Connected{kVersion} fail.
const std::string kVersion = "2024.6.1";

Json office_states() {
    return Json::parse(R"([
        {"entity_id": "light.buero", "state": "on", "attributes": {"friendly_name": "Büro"}},
        {"entity_id": "sensor.temp", "state": "21.5", "attributes": {"unit_of_measurement": "°C"}},
        {"state": "ohne Kennung"},
        {"entity_id": "light.buero", "state": "off", "attributes": {"friendly_name": "Büro"}}
    ])");
}

HaModel office() {
    HaModel m;
    m.states = office_states();
    return m;
}

// A Home Assistant connection on a runtime, with short pauses.
class HaConnection : public ::testing::Test {
protected:
    // light.buero is the one wanted source. The notification test depends on that: changes of
    // other entities must not count there. It is set before start() hands the state to the loop.
    HaConnection() {
        auto lock = live::lock_live_state(*state);
        state->state.wanted = {live::LiveSource{live::source::HaEntity{"light.buero"}}};
    }

    // Keeps the sending end in calls and moves the receiving end into the loop. While calls lives
    // the channel stays open; a test that replaces it ends the loop.
    void start(const std::string& url, const std::string& token = "geheimes-token", HaTimings timings = kFast) {
        auto [tx, rx] = make_channel<HaCall>();
        calls = std::move(tx);
        task = ha_connection_loop(runtime.io, url, token, state, notified.notifier(), std::move(rx), timings);
    }
    static std::string base(const HaPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }

    // The plain auto return type makes a copy while the lock is held, so a result stays valid and
    // unchanged after the loop writes again. A callback must not return a pointer or reference
    // into the state.
    template <class Read>
    auto read(Read&& f) {
        auto lock = live::lock_live_state(*state);
        return f(state->state);
    }
    live::ServiceStatus status() {
        return read([](const live::LiveState& s) { return s.ha_status; });
    }
    // Compares the whole status, text included, so a status with an extra remark after the version
    // does not match Connected{kVersion}. Gives false when the limit passes.
    bool status_becomes(const live::ServiceStatus& s, std::chrono::milliseconds limit = kWaitLimit) {
        return eventually([&] { return status() == s; }, limit);
    }
    // Takes a service call the full way: check_ha_service builds the request, ha_request_task
    // sends it and waits, and the result arrives on the events channel. A missing result is
    // reported with EXPECT, because ASSERT cannot be used in a function that returns a value; the
    // empty ActionResult then lets the caller's comparisons fail without reading an empty
    // optional.
    engine::event::ActionResult call(const std::string& service, const std::string& entity,
                                     std::optional<std::string> data = std::nullopt,
                                     std::chrono::milliseconds timeout = kHaReplyTimeout) {
        // The title takes service and entity exactly as given, and it is what the log line shows.
        // Blanks around the entity therefore stay in the log even though the target that is sent
        // has none.
        HaRequest request{service + " " + entity, check_ha_service(*state, calls, service, entity, data)};
        ha_request_task(runtime.io, std::move(request), events.sender, "Regler", std::nullopt, true, timeout);
        auto result = events.next_result();
        EXPECT_TRUE(result.has_value());
        return result.value_or(engine::event::ActionResult{});
    }

    // Opening has all the time a loaded machine needs: an attempt that timed
    // out would count as a second connection where a test expects one.
    static constexpr HaTimings kFast{.open_timeout = 60'000ms, .retry_pause = 1000ms, .ping_period = 30000ms};

    // Members are destroyed in reverse order: the task handle goes first, and the runtime goes
    // last, after the state, the notifier and the channels. Keep this order when adding members
    // that the loop uses. A peer local to a test body is gone before any of them.
    Runtime runtime;
    std::shared_ptr<live::SharedLiveState> state = std::make_shared<live::SharedLiveState>();
    NotifyCounter notified;
    EngineEvents events;
    Sender<HaCall> calls;
    TaskHandle task;
};

TEST_F(HaConnection, AuthenticatesLoadsTheStatesAndSubscribes) {
    HaPeer ha(office());
    // The slash after the address and the blanks and line break around the token are deliberate:
    // the connection must still open, and the auth message below must carry the bare token.
    start(base(ha) + "/", "  geheimes-token \n");
    ASSERT_TRUE(status_becomes(status::Connected{kVersion}));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.size(); }) == 2; }));
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));

    EXPECT_EQ(ha.of_type("auth").at(0), (Json{{"type", "auth"}, {"access_token", "geheimes-token"}}));
    // Ids count from 1 after the sign-in, and the auth message itself has none. The list takes 1
    // and the subscription 2, so the first ping or call gets 3.
    EXPECT_EQ(ha.of_type("get_states").at(0), (Json{{"id", 1}, {"type", "get_states"}}));
    EXPECT_EQ(ha.of_type("subscribe_events").at(0),
              (Json{{"id", 2}, {"type", "subscribe_events"}, {"event_type", "state_changed"}}));
    auto light = read([](auto& s) { return s.ha_states.at("light.buero"); });
    EXPECT_EQ(light.state, "off");  // the later element wins
    // A state from the list has no time of change; one that comes with a state_changed event does.
    EXPECT_EQ(light.changed_at, std::nullopt);
    EXPECT_EQ(light.attributes, (Json{{"friendly_name", "Büro"}}));
    auto list = read([](auto& s) { return s.ha_entities; });
    // sensor.temp has no friendly_name, so its id stands in as the name.
    EXPECT_EQ(*list, (std::vector<live::HaEntity>{{"light.buero", "Büro"}, {"sensor.temp", "sensor.temp"}}));
    // connecting, connected, states: each call comes after the state it
    // announces.
    EXPECT_TRUE(eventually([&] { return notified.value() >= 3; })) << notified.value();
}

TEST_F(HaConnection, PingsAndCallsTakeRisingIds) {
    HaPeer ha(office());
    // A ping every 40 ms makes sure that pings have used up ids before the calls below are made.
    start(base(ha), "geheimes-token", HaTimings{.open_timeout = 60'000ms, .retry_pause = 200ms, .ping_period = 40ms});
    ASSERT_TRUE(eventually([&] { return ha.of_type("ping").size() >= 2; }));
    EXPECT_EQ(ha.of_type("ping").at(0), (Json{{"id", 3}, {"type", "ping"}}));

    // The blanks around the entity show that the target is trimmed while the log keeps the text as
    // it was given.
    auto ok = call("light.toggle", " light.buero ");
    EXPECT_EQ(ok, (engine::event::ActionResult{"Regler", "OK", "Home Assistant: light.toggle  light.buero ", true,
                                               std::nullopt, true}));
    // How many pings went out before the call depends on timing, so its id cannot be foretold. It
    // is dropped here, and id_faults() at the end covers the numbering.
    auto sent = ha.of_type("call_service").at(0);
    sent.erase("id");
    EXPECT_EQ(sent, (Json{{"type", "call_service"},
                          {"domain", "light"},
                          {"service", "toggle"},
                          {"service_data", Json::object()},
                          {"target", {{"entity_id", "light.buero"}}}}));

    // With an empty entity the message has no target at all, and the entity named in the data
    // reaches the peer untouched inside service_data.
    ASSERT_EQ(call("scene.turn_on", "", R"({"entity_id": "scene.abend", "transition": 2})").short_text, "OK");
    auto untargeted = ha.of_type("call_service").at(1);
    EXPECT_FALSE(untargeted.contains("target"));
    EXPECT_EQ(untargeted["service_data"], (Json{{"entity_id", "scene.abend"}, {"transition", 2}}));
    EXPECT_EQ(ha.id_faults(), 0);
}

TEST_F(HaConnection, CallsAreRefusedOrGoUnanswered) {
    HaModel m = office();
    m.calls = HaCallMode::Refuse;
    HaPeer ha(m);
    start(base(ha));
    ASSERT_TRUE(status_becomes(status::Connected{kVersion}));
    // The peer's own error message ends up in the log behind the title, while the short text is a
    // plain "Fehler".
    auto refused = call("light.explode", "light.buero");
    EXPECT_EQ(refused.short_text, "Fehler");
    EXPECT_EQ(refused.log, "Home Assistant: light.explode light.buero: Service light.explode not found.");
    EXPECT_FALSE(refused.success);

    // An answer that gives no reason still counts as a refusal, and "abgelehnt" fills the place of
    // the missing message. The peer changes its behaviour without a new connection.
    ha.change([](HaModel& m) { m.calls = HaCallMode::NoVerdict; });
    EXPECT_EQ(call("light.toggle", "light.buero").log, "Home Assistant: light.toggle light.buero: abgelehnt");

    ha.change([](HaModel& m) { m.calls = HaCallMode::Silent; });
    // 200 ms replaces kHaReplyTimeout, so the test need not sit through the usual wait for an
    // answer that never comes.
    auto silent = call("light.toggle", "light.buero", std::nullopt, 200ms);
    EXPECT_EQ(silent.short_text, "Timeout");
    EXPECT_EQ(silent.log, "Home Assistant: light.toggle light.buero: keine Antwort");
}

TEST_F(HaConnection, StateChangesUpdateTheStatesAndNotifyOnlyForShownEntities) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.size(); }) == 2; }));

    // Waits for the three calls of the start, so that none of them can arrive late and be counted
    // among those caused by the events below.
    ASSERT_TRUE(eventually([&] { return notified.value() == 3; }));  // connecting, connected, states
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    int before = notified.value();
    // The mark: the shown light off again, changed by an event.
    notified.mark_when([&] {
        return read([](auto& s) {
            const auto& light = s.ha_states.at("light.buero");
            return light.state == "off" && light.changed_at.has_value();
        });
    });
    // The first two events concern entities that are not wanted: one is added, the other is
    // removed by a null new state. They must change the states without a notification.
    ha.state_changed("switch.kaffee", {{"entity_id", "switch.kaffee"}, {"state", "on"}, {"attributes", {{"friendly_name", "Kaffee"}}}});
    ha.state_changed("sensor.temp", nullptr);
    ha.state_changed("light.buero", {{"entity_id", "light.buero"},
                                     {"state", "on"},
                                     {"attributes", {{"brightness", 200}, {"friendly_name", "Büro"}}}});
    ha.state_changed("light.buero", {{"entity_id", "light.buero"},
                                     {"state", "off"},
                                     {"attributes", {{"brightness", 200}, {"friendly_name", "Büro"}}}});
    // before is 3, so 4 is expected: the light's "on" event adds one call, and its "off" event is
    // the one that makes the mark hold. A call for the switch or the sensor would raise the count
    // to 5 or more.
    EXPECT_EQ(notified.calls_before_mark(), before + 1);

    // The events carried brightness 200 as well; the kept attributes leave it out, just as they do
    // for a state from the list.
    auto light = read([](auto& s) { return s.ha_states.at("light.buero"); });
    EXPECT_TRUE(light.changed_at.has_value());
    EXPECT_EQ(light.attributes, (Json{{"friendly_name", "Büro"}}));  // what no key reads is not kept
    auto list = read([](auto& s) { return s.ha_entities; });
    EXPECT_EQ(*list, (std::vector<live::HaEntity>{{"light.buero", "Büro"}, {"switch.kaffee", "Kaffee"}}));
}

// Of each state only what keys show and steps start from is kept; arrays,
// objects and other attributes, however deep or odd, are left out. Faces
// and steps made from the kept state are those of the whole state.
TEST_F(HaConnection, KeepsOfEachStateWhatKeysAndStepsRead) {
    // Sixteen nested arrays, from [] outwards. That is far below the 256 levels at which a message
    // is refused, so these messages are read and it is the choice of attributes that gets tested.
    std::string deep;
    for (int i = 0; i < 16; ++i) deep = "[" + deep + "]";
    const std::string long_key(1000, 'k');
    const Json sent = Json::parse(R"([
        {"entity_id": "climate.bad", "state": "heat", "attributes": {"friendly_name": "Bad",
            "current_temperature": 21.46, "temperature": 21.0, "hvac_modes": ["off", "heat"],
            "forecast": )" + deep + R"(}},
        {"entity_id": "fan.decke", "state": "on", "attributes": {"percentage": 30, "x": {"y": {"z": []}}}},
        {"entity_id": "cover.rollo", "state": "open", "attributes": {"current_position": 98,
            "friendly_name": {"de": "Rollo"}}},
        {"entity_id": "media_player.kueche", "state": "playing", "attributes": {"volume_level": 0.5,
            "source_list": [)" + deep + "," + deep + R"(], "friendly_name": "Küche"}},
        {"entity_id": "input_number.soll", "state": "20", "attributes": {"min": 10, "max": 25, "step": 0.5,
            "unit_of_measurement": "°C", "editable": true}},
        {"entity_id": "number.schief", "state": "5", "attributes": {"min": [1], "max": "9", "step": {"a": 1}}},
        {"entity_id": "sensor.tief", "state": "1", "attributes": {"unit_of_measurement": "W", "a": )" + deep +
                                 R"(, ")" + long_key + R"(": 1, "": {"": {"": 2}}}},
        {"entity_id": "sensor.leer", "state": "3", "attributes": )" + deep + R"(},
        {"entity_id": "light.buero", "state": "on", "attributes": {"friendly_name": "Büro", "brightness": 200}}
    ])");
    HaModel m;
    m.states = sent;
    HaPeer ha(m);
    start(base(ha));
    ASSERT_TRUE(status_becomes(status::Connected{kVersion}));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.size(); }) == sent.size(); }));
    // One copy taken under the lock; the comparisons below then work on a snapshot that the loop
    // can no longer change.
    const live::LiveState kept = read([](const live::LiveState& s) { return s; });

    EXPECT_EQ(kept.ha_states.at("climate.bad").attributes,
              (Json{{"friendly_name", "Bad"}, {"current_temperature", 21.46}, {"temperature", 21.0}}));
    EXPECT_EQ(kept.ha_states.at("cover.rollo").attributes, (Json{{"current_position", 98}}));
    // The kind of value decides, not whether it makes sense: min is an array and step an object,
    // so both go, while max stays as the text "9".
    EXPECT_EQ(kept.ha_states.at("number.schief").attributes, (Json{{"max", "9"}}));
    EXPECT_EQ(kept.ha_states.at("sensor.tief").attributes, (Json{{"unit_of_measurement", "W"}}));
    EXPECT_EQ(kept.ha_states.at("sensor.tief").state, "1");
    // Here the attributes are an array as a whole rather than an object, and null is kept in their
    // place. The entity itself and its state survive.
    EXPECT_EQ(kept.ha_states.at("sensor.leer").attributes, Json());
    EXPECT_EQ(kept.ha_states.at("light.buero").attributes, (Json{{"friendly_name", "Büro"}}));

    // A second state that differs from kept only in holding the attributes as they were sent. If a
    // face or a step ever read an attribute that the connection drops, the two would give
    // different results in the loop below.
    live::LiveState whole = kept;
    for (const Json& element : sent) {
        whole.ha_states[element["entity_id"]] = live::HaState{element["state"], std::nullopt, element["attributes"]};
    }
    // ha_step_call gives either a failure text or a call. Turning both into text lets one
    // comparison cover them, so a step that fails must fail with the same words on both sides.
    auto step_text = [](const std::variant<std::string, HaStepCall>& step) {
        if (const auto* failure = std::get_if<std::string>(&step)) return *failure;
        const auto& call = std::get<HaStepCall>(step);
        return call.service + " " + compact_json(call.data);
    };
    // One time for both sides, so a face that depends on the clock cannot differ by the moment it
    // was made.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, state] : whole.ha_states) {
        EXPECT_EQ(ha_entity_face(kept, id, now), ha_entity_face(whole, id, now)) << id;
        // A step down and a step up, of different sizes, so that limits at either end can come
        // into play: the cover at 98, for instance, has little room upwards.
        for (int32_t step : {-5, 3})
            EXPECT_EQ(step_text(ha_step_call(id, kept.ha_states.at(id), step)), step_text(ha_step_call(id, state, step)))
                << id << " " << step;
    }
    // The friendly_name of this cover is an object and was dropped, so its face falls back to the
    // id.
    EXPECT_EQ(ha_entity_face(kept, "cover.rollo", now).text, "cover.rollo");

    // A state_changed event keeps the same.
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    // The new attributes replace the old ones and are not merged into them: the unit was "W", now
    // comes as an array, and must be gone afterwards rather than keep its earlier value.
    ha.state_changed("sensor.tief", Json::parse(R"({"state": "2", "attributes": {"friendly_name": "Tief",
        "x": )" + deep + R"(, "unit_of_measurement": ["W"]}})"));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.at("sensor.tief").state; }) == "2"; }));
    EXPECT_EQ(read([](auto& s) { return s.ha_states.at("sensor.tief").attributes; }), (Json{{"friendly_name", "Tief"}}));
}

TEST_F(HaConnection, RefusedStatesAndUnreadableFramesKeepTheConnection) {
    HaModel m = office();
    m.refuse_states = true;
    HaPeer ha(m);
    start(base(ha));
    // A refused list is no reason to hang up: the status stays Connected and carries the peer's
    // reason after the version.
    EXPECT_TRUE(status_becomes(status::Connected{kVersion + " – Entitäten nicht geladen: Datenbank nicht bereit"}));

    // Nine bytes, which whole kilobytes round down to the 0 kB in the expected text.
    ha.send_raw("kein json");
    ASSERT_TRUE(eventually([&] {
        auto current = status();
        auto* c = std::get_if<status::Connected>(&current);
        // Only the beginning is compared, since the rest is the JSON library's own wording. The
        // check after it makes sure that the library's "[json.exception" tag has been cut off.
        return c && c->text.starts_with(kVersion + " – eine Antwort (0 kB) war nicht lesbar: ");
    }));
    auto text = std::get<status::Connected>(status()).text;
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;

    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    // No list was loaded, so this event has to create the entry, and it does so without any
    // attributes in the message.
    ha.state_changed("light.buero", {{"state", "on"}});
    EXPECT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.contains("light.buero"); }); }));
    // Still the first connection: neither the refusal nor the bad frame led to a new one.
    EXPECT_EQ(ha.ws().accepted(), 1);
}

// Nesting a JSON reader copes with, but no copy of the value survives:
// refused before it is read, and the connection goes on.
TEST_F(HaConnection, ADeeplyNestedMessageIsUnreadableAndTheConnectionGoesOn) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.contains("light.buero"); }); }));

    // Together 600,000 brackets, which with the text around them make a message of 586 kB. The
    // brackets match and the event is well formed, so its depth is the one thing that can get it
    // refused.
    const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    const std::string event =
        R"({"id": 2, "type": "event", "event": {"event_type": "state_changed", "data": {"entity_id": "light.buero", )"
        R"("new_state": {"state": "on", "attributes": {"x": )" + deep + "}}}}}";
    ha.send_raw(event);
    EXPECT_TRUE(status_becomes(status::Connected{
        fmt::format("{} – eine Antwort ({} kB) war nicht lesbar: mehr als 256 Ebenen tief verschachtelt", kVersion,
                    event.size() / 1024)}));
    // The refused event said "on". The light still has the "off" of the list, so no part of that
    // message was applied.
    EXPECT_EQ(read([](auto& s) { return s.ha_states.at("light.buero").state; }), "off");

    ha.state_changed("light.buero", {{"state", "on"}});
    EXPECT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.at("light.buero").state; }) == "on"; }));
    EXPECT_EQ(ha.ws().accepted(), 1);
}

// Home Assistant's texts reach the keys, the window, the log and standard
// error: none of their control characters gets in, and each is bounded.
TEST_F(HaConnection, TextsOfHomeAssistantAreTakenInHarmless) {
    HaModel m;
    // Each control character turns into one U+FFFD and the printable rest stays, so the escape
    // sequence survives as the harmless text "[2J".
    m.version = "2024.6\x1b[2J";
    m.states = Json::array();
    m.states.push_back({{"entity_id", "sensor.t\nx"},
                        {"state", "21\r\n5"},
                        {"attributes", {{"friendly_name", "Büro\x1b]0;owned\x07"}, {"unit_of_measurement", "°C\n"}}}});
    m.states.push_back({{"entity_id", "sensor.lang"},
                        {"state", std::string(1000, 's')},
                        {"attributes", {{"friendly_name", std::string(1000, 'n')}, {"unit_of_measurement", 5}}}});
    m.calls = HaCallMode::Refuse;
    m.refusal = "abgelehnt\r\nTaste 1 → OK\x1b[31m" + std::string(1000, 'r');
    HaPeer ha(m);
    start(base(ha));
    ASSERT_TRUE(status_becomes(status::Connected{"2024.6\uFFFD[2J"}));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.size(); }) == 2; }));

    // The id is cleaned as well, and lookups have to use the cleaned form.
    auto t = read([](auto& s) { return s.ha_states.at("sensor.t\uFFFDx"); });
    EXPECT_EQ(t.state, "21\uFFFD\uFFFD5");
    EXPECT_EQ(t.attributes, (Json{{"friendly_name", "Büro\uFFFD]0;owned\uFFFD"}, {"unit_of_measurement", "°C\uFFFD"}}));
    auto lang = read([](auto& s) { return s.ha_states.at("sensor.lang"); });
    // A state is cut to 64 characters, 63 and the ellipsis, and a name to 255, 254 and the
    // ellipsis. The unit is a number and passes unchanged.
    EXPECT_EQ(lang.state, std::string(63, 's') + "…");
    EXPECT_EQ(lang.attributes, (Json{{"friendly_name", std::string(254, 'n') + "…"}, {"unit_of_measurement", 5}}));
    auto list = read([](auto& s) { return s.ha_entities; });
    EXPECT_EQ(*list, (std::vector<live::HaEntity>{{"sensor.lang", std::string(254, 'n') + "…"},
                                                  {"sensor.t\uFFFDx", "Büro\uFFFD]0;owned\uFFFD"}}));

    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    // The event uses the raw id with its line break. It must find the entry stored under the
    // cleaned id; the size of 2 below shows that no second entry appeared.
    ha.state_changed("sensor.t\nx", {{"state", "\x1b[2J"}});
    EXPECT_TRUE(eventually(
        [&] { return read([](auto& s) { return s.ha_states.at("sensor.t\uFFFDx").state; }) == "\uFFFD[2J"; }));
    EXPECT_EQ(read([](auto& s) { return s.ha_states.size(); }), 2u);

    // A refusal that would forge a line of the log.
    auto refused = call("light.toggle", "light.buero");
    // The limit is 300 characters, not bytes: the text up to "[31m" has 28, then come 271 of the
    // letter r and the ellipsis. The two U+FFFD stand where the line break would have started a
    // new log line.
    EXPECT_EQ(refused.log, "Home Assistant: light.toggle light.buero: abgelehnt\uFFFD\uFFFDTaste 1 → OK\uFFFD[31m" +
                               std::string(271, 'r') + "…");
}

// An unreadable message of a million bytes (an unterminated string): the
// line on standard error and the status name it in a few hundred characters.
TEST_F(HaConnection, AHugeUnreadableMessageGivesABoundedText) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    // The message has 1,000,025 bytes, and divided by 1024 that rounds down to 976.
    const std::string prefix = " – eine Antwort (976 kB) war nicht lesbar: parse error at line 1, column ";
    ::testing::internal::CaptureStderr();
    ha.send_raw(R"({"type":"event","event":")" + std::string(1'000'000, 'a'));
    // The outcome is stored and asserted later. An ASSERT at this point would leave the test with
    // standard error still captured.
    const bool reported = eventually([&] {
        auto current = status();
        auto* c = std::get_if<status::Connected>(&current);
        return c && c->text.starts_with(kVersion + prefix);
    });
    // The capture ends as soon as the status shows the error, so the loop has to write its line
    // before it sets the status.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reported);
    const std::string text = std::get<status::Connected>(status()).text;
    EXPECT_LT(text.size(), 1000u);
    EXPECT_TRUE(text.ends_with("aaa…")) << text;
    // The line on standard error is the status text without the version and the dash. The dash and
    // its blanks are measured in bytes, as substr counts them.
    EXPECT_EQ(err, "Home Assistant: " + text.substr(kVersion.size() + std::string_view(" – ").size()) + "\n");
    EXPECT_EQ(ha.ws().accepted(), 1);
}

// A message over the limit ends the connection as an unreadable read does;
// the next attempt connects again and loads the states anew. (The peer sends
// it in small frames, so the limit is that of the message; reading 32 MiB
// takes a while under the sanitizers.)
TEST_F(HaConnection, AMessageOverTheLimitEndsTheConnectionWhichRecovers) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(eventually([&] { return ha.of_type("subscribe_events").size() == 1; }));
    // kHaMessageMax is filled by the x's alone, so the JSON around them takes the message 23 bytes
    // over the limit. It would parse, so size is the one reason to refuse it.
    ha.send_raw(R"({"type":"event","x":")" + std::string(kHaMessageMax, 'x') + "\"}");
    EXPECT_TRUE(status_becomes(status::Failed{"eine Antwort (über 32768 kB) war nicht lesbar"}, 60'000ms));
    EXPECT_TRUE(status_becomes(status::Connected{kVersion}));
    EXPECT_TRUE(eventually([&] { return ha.of_type("get_states").size() == 2; }));
    EXPECT_EQ(ha.ws().accepted(), 2);
}

TEST_F(HaConnection, RefusedTokenIsNotTriedAgain) {
    HaPeer ha(office());
    start(base(ha), "falsches-token", HaTimings{.open_timeout = 60'000ms, .retry_pause = 100ms, .ping_period = 30000ms});
    ASSERT_TRUE(status_becomes(status::Failed{"Token ungültig"}));
    // Built by hand, so the request goes to the channel without check_ha_service. It must come
    // back as "Offline" at once useful to the user, even though the loop has given up for good.
    auto ready = ReadyHaCall{"light", "toggle", "light.buero", Json::object(), calls};
    ha_request_task(runtime.io, HaRequest{"light.toggle light.buero", ready}, events.sender, "Taste", std::nullopt,
                    false);
    auto result = events.next_result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->short_text, "Offline");
    EXPECT_EQ(result->log, "Home Assistant ist nicht verbunden");
    // That no further attempt is made can only be seen by waiting longer than the pause and then
    // counting connections and auth messages.
    std::this_thread::sleep_for(400ms);  // four retry pauses
    EXPECT_EQ(ha.ws().accepted(), 1);
    EXPECT_EQ(ha.of_type("auth").size(), 1u);
    EXPECT_EQ(status(), live::ServiceStatus(status::Failed{"Token ungültig"}));
}

TEST_F(HaConnection, ClosedConnectionIsRetriedAfterThePause) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(eventually([&] { return read([](auto& s) { return s.ha_states.size(); }) == 2; }));
    // 1001 is the WebSocket code for an endpoint that is going away. The one second pause of kFast
    // leaves the Failed status standing long enough to be seen before the next attempt.
    ha.ws().each([](PeerConnection& c) { c.close(1001); });
    ASSERT_TRUE(status_becomes(status::Failed{"Verbindung geschlossen"}));
    EXPECT_EQ(read([](auto& s) { return s.ha_states.size(); }), 2u);  // kept until the next list
    EXPECT_TRUE(status_becomes(status::Connected{kVersion}));
    EXPECT_EQ(ha.ws().accepted(), 2);
    ASSERT_TRUE(eventually([&] { return ha.of_type("get_states").size() == 2; }));
    EXPECT_EQ(ha.of_type("get_states").at(1)["id"], 1);  // ids start again per connection
}

TEST_F(HaConnection, DroppedCallChannelEndsTheConnection) {
    HaPeer ha(office());
    start(base(ha));
    ASSERT_TRUE(status_becomes(status::Connected{kVersion}));
    // start() kept the only sender here, so replacing it with an empty one closes the channel. The
    // loop takes that as the order to stop.
    calls = {};
    EXPECT_TRUE(status_becomes(status::Failed{"beendet"}));
}

TEST_F(HaConnection, OpeningThatNeverEndsTimesOutAndQueuedCallsAreAnswered) {
    HaPeer ha(office(), PeerOptions{.upgrade = false});
    // start() is not used, because the call has to lie in the queue before the loop begins its
    // first attempt.
    auto [tx, rx] = make_channel<HaCall>();
    auto [reply, answer] = make_channel<Reply>();
    tx.send(HaCall{"light", "toggle", "", Json::object(), std::move(reply)});
    // The attempt ends after 150 ms and the next one would begin 5 seconds later, which keeps the
    // end of the attempt and the end of the pause well apart.
    task = ha_connection_loop(runtime.io, base(ha), "geheimes-token", state, notified.notifier(), std::move(rx),
                              HaTimings{.open_timeout = 150ms, .retry_pause = 5000ms, .ping_period = 30000ms});
    EXPECT_TRUE(status_becomes(status::Failed{"keine Antwort"}));
    auto got = answer.receive_for(kWaitLimit);  // not after the pause: the attempt's end answers it
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error().outer(), "nicht verbunden");
}

// Home Assistant stays unreachable: the first attempt shows as Connecting
// and then fails; the retries that fail alike change nothing and call no
// notifier. A failure of another kind is a change again.
TEST_F(HaConnection, RetriesThatFailAlikeChangeNothing) {
    // Held by pointer so that the peer can be destroyed in mid-test, which turns an unanswered
    // opening into a refused connection.
    auto silent = std::make_unique<HaPeer>(office(), PeerOptions{.upgrade = false});
    start(base(*silent), "geheimes-token",
          HaTimings{.open_timeout = 100ms, .retry_pause = 50ms, .ping_period = 30000ms});
    ASSERT_TRUE(status_becomes(status::Failed{"keine Antwort"}));
    // Connecting, then the failure; the fourth attempt comes after the
    // first three ended, with whatever they called.
    const int first = 2;
    ASSERT_TRUE(eventually([&] { return notified.value() >= first; }));
    ASSERT_TRUE(eventually([&] { return silent->ws().accepted() >= 4; }));
    EXPECT_EQ(notified.value(), first);
    EXPECT_EQ(status(), live::ServiceStatus(status::Failed{"keine Antwort"}));

    silent.reset();  // the next attempt is refused
    EXPECT_TRUE(eventually([&] {
        // The wording of the new error comes from the system, so the test asks just for a Failed
        // that differs from the earlier one.
        const live::ServiceStatus now = status();
        return std::holds_alternative<status::Failed>(now) &&
               now != live::ServiceStatus(status::Failed{"keine Antwort"});
    }));
    EXPECT_TRUE(eventually([&] { return notified.value() > first; }));
}

// Home Assistant over TLS, trusted through SSL_CERT_FILE.
class HaTls : public HaConnection {
protected:
    // Runs once before the first test of the suite. OpenSSL takes its default trusted certificates
    // from the file that SSL_CERT_FILE names, so the variable must be set before a connection is
    // opened.
    static void SetUpTestSuite() {
        dir_ = new config::testing::TempDir();
        pki_ = new TestPki(make_test_pki(dir_->path()));
        ::setenv("SSL_CERT_FILE", pki_->ca_file.c_str(), 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("SSL_CERT_FILE");
        delete pki_;
        delete dir_;
    }
    static PeerOptions tls(const std::filesystem::path& cert, const std::filesystem::path& key) {
        return PeerOptions{.tls = true, .cert_file = cert, .key_file = key};
    }
    // Static because the certificates are made once and shared by the tests of the suite; they
    // live until TearDownTestSuite.
    static inline config::testing::TempDir* dir_ = nullptr;
    static inline TestPki* pki_ = nullptr;
};

TEST_F(HaTls, TrustedCertificateConnects) {
    HaPeer ha(office(), tls(pki_->server_cert, pki_->server_key));
    start("https://localhost:" + std::to_string(ha.port()));
    EXPECT_TRUE(status_becomes(status::Connected{kVersion}));
    EXPECT_EQ(ha.ws().server_name(), "localhost");
}

TEST_F(HaTls, UntrustedCertificateIsRefusedBeforeTheTokenGoesOut) {
    HaPeer ha(office(), tls(pki_->untrusted_cert, pki_->untrusted_key));
    start("https://127.0.0.1:" + std::to_string(ha.port()));
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<status::Failed>(status()); }));
    auto error = std::get<status::Failed>(status()).error;
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_EQ(error.find(".hpp"), std::string::npos) << error;  // no source locations
    // The handshake failed before a WebSocket was opened, and the peer received no message, so the
    // token never left.
    EXPECT_EQ(ha.ws().opened(), 0);
    EXPECT_TRUE(ha.received().empty());
}

TEST_F(HaTls, CertificateForAnotherNameIsRefused) {
    HaPeer ha(office(), tls(pki_->other_name_cert, pki_->other_name_key));
    start("https://localhost:" + std::to_string(ha.port()));
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<status::Failed>(status()); }));
    // The same phrase as for an untrusted certificate; the name check fails as part of
    // verification, and again nothing was received.
    EXPECT_NE(std::get<status::Failed>(status()).error.find("certificate verify failed"), std::string::npos);
    EXPECT_TRUE(ha.received().empty());
}

}  // namespace
}  // namespace vestrel::net
