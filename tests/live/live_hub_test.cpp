// The live hub's own rules: what applying a configuration writes into the
// shared state and when it restarts Home Assistant, the values and faces the
// engine collects, the accessors, the notifier, and the poller's life. A
// runtime without workers keeps everything the hub starts from running where
// a test looks at the state the hub itself wrote.
#include "live/live_hub.hpp"

#include "config/store.hpp"
#include "core/runtime.hpp"
#include "ha_peer.hpp"
#include "peer_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

namespace vestrel::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace status = service_status;

std::shared_ptr<Runtime> make_runtime(size_t workers) {
    auto rt = build_runtime(workers);
    EXPECT_TRUE(rt.ok());
    return std::move(rt).value();
}

// A text that does not parse fails the test but still gives an empty configuration, so the caller
// can go on. The message after << is built only on failure, so error() is not asked of a good
// result.
config::Config parse(const std::string& text) {
    auto cfg = config::parse_config(text);
    EXPECT_TRUE(cfg.ok()) << cfg.error().full();
    return cfg.ok() ? std::move(cfg).value() : config::Config{};
}

// Runs `f` on the hub's state under its lock. The plain `auto` returns by value, so a result such
// as a set is a copy that stays valid after the lock is released.
template <class Read>
auto read(const LiveHub& hub, Read&& f) {
    auto lock = lock_live_state(*hub.impl->state);
    return f(hub.impl->state->state);
}

// The writing counterpart of read(): a test uses it to put the state where a worker would have
// brought it, without running one.
template <class Change>
void change(LiveHub& hub, Change&& f) {
    auto lock = lock_live_state(*hub.impl->state);
    f(hub.impl->state->state);
}

// Fetches that answer at once and count what they were asked.
struct FakeFetches {
    // Atomic because the fetches run on the runtime's workers while the test reads the counts.
    std::atomic<int> computed{0};
    std::atomic<int> front_reads{0};
    // Guards `value`, which a test may replace while a worker is copying it.
    std::mutex mutex;
    LiveValue value{"eins", "check-circle", false, 2};

    void set_value(LiveValue v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
    // The callbacks hold a bare `this`, so this object must outlive the jobs that call them. None
    // of them blocks, which keeps a poller cycle short.
    LiveFetchers fetchers() {
        LiveFetchers f;
        f.compute = [this](const LiveSource&, const std::string&, const std::string&,
                           const std::optional<std::string>&) {
            ++computed;
            std::lock_guard lock(mutex);
            return value;
        };
        f.front_app = [this] {
            ++front_reads;
            return std::optional<std::string>("Finder");
        };
        f.screen_locked = [] { return kScreenUnknown; };
        f.check_account = [](const config::Gitlab&) { return ServiceStatus(status::Connected{"alice"}); };
        return f;
    }
};

// Gives each test a hub whose fetches are the fakes and whose events arrive in a channel the test
// reads. A test calls make() first, may then change the settings, and starts the poller with its
// first apply().
class Hub : public ::testing::Test {
protected:
    FakeFetches fakes;  // outlives the runtime's jobs
    std::shared_ptr<Runtime> runtime;
    Receiver<engine::EngineEvent> events;
    LiveHub hub;

    // workers 0: a runtime on which nothing that the hub starts ever runs.
    void make(size_t workers) {
        runtime = make_runtime(workers);
        auto [tx, rx] = make_channel<engine::EngineEvent>();
        events = std::move(rx);
        // The hub gets the sending end and the test keeps the receiver, in the place the engine
        // would have.
        hub = live_hub_new(std::move(tx));
        // Set before the first apply, which is what starts the poller.
        hub.impl->settings.fetchers = fakes.fetchers();
        hub.impl->settings.intervals.cycle = 10ms;
    }
    ~Hub() override {
        hub = LiveHub();  // like the engine: the hub goes before the runtime
        // Null when the test ended before make().
        if (runtime) runtime->shutdown();
    }
    void apply(const std::string& toml) { apply_live_sources(*runtime, hub, parse(toml)); }
    // Waits for the next Refresh; false when none came in time.
    bool refreshed(std::chrono::milliseconds limit = 5s) {
        // The end is fixed once and each wait gets what is left of it, so a stream of other events
        // cannot stretch the limit.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto e = events.receive_for(until - std::chrono::steady_clock::now());
            if (e && std::holds_alternative<engine::event::Refresh>(*e)) return true;
        }
        return false;
    }
};

// The sources as the hub should hold them after reading the configurations below, with the blanks
// around an entity removed. kOldProbe appears in none of them and serves as a leftover.
const LiveSource kLamp{source::HaEntity{"light.a"}};
const LiveSource kPipeline{source::Gitlab{"gruppe/projekt", std::nullopt}};
const LiveSource kProbe{source::Status{"http://nas/"}};
const LiveSource kOldProbe{source::Status{"http://alt/"}};
const LiveSource kVpn{source::Vpn{}};

// ---------------------------------------------------------------- apply_live_sources

TEST_F(Hub, ApplyingCopiesTheSettingsAndKeepsWhatTheWorkersOwn) {
    make(0);
    // The state as earlier cycles could have left it: a value for a source the new configuration
    // lacks, one for a source it keeps, and readings that applying must not touch.
    change(hub, [](LiveState& s) {
        s.values[kOldProbe] = LiveValue{"alt", "", false, 2};
        s.values[kVpn] = LiveValue{"VPN an", "shield-check", false, 2};
        s.refresh = {kVpn};
        s.front_app = "Finder";
        s.screen_lock = kScreenLocked;
        s.gitlab_status = status::Connected{"alice"};
    });
    // The blanks are part of the test: around an entity they are removed, around the GitLab
    // address and token they are kept, and a branch made of blanks counts as none.
    apply(R"(
[gitlab]
url = " https://git.example/ "
token = " glpat "
[vpn]
command = "/opt/ts"
[saver]
off_when_locked = false
[keys.1]
show = "ha"
entity = " light.a "
[keys.2]
show = "vpn"
[keys.3]
show = "gitlab"
project = "gruppe/projekt"
branch = "  "
[keys.4]
show = "status"
url = "http://nas/"
[[pages]]
name = "Code"
apps = ["Xcode"]
[pages.keys.1]
show = "ha"
entity = "light.a"
)");
    read(hub, [](const LiveState& s) {
        // Five keys give four sources: the page's light.a equals the first key's entity once its
        // blanks are gone, and a source is listed where it first occurs.
        EXPECT_EQ(s.wanted, (std::vector<LiveSource>{kLamp, kVpn, kPipeline, kProbe}));
        EXPECT_EQ(s.gitlab_url, " https://git.example/ ") << "as written";
        EXPECT_EQ(s.gitlab_token, " glpat ");
        EXPECT_EQ(s.vpn_command, std::optional<std::string>("/opt/ts"));
        // Watched because a page names an application; the lock is not, since off_when_locked is
        // false.
        EXPECT_TRUE(s.watch_front_app);
        EXPECT_FALSE(s.watch_screen_lock);
        EXPECT_EQ(s.values.size(), 1u) << "the value of a source no longer wanted is gone";
        EXPECT_TRUE(s.values.contains(kVpn));
        EXPECT_EQ(s.refresh, (std::set<LiveSource>{kVpn}));
        EXPECT_EQ(s.front_app, std::optional<std::string>("Finder"));
        EXPECT_EQ(s.screen_lock, kScreenLocked);
        EXPECT_EQ(s.gitlab_status, ServiceStatus(status::Connected{"alice"}));
        EXPECT_EQ(s.ha_status, ServiceStatus(status::Off{}));
    });
    ASSERT_TRUE(hub.impl->poller);
    // Kept to compare the address after the second apply; a restarted poller would be another
    // object.
    const PollerTask* first = hub.impl->poller.get();

    // No keys and no sections but this one: the wanted sources and their values must empty, and
    // the GitLab address must return to its default and not keep the earlier one.
    apply("[saver]\noff_when_locked = true\n");
    read(hub, [](const LiveState& s) {
        EXPECT_TRUE(s.wanted.empty());
        EXPECT_TRUE(s.values.empty());
        EXPECT_EQ(s.gitlab_url, config::kGitlabDefaultUrl);
        EXPECT_EQ(s.vpn_command, std::nullopt);
        EXPECT_FALSE(s.watch_front_app) << "pages without apps";
        EXPECT_TRUE(s.watch_screen_lock);
    });
    EXPECT_EQ(hub.impl->poller.get(), first) << "the poller is started once";
}

TEST_F(Hub, NothingRunsBeforeTheFirstApply) {
    // Building a hub only lays out its state: the tasks, the poller and the channel for Home
    // Assistant calls come with a configuration.
    make(0);
    EXPECT_FALSE(hub.impl->poller);
    EXPECT_FALSE(hub.impl->ha_task.present());
    EXPECT_FALSE(hub.impl->ha_calls);
    EXPECT_FALSE(hub.obs.task.present());
    read(hub, [](const LiveState& s) {
        EXPECT_EQ(s.gitlab_url, config::kGitlabDefaultUrl);
        EXPECT_EQ(s.screen_lock, kScreenUnknown);
        // The list is empty but not null, so readers may follow the pointer before a connection
        // has existed.
        ASSERT_TRUE(s.ha_entities);
        EXPECT_TRUE(s.ha_entities->empty());
    });
}

// Each step applies url and token after the previous ones.
struct HaStep {
    std::string url;
    std::string token;
    // Whether the step wipes the connection's state, which is separate from `task`: a token that
    // turns blank does the first and leaves no task behind.
    bool restarted;
    bool task;
};
// GoogleTest finds this overload by the type's namespace, and the trace below prints the step
// through it.
void PrintTo(const HaStep& s, std::ostream* os) { *os << "url \"" << s.url << "\" token \"" << s.token << "\""; }

TEST_F(Hub, HomeAssistantRestartsWhenUrlOrTokenChangeByTheirText) {
    make(0);
    // The comparison is on the raw text, while blankness decides whether a task runs. So " tok"
    // after "tok" restarts although only a blank was added, and going from a blank token to an
    // empty one counts as a change although neither has a task.
    const HaStep steps[] = {
        {"", "", false, false},                       // nothing set up, nothing changed
        {"http://ha:8123", "tok", true, true},
        {"http://ha:8123", "tok", false, true},       // the same again
        {"http://ha:8123", " tok", true, true},       // blanks count
        {"http://ha:8123 ", " tok", true, true},
        {"http://ha:8123 ", "   ", true, false},      // a blank token stops it
        {"http://ha:8123 ", "   ", false, false},
        {"", "", true, false},
        {"", "", false, false},
    };
    // One list shared by the steps: finding this very pointer afterwards means that the list was
    // left alone, not rebuilt with equal content.
    const auto marker = std::make_shared<const std::vector<HaEntity>>(std::vector<HaEntity>{{"light.a", "A"}});
    for (const HaStep& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step));
        // Marks the three pieces of state before each step, so that wiping them and leaving them
        // alone can be told apart.
        change(hub, [&](LiveState& s) {
            s.ha_status = status::Failed{"vorher"};
            s.ha_states["light.a"] = HaState{"on", std::nullopt, json::object()};
            s.ha_entities = marker;
        });
        apply(fmt::format("[homeassistant]\nurl = \"{}\"\ntoken = \"{}\"\n", step.url, step.token));
        read(hub, [&](const LiveState& s) {
            if (step.restarted) {
                EXPECT_EQ(s.ha_status, ServiceStatus(status::Off{}));
                EXPECT_TRUE(s.ha_states.empty());
                ASSERT_TRUE(s.ha_entities);
                EXPECT_TRUE(s.ha_entities->empty());
            } else {
                EXPECT_EQ(s.ha_status, ServiceStatus(status::Failed{"vorher"}));
                EXPECT_EQ(s.ha_states.size(), 1u);
                EXPECT_EQ(s.ha_entities, marker);
            }
        });
        EXPECT_EQ(hub.impl->ha_task.present(), step.task);
        // The channel for calls exists exactly when the connection's task does, so an action
        // cannot be queued for a connection that is not there.
        EXPECT_EQ(static_cast<bool>(hub.impl->ha_calls), step.task);
        // Kept as written, blanks included, because the next step is compared with this text.
        EXPECT_EQ(hub.impl->ha_url, step.url);
        EXPECT_EQ(hub.impl->ha_token, step.token);
    }
}

// The failure a prepared call carries; none when the call is ready.
std::optional<ReadyFailure> failure_of(const HaPrepared& prepared) {
    if (const auto* f = std::get_if<ReadyFailure>(&prepared)) return *f;
    return std::nullopt;
}

TEST_F(Hub, HomeAssistantActionsSeeWhetherItIsSetUp) {
    make(0);
    // The two refusals an action can meet here: nothing configured, and configured but not
    // connected. Without workers the connection does not come up, so the second lasts until the
    // test sets the state itself.
    const ReadyFailure kein{"Kein HA", "Home Assistant ist nicht eingerichtet (Seite „Dienste“)"};
    const ReadyFailure offline{"Offline", "Home Assistant ist noch nicht verbunden"};
    EXPECT_EQ(failure_of(check_ha_service(hub, "light.toggle", "light.a", std::nullopt)), kein);
    apply("[homeassistant]\nurl = \"http://ha:8123\"\ntoken = \"tok\"\n");
    EXPECT_EQ(failure_of(check_ha_service(hub, "light.toggle", "light.a", std::nullopt)), offline);
    // The description keeps the entity as it was written, leading blank included, followed by the
    // signed step. It is given even when the call itself is refused.
    const auto [description, call] = ha_adjust_step(hub, " light.a", -5);
    EXPECT_EQ(description, " light.a -5");
    EXPECT_EQ(failure_of(call), offline);

    // Connected with the entity known: the call is ready for the connection.
    change(hub, [](LiveState& s) {
        // Written by hand in place of a connection. The check reads both: the status must be
        // connected and the entity must have a state.
        s.ha_status = status::Connected{"2024.6.1"};
        s.ha_states["light.a"] = HaState{"on", std::nullopt, json{{"brightness", 128}}};
    });
    const HaPrepared ready = check_ha_service(hub, "light.toggle", "light.a", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<net::ReadyHaCall>(ready));
    // The name is split at its dot: "light.toggle" becomes the domain light and the service
    // toggle.
    EXPECT_EQ(std::get<net::ReadyHaCall>(ready).domain, "light");
    EXPECT_EQ(std::get<net::ReadyHaCall>(ready).service, "toggle");
    EXPECT_TRUE(std::get<net::ReadyHaCall>(ready).calls) << "the running connection's channel";

    // Clearing the token brings back the first refusal, not the one for a missing connection,
    // though the entity was known a moment ago.
    apply("[homeassistant]\nurl = \"http://ha:8123\"\ntoken = \"\"\n");
    EXPECT_EQ(failure_of(check_ha_service(hub, "light.toggle", "light.a", std::nullopt)), kein);
}

// A running connection against the Home Assistant peer.
TEST_F(Hub, ChangingTheTokenEmptiesTheEntityListAtOnce) {
    // Workers are needed here, as the connection really runs against a local peer.
    make(2);
    net::testing::HaModel model;
    model.states = json::parse(R"([{"entity_id":"light.a","state":"on","attributes":{"friendly_name":"A"}}])");
    net::testing::HaPeer peer(model);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
    const auto config = [&](const std::string& token) {
        return fmt::format("[homeassistant]\nurl = \"{}\"\ntoken = \"{}\"\n", url, token);
    };
    // Loaded means both: the status names the peer's version and its single entity has arrived.
    const auto loaded = [&] {
        return ha_connection_status(hub) == ServiceStatus(status::Connected{"2024.6.1"}) &&
               ha_entity_list(hub)->size() == 1;
    };
    apply(config("geheimes-token"));
    ASSERT_TRUE(test::eventually(loaded));
    // Holding the pointer keeps the old list alive, so a new list cannot take its address and the
    // comparison below is sound.
    const HaEntityList list = ha_entity_list(hub);

    apply(config("geheimes-token"));
    EXPECT_EQ(ha_entity_list(hub), list) << "the same configuration changes nothing";
    EXPECT_EQ(ha_connection_status(hub), ServiceStatus(status::Connected{"2024.6.1"}));

    // The text differs, so the connection restarts, yet the token sent is the same and the peer
    // accepts it.
    apply(config(" geheimes-token "));  // sent trimmed: accepted again
    EXPECT_TRUE(ha_entity_list(hub)->empty()) << "emptied at once";
    EXPECT_NE(ha_connection_status(hub), ServiceStatus(status::Connected{"2024.6.1"}));
    ASSERT_TRUE(test::eventually(loaded));
    // One connection for the first apply and one for the token with blanks; the identical apply
    // between them opened none.
    EXPECT_EQ(peer.ws().opened(), 2);

    apply(config("falsch"));
    EXPECT_TRUE(ha_entity_list(hub)->empty());
    ASSERT_TRUE(test::eventually(
        [&] { return ha_connection_status(hub) == ServiceStatus(status::Failed{"Token ungültig"}); }));
    apply(config("falsch"));
    EXPECT_EQ(ha_connection_status(hub), ServiceStatus(status::Failed{"Token ungültig"}))
        << "a refused token is neither reset nor tried again";
    // The wrong token added one connection, and applying it again added none, as the text had not
    // changed.
    EXPECT_EQ(peer.ws().opened(), 3);
}

// ---------------------------------------------------------------- collect_live_values

struct FaceCase {
    std::string name;
    ServiceStatus ha;
    std::optional<HaState> state;  // of light.a, or of the case's entity
    // Decides the kind of face: the part before the dot, such as sensor, climate or event, changes
    // the symbol and how the state is read.
    std::string entity;
    LiveValue face;
};

TEST_F(Hub, HomeAssistantFacesFollowTheConnectionAndTheEntity) {
    make(0);
    // Taken once so that the ages of the events are measured from a common start: an event at this
    // moment still rings, one 31 s earlier no longer does.
    const auto now = std::chrono::steady_clock::now();
    const ServiceStatus up = status::Connected{"2024.6.1"};
    // The connection is looked at before the entity: the first two cases have a state of "on" and
    // still show the connection's face. Numbers differ by kind: a sensor's "21.5" is shown as sent
    // with its unit, while the climate temperature 21.46 is rounded to one place and written with
    // a comma, "21,5 °C".
    const FaceCase cases[] = {
        {"not set up", status::Off{}, HaState{"on", std::nullopt, json::object()}, "light.a",
         {"Kein HA", "house", false, 5}},
        {"connecting", status::Connecting{}, HaState{"on", std::nullopt, json::object()}, "light.a",
         {"Offline", "house", false, 5}},
        {"failed", status::Failed{"Verbindung geschlossen"}, std::nullopt, "light.a", {"Offline", "house", false, 5}},
        {"no state", up, std::nullopt, "light.a", {"Unbekannt", "question", false, 5}},
        {"sensor with unit", up, HaState{"21.5", std::nullopt, json{{"unit_of_measurement", "°C"}}}, "sensor.t",
         {"21.5 °C", "gauge", false, 1}},
        {"climate", up, HaState{"heat", std::nullopt, json{{"current_temperature", 21.46}}}, "climate.bad",
         {"21,5 °C", "thermometer", false, 0}},
        {"unavailable light", up, HaState{"unavailable", std::nullopt, json{{"friendly_name", "A"}}}, "light.a",
         {"A", "plugs", false, 5}},
        {"unknown event", up, HaState{"unknown", std::nullopt, json::object()}, "event.klingel",
         {"event.klingel", "bell", false, 1}},
        {"event just now", up, HaState{"unknown", now, json::object()}, "event.klingel",
         {"event.klingel", "bell-ringing", true, 0}},
        {"event long ago", up, HaState{"2024-06-01", now - 31s, json::object()}, "event.klingel",
         {"event.klingel", "bell", false, 1}},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LiveSource source{source::HaEntity{c.entity}};
        change(hub, [&](LiveState& s) {
            // With a single wanted source the result must hold exactly one entry, so the whole map
            // can be compared.
            s.wanted = {source};
            s.ha_status = c.ha;
            // Removes the entity of the case before; "no state" depends on light.a really being
            // absent.
            s.ha_states.clear();
            if (c.state) s.ha_states[c.entity] = *c.state;
        });
        EXPECT_EQ(collect_live_values(hub), (LiveValues{{source, c.face}}));
    }
}

TEST_F(Hub, CollectedValuesAreTheCachedOnesWithAFacePerPushedSource) {
    make(0);
    const LiveSource scene{source::Obs{config::ObsCommand::Scene, std::string("Kamera")}};
    change(hub, [&](LiveState& s) {
        // Four sources of two kinds: the VPN and the probe show what the poller stored, while the
        // scene and the lamp get a face worked out from the current state on collecting. Only the
        // VPN has a stored value, so three entries come back.
        s.wanted = {kVpn, kProbe, scene, kLamp};
        s.values[kVpn] = LiveValue{"VPN an", "shield-check", false, 2};
        s.ha_status = status::Connected{"2024.6.1"};
        s.ha_states["light.a"] = HaState{"off", std::nullopt, json{{"friendly_name", "A"}}};
    });
    EXPECT_EQ(collect_live_values(hub), (LiveValues{
                                            {kVpn, {"VPN an", "shield-check", false, 2}},
                                            {scene, {"Kein OBS", "plugs", false, 5}},
                                            {kLamp, {"A", "lightbulb", false, 1}},
                                        }))
        << "a polled source without a value yet is left out";
    {
        // The OBS state has a lock of its own, apart from the live state's. The block releases it
        // before the values are collected, which reads the same state.
        auto lock = net::obs_state_lock(*hub.obs.state);
        hub.obs.state->state.status = status::Connected{""};
        hub.obs.state->state.program_scene = "Kamera";
    }
    // The same source gets a new face without a poll, because the scene on air now has the name it
    // asks for.
    EXPECT_EQ(collect_live_values(hub).at(scene), (LiveValue{"Kamera", "monitor-play", false, 0}));
}

// ---------------------------------------------------------------- accessors

TEST_F(Hub, TheScreenCountsAsLockedOnlyWhenKnownToBe) {
    make(0);
    // Unknown is a third reading and counts as not locked, so a machine that cannot tell is not
    // treated as a locked one.
    const std::pair<uint8_t, bool> cases[] = {{kScreenUnlocked, false}, {kScreenLocked, true}, {kScreenUnknown, false}};
    for (const auto& [lock, locked] : cases) {
        // A structured binding cannot be captured by its name before C++20; the initialiser makes
        // a copy under the same name.
        change(hub, [lock = lock](LiveState& s) { s.screen_lock = lock; });
        // Printed as a number, since a uint8_t would come out as a character.
        EXPECT_EQ(screen_is_locked(hub), locked) << int(lock);
    }
}

TEST_F(Hub, AccessorsCopyTheStateAndShareTheEntityList) {
    make(0);
    EXPECT_EQ(front_app(hub), std::nullopt);
    const auto list = std::make_shared<const std::vector<HaEntity>>(std::vector<HaEntity>{{"light.a", "A"}});
    // Each accessor gets a value that differs from its default, so an accessor that read the wrong
    // field would show.
    change(hub, [&](LiveState& s) {
        s.front_app = "Xcode";
        s.ha_entities = list;
        s.ha_status = status::Failed{"keine Antwort"};
        s.gitlab_status = status::Connecting{};
    });
    EXPECT_EQ(front_app(hub), std::optional<std::string>("Xcode"));
    EXPECT_EQ(ha_entity_list(hub), list) << "the same list, not a copy";
    EXPECT_EQ(ha_connection_status(hub), ServiceStatus(status::Failed{"keine Antwort"}));
    EXPECT_EQ(gitlab_account_status(hub), ServiceStatus(status::Connecting{}));
    EXPECT_EQ(live::obs_status(hub.obs), ServiceStatus(status::Off{}));

    // Requests are kept in a set, so asking twice before a cycle runs leaves one entry and not two
    // fetches.
    request_live_refresh(hub, kPipeline);
    request_live_refresh(hub, kPipeline);
    EXPECT_EQ(read(hub, [](const LiveState& s) { return s.refresh; }), (std::set<LiveSource>{kPipeline}));
}

// ---------------------------------------------------------------- notifier and poller

TEST_F(Hub, ChangedValuesAndRefetchesReachTheEngineAsRefresh) {
    make(2);
    // An hour is far beyond the test's length, so a second fetch can come only from the request
    // below.
    hub.impl->settings.intervals.status = std::chrono::hours(1);
    apply("[keys.1]\nshow = \"status\"\nurl = \"http://nas/\"\n");
    ASSERT_TRUE(refreshed()) << "the first value";
    EXPECT_EQ(collect_live_values(hub).at(kProbe), fakes.value);
    EXPECT_EQ(fakes.computed.load(), 1) << "not due again within the hour";

    // Changed before the request; the other way round the worker could fetch the old value, see no
    // change and leave the second Refresh out.
    fakes.set_value(LiveValue{"zwei", "x-circle", false, 3});
    request_live_refresh(hub, kProbe);
    ASSERT_TRUE(refreshed());
    // One fetch when the source became wanted and one for the request.
    EXPECT_EQ(fakes.computed.load(), 2);
    EXPECT_EQ(collect_live_values(hub).at(kProbe), (LiveValue{"zwei", "x-circle", false, 3}));
}

TEST_F(Hub, APollerWithNothingDueWaitsForTheNextApplyOrRefreshRequest) {
    make(2);
    hub.impl->settings.intervals.status = std::chrono::hours(1);
    apply("[saver]\noff_when_locked = false\n");  // nothing to poll, nothing watched
    // Time for about five cycles of 10 ms, in which a source fetched without being wanted would be
    // counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fakes.computed.load(), 0);
    apply("[saver]\noff_when_locked = false\n[keys.1]\nshow = \"status\"\nurl = \"http://nas/\"\n");
    ASSERT_TRUE(refreshed()) << "fetched by the next cycle";
    EXPECT_EQ(fakes.computed.load(), 1);
    // Not due for an hour, and nothing else to do: a refresh request wakes it.
    fakes.set_value(LiveValue{"zwei", "x-circle", false, 3});
    request_live_refresh(hub, kProbe);
    // The limit of one second is far below the hour's interval, so a Refresh in this time shows
    // that the request itself woke the poller.
    ASSERT_TRUE(refreshed(1s));
    EXPECT_EQ(fakes.computed.load(), 2);
}

TEST_F(Hub, TheWatchersReadTheDesktopWhileWatchedAndReportEachChange) {
    make(2);
    // Shared between the test and the hub's settings, so the test can change the readings and
    // count them while the watchers run.
    auto desktop = std::make_shared<DesktopStandIn>();
    hub.impl->settings.fetchers.reset();  // the real fetches, over the desktop
    hub.impl->settings.desktop = desktop;
    hub.impl->settings.intervals.front_app = 10ms;
    hub.impl->settings.intervals.screen_lock = 10ms;
    // Set before the apply, so the first reading already finds both values.
    desktop->set_front_app("Xcode");
    desktop->set_screen_lock(kScreenLocked);
    // Turns on both watchers: the page's application asks for the one in front, and the saver's
    // setting for the lock.
    apply("[saver]\noff_when_locked = true\n[[pages]]\nname = \"Code\"\napps = [\"Xcode\"]\n");
    ASSERT_TRUE(test::eventually([&] { return front_app(hub) == std::optional<std::string>("Xcode"); }));
    ASSERT_TRUE(test::eventually([&] { return screen_is_locked(hub); }));
    // Empties the channel, so that the Refresh awaited next stems from a change made after this
    // point and not from the first readings.
    while (events.try_receive()) {
    }

    desktop->set_screen_lock(kScreenUnlocked);
    ASSERT_TRUE(refreshed());
    // The state is checked as well as the event, since a Refresh does not say what has changed.
    ASSERT_TRUE(test::eventually([&] { return !screen_is_locked(hub); }));
    desktop->set_front_app("Finder");
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(test::eventually([&] { return front_app(hub) == std::optional<std::string>("Finder"); }));

    // Watched no more: the lock counts as unknown and neither is read again.
    desktop->set_screen_lock(kScreenLocked);
    // The desktop reports a locked screen by now, so an unknown lock cannot be a reading: it comes
    // from the watch having been switched off.
    apply("[saver]\noff_when_locked = false\n");
    ASSERT_TRUE(test::eventually([&] { return read(hub, [](const LiveState& s) { return s.screen_lock; }) ==
                                              kScreenUnknown; }));
    std::this_thread::sleep_for(50ms);  // a read under way ends
    const int front_reads = desktop->front_app_reads();
    const int lock_reads = desktop->screen_lock_reads();
    // Ten intervals of 10 ms: a watcher still running would raise the counts in this time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(desktop->front_app_reads(), front_reads);
    EXPECT_EQ(desktop->screen_lock_reads(), lock_reads);
    EXPECT_FALSE(screen_is_locked(hub));
    EXPECT_EQ(front_app(hub), std::optional<std::string>("Finder")) << "the last name seen stays";
}

#ifndef __APPLE__
TEST(Desktop, WithoutAMacNoApplicationIsInFrontAndTheLockIsUnknown) {
    // Other platforms get a desktop object all the same, whose answers mean "not known", so
    // callers need no case for a missing one.
    const auto desktop = platform_desktop_watch(system::SystemPrograms{});
    EXPECT_EQ(desktop->front_app(), std::nullopt);
    EXPECT_EQ(desktop->screen_locked(), kScreenUnknown);
}
#endif

TEST(LiveRefresh, TheNotifierPostsRefreshUntilTheEngineHasGone) {
    auto [tx, rx] = make_channel<engine::EngineEvent>();
    const Notifier notify = live_refresh_notifier(tx);
    notify();
    // Does not wait, so the event must already be in the channel when notify() returns.
    auto e = rx.try_receive();
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<engine::event::Refresh>(*e));
    // Closing the receiver is what the sender sees when the engine ends.
    rx.close();
    notify();  // dropped without a word
    EXPECT_TRUE(tx.is_closed());
}

TEST_F(Hub, AHubThatGoesStartsNoFurtherPollerCycle) {
    make(2);
    hub.impl->settings.intervals.front_app = 10ms;
    apply("[[pages]]\nname = \"Code\"\napps = [\"Xcode\"]\n");
    // Two reads, not one, show that the poller was repeating its cycle before the hub went.
    ASSERT_TRUE(test::eventually([&] { return fakes.front_reads.load() >= 2; }));
    EXPECT_EQ(front_app(hub), std::optional<std::string>("Finder"));
    // Assigning an empty hub drops the old one while the runtime and its workers live on, so a
    // stop must come from the hub's end and not from a shutdown.
    hub = LiveHub();
    std::this_thread::sleep_for(50ms);  // a cycle under way ends
    // Counted after the pause, so a cycle that was already under way is included. The 200 ms that
    // follow would hold about twenty more reads; the counter can still be read because the fakes
    // belong to the fixture.
    const int reads = fakes.front_reads.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fakes.front_reads.load(), reads);
}

}  // namespace
}  // namespace vestrel::live
