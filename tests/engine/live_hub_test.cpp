// The live hub with the engine: the real hub and services behind the engine's
// reads, the simulated controller, and the services' peers on loopback (HTTP
// for status and GitLab, Home Assistant, OBS, a mosquitto broker). What
// reaches the device and what the engine publishes follows the services.
#include "engine_fixture.hpp"

#include "ha_peer.hpp"
#include "live/live_hub.hpp"
#include "obs_peer.hpp"
#include "peer_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace vestrel::engine {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
namespace status = live::service_status;

constexpr config::Rgb kActive{0xFF, 0x9F, 0x0A};
constexpr config::Rgb kInactive{0x1C, 0x1C, 0x1E};
constexpr config::Rgb kGood{0x1F, 0x8A, 0x3B};
constexpr config::Rgb kBad{0xD7, 0x00, 0x15};
constexpr config::Rgb kBusy{0x0A, 0x84, 0xFF};

// The engine with the real live hub, whose poller runs a cycle every 20 ms
// and reads the front application and the screen lock as often, from a
// desktop that the test drives.
class LiveEngine : public ::testing::Test {
protected:
    EngineHarness h;
    std::shared_ptr<live::DesktopStandIn> desktop = std::make_shared<live::DesktopStandIn>();

    LiveEngine() {
        h.adjust_env = [](EngineEnv& env) { env.live_access = std::make_shared<LiveAccess>(); };
        h.adjust_engine = [this](Engine& e) {
            e.live.impl->settings.desktop = desktop;
            live::PollIntervals& i = e.live.impl->settings.intervals;
            i.cycle = 20ms;
            i.front_app = 20ms;
            i.screen_lock = 20ms;
        };
    }

    void start(const std::string& config) {
        h.write_config(config);
        h.plug();
        h.start();
    }
    live::LiveHub& hub() { return h.engine().live; }

    std::string label(uint8_t key) const {
        const auto& face = h.task->sent_faces()[key];
        return face ? face->label : "<nichts>";
    }
    std::optional<config::Rgb> bg(uint8_t key) const {
        const auto& face = h.task->sent_faces()[key];
        if (!face) return std::nullopt;
        return face->bg;
    }
    // Runs until the key was sent with this label (and background).
    bool key_shows(uint8_t key, const std::string& text, std::optional<config::Rgb> colour = std::nullopt) {
        return h.run_until([&] { return label(key) == text && (!colour || bg(key) == colour); });
    }
    bool logged(const std::string& line) {
        return h.run_until([&] {
            const Texts log = h.log_texts();
            return std::find(log.begin(), log.end(), line) != log.end();
        });
    }
    bool sent_image_of(uint8_t key) {
        const Texts wire = h.new_wire();
        const auto keys = h.keys_sent(wire);
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
};

// ---------------------------------------------------------------- front application

TEST_F(LiveEngine, APageWithAppsComesForwardWhileItsAppIsInFront) {
    desktop->set_front_app("Finder");
    start(R"(
announce_pages = false
[saver]
after_minutes = 0
off_when_locked = false
[keys.1]
label = "Start"
[[pages]]
name = "Code"
apps = ["Xcode"]
[pages.keys.1]
label = "Build"
)");
    ASSERT_TRUE(h.run_until([&] { return live::front_app(hub()) == std::optional<std::string>("Finder"); }));
    EXPECT_EQ(h.engine().page, 0u);
    EXPECT_EQ(label(0), "Start");
    h.new_wire();

    desktop->set_front_app("Xcode");
    ASSERT_TRUE(key_shows(0, "Build"));
    EXPECT_EQ(h.shared().page, 1u);
    EXPECT_TRUE(logged("Xcode ist vorn → Seite „Code“"));
    EXPECT_TRUE(sent_image_of(0));

    desktop->set_front_app(std::nullopt);  // a failed read keeps the last name
    const int reads = desktop->front_app_reads();
    ASSERT_TRUE(h.run_until([&] { return desktop->front_app_reads() >= reads + 3; }));
    EXPECT_EQ(live::front_app(hub()), std::optional<std::string>("Xcode"));
    EXPECT_EQ(h.shared().page, 1u);

    desktop->set_front_app("Finder");
    ASSERT_TRUE(key_shows(0, "Start")) << "another app in front leaves the page of apps";
    EXPECT_EQ(h.shared().page, 0u);
    EXPECT_TRUE(sent_image_of(0));
}

TEST_F(LiveEngine, WithoutPagesOfAppsTheFrontApplicationIsNotRead) {
    desktop->set_front_app("Xcode");
    start("[keys.1]\nlabel = \"Start\"\n[[pages]]\nname = \"Code\"\n");
    EXPECT_FALSE(h.run_until([&] { return desktop->front_app_reads() > 0; }, 300ms));
    EXPECT_EQ(live::front_app(hub()), std::nullopt);
}

// ---------------------------------------------------------------- screen lock

TEST_F(LiveEngine, ALockedScreenTurnsTheDisplaysOffAndBackOn) {
    desktop->set_screen_lock(live::kScreenUnlocked);
    start("[saver]\nafter_minutes = 0\n[keys.1]\nlabel = \"Eins\"\n");
    ASSERT_TRUE(key_shows(0, "Eins"));
    ASSERT_TRUE(h.run_until([&] { return desktop->screen_lock_reads() > 0; }));
    h.new_wire();
    h.new_log();

    desktop->set_screen_lock(live::kScreenLocked);
    ASSERT_TRUE(h.run_until([&] { return h.shared().saver_state == SaverState::LockedOff; }));
    EXPECT_TRUE(live::screen_is_locked(hub()));
    EXPECT_TRUE(logged("Mac gesperrt – Displays aus."));
    ASSERT_TRUE(key_shows(0, ""));
    const Texts off = without_keep_alive(h.new_wire());
    EXPECT_NE(std::find(off.begin(), off.end(), "LIG 00 00 00 00"), off.end()) << ::testing::PrintToString(off);

    desktop->set_screen_lock(live::kScreenUnlocked);
    ASSERT_TRUE(key_shows(0, "Eins"));
    EXPECT_EQ(h.shared().saver_state, SaverState::On);
    EXPECT_TRUE(logged("Displays wieder an."));
}

TEST_F(LiveEngine, AnUnknownLockLeavesTheDisplaysOn) {
    desktop->set_screen_lock(live::kScreenUnknown);
    start("[saver]\nafter_minutes = 0\n[keys.1]\nlabel = \"Eins\"\n");
    ASSERT_TRUE(key_shows(0, "Eins"));
    const int reads = desktop->screen_lock_reads();
    ASSERT_TRUE(h.run_until([&] { return desktop->screen_lock_reads() >= reads + 3; }));
    EXPECT_FALSE(live::screen_is_locked(hub()));
    EXPECT_EQ(h.shared().saver_state, SaverState::On);
    EXPECT_EQ(label(0), "Eins");
}

TEST_F(LiveEngine, WithoutOffWhenLockedTheLockIsNotWatched) {
    desktop->set_screen_lock(live::kScreenLocked);
    start("[saver]\nafter_minutes = 0\noff_when_locked = false\n");
    EXPECT_FALSE(h.run_until([&] { return desktop->screen_lock_reads() > 0; }, 300ms));
    EXPECT_FALSE(live::screen_is_locked(hub()));
    EXPECT_EQ(h.shared().saver_state, SaverState::On);
}

// ---------------------------------------------------------------- live faces and actions

// Routes of the HTTP peer, changed by the test while the peer's threads read them.
class Routes {
public:
    void set(const std::string& route, test::ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        routes_.insert_or_assign(route, std::move(reply));
    }
    test::ScriptedReply answer(const test::RecordedRequest& r) const {
        std::lock_guard lock(mutex_);
        const auto it = routes_.find(r.method + " " + r.target);
        return it == routes_.end() ? test::ScriptedReply{404, "{\"message\":\"404 Not Found\"}"} : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, test::ScriptedReply> routes_;
};

constexpr const char* kPipelines = "GET /api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1";

std::string pipeline(const std::string& state) {
    return fmt::format(R"([{{"id":7,"status":"{}","web_url":"https://gitlab.example/p/7"}}])", state);
}

net::testing::HaModel home() {
    net::testing::HaModel m;
    m.states = nlohmann::json::parse(
        R"([{"entity_id":"light.buero","state":"on","attributes":{"friendly_name":"Büro"}}])");
    return m;
}

net::testing::ObsModel studio() {
    net::testing::ObsModel m;
    m.scenes = {"Kamera", "Pause"};
    m.program_scene = "Pause";
    return m;
}

class LiveServices : public LiveEngine {
protected:
    // Peers go after the engine (members are destroyed in reverse order).
    Routes routes;
    test::HttpPeer http;
    net::testing::HaPeer ha{home()};
    net::testing::ObsPeer obs{studio()};
    test::TempDir dir;
    test::TestCerts certs = test::make_test_certs(dir);
    test::MosquittoBroker broker{dir, certs};
    test::MqttSubscriber subscriber{broker.anonymous_port(), "vestrel/#"};

    LiveServices() {
        http.answer([this](const test::RecordedRequest& r) { return routes.answer(r); });
        routes.set("GET /health", {200, "ok"});
        routes.set("GET /api/v4/user", {200, R"({"id":1,"username":"alice"})"});
        routes.set(kPipelines, {200, pipeline("success")});
        routes.set("POST /api/v4/projects/gruppe%2Fprojekt/pipelines/7/retry", {201, R"({"id":8})"});
    }
    ~LiveServices() override {
        h.task.reset();  // the engine and its MQTT connections go first
        EXPECT_TRUE(net::wait_for_mqtt_threads(10s));
    }

    std::string config() const {
        return fmt::format(R"(
[saver]
after_minutes = 0
off_when_locked = false
[homeassistant]
url = "http://127.0.0.1:{ha}/"
token = "geheimes-token"
[gitlab]
url = "{http}"
token = "glpat-test"
[obs]
address = "{obs}"
[[mqtt.servers]]
name = "Haus"
host = "127.0.0.1"
port = {mqtt}
[keys.1]
show = "status"
url = " {http}/health "
[keys.2]
show = "gitlab"
project = "gruppe/projekt"
action = {{ type = "gitlab", project = "gruppe/projekt", command = "retry" }}
[keys.3]
show = "ha"
entity = "light.buero"
action = {{ type = "ha", service = "light.toggle", entity = "light.buero" }}
[keys.4]
show = "obs"
action = {{ type = "obs", command = "scene", name = "Kamera" }}
[keys.5]
label = "Licht"
action = {{ type = "mqtt", server = "Haus", topic = "vestrel/licht", message = "an" }}
)",
                           fmt::arg("ha", ha.port()), fmt::arg("http", http.base()), fmt::arg("obs", obs.address()),
                           fmt::arg("mqtt", broker.anonymous_port()));
    }
};

TEST_F(LiveServices, KeysShowTheServicesValuesAndTheEnginePublishesTheirStatuses) {
    start(config());
    EXPECT_TRUE(key_shows(0, "Online", kGood));
    EXPECT_TRUE(key_shows(1, "projekt", kGood));
    EXPECT_TRUE(key_shows(2, "Büro", kActive));
    EXPECT_TRUE(key_shows(3, "Kamera", kInactive)) << "another scene is live";
    EXPECT_TRUE(h.run_until([&] {
        const SharedState s = h.shared();
        return s.ha_status == live::ServiceStatus(status::Connected{"2024.6.1"}) &&
               s.gitlab_status == live::ServiceStatus(status::Connected{"alice"}) &&
               s.obs_status == live::ServiceStatus(status::Connected{""}) &&
               s.mqtt_statuses == std::vector<std::pair<std::string, live::MqttStatus>>{
                                      {"Haus", live::mqtt_status::Connected{}}};
    })) << ::testing::PrintToString(h.shared().mqtt_statuses.size());
    const SharedState s = h.shared();
    ASSERT_TRUE(s.ha_entities);
    EXPECT_EQ(*s.ha_entities, (std::vector<live::HaEntity>{{"light.buero", "Büro"}}));
    EXPECT_EQ(s.obs_state.scenes, (std::vector<std::string>{"Kamera", "Pause"})) << "as OBS lists them";
    h.new_wire();

    // Home Assistant pushes a change of the entity.
    ha.state_changed("light.buero", {{"entity_id", "light.buero"}, {"state", "off"},
                                     {"attributes", {{"friendly_name", "Büro"}}}});
    EXPECT_TRUE(key_shows(2, "Büro", kInactive));
    EXPECT_TRUE(sent_image_of(2));

    // OBS pushes another program scene.
    obs.emit("CurrentProgramSceneChanged", {{"sceneName", "Kamera"}});
    EXPECT_TRUE(key_shows(3, "Kamera", kActive));
    EXPECT_TRUE(sent_image_of(3));

    // The address answers 404 from now on; the key shows it once refetched.
    routes.set("GET /health", {404, "weg"});
    live::request_live_refresh(hub(), live::LiveSource{live::source::Status{http.base() + "/health"}});
    EXPECT_TRUE(key_shows(0, "404", kBad));
    EXPECT_TRUE(sent_image_of(0));
}

TEST_F(LiveServices, PressedKeysRunTheirNetworkActions) {
    start(config());
    ASSERT_TRUE(key_shows(3, "Kamera", kInactive));
    ASSERT_TRUE(h.run_until([&] {
        return h.shared().mqtt_statuses == std::vector<std::pair<std::string, live::MqttStatus>>{
                                               {"Haus", live::mqtt_status::Connected{}}} &&
               h.shared().ha_status == live::ServiceStatus(status::Connected{"2024.6.1"});
    }));

    h.input(0x05);  // MQTT, published from the runtime's pool
    h.input(0x05, 0);
    EXPECT_TRUE(logged("Taste 5 → MQTT Haus: vestrel/licht ← an"));
    ASSERT_TRUE(subscriber.wait_for_messages(1));
    EXPECT_EQ(subscriber.messages()[0].topic, "vestrel/licht");
    EXPECT_EQ(subscriber.messages()[0].payload, "an");

    h.input(0x03);  // Home Assistant
    h.input(0x03, 0);
    EXPECT_TRUE(logged("Taste 3 → Home Assistant: light.toggle light.buero"));
    const auto calls = ha.of_type("call_service");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["domain"], "light");
    EXPECT_EQ(calls[0]["service"], "toggle");
    EXPECT_EQ(calls[0]["target"]["entity_id"], "light.buero");

    h.input(0x04);  // OBS switches the scene and reports it
    h.input(0x04, 0);
    EXPECT_TRUE(logged("Taste 4 → OBS: SetCurrentProgramScene"));
    EXPECT_TRUE(key_shows(3, "Kamera", kActive));

    // GitLab: the pipeline runs again; the action asks for the project's value.
    ASSERT_TRUE(key_shows(1, "projekt", kGood));
    routes.set(kPipelines, {200, pipeline("running")});
    h.input(0x02);
    h.input(0x02, 0);
    h.run_jobs();
    EXPECT_TRUE(logged("Taste 2 → GitLab gruppe/projekt: Pipeline #7 neu gestartet"));
    EXPECT_TRUE(key_shows(1, "projekt", kBusy));
}

// Peers that send escape sequences and line breaks: what they wrote reaches
// the terminal, the log and the keys, but none of it steers the terminal or
// starts a line or a line on a key of its own.
TEST_F(LiveServices, PeersTextsReachTheLogAndTheKeysHarmless) {
    routes.set("GET /alarm", {200, "\x1B]0;owned\x07\x1B[2J\x1B[31mALARM"});
    ha.change([](net::testing::HaModel& m) {
        m.states = nlohmann::json::parse(
            R"([{"entity_id":"light.buero","state":"on","attributes":{"friendly_name":"Büro\nKeller\u001b[31m"}}])");
        m.calls = net::testing::HaCallMode::Refuse;
        m.refusal = "nein\nTaste 9 → OK";
    });
    start(fmt::format(R"(
[saver]
after_minutes = 0
off_when_locked = false
[homeassistant]
url = "http://127.0.0.1:{ha}/"
token = "geheimes-token"
[obs]
address = "{obs}"
[keys.1]
label = "Alarm"
action = {{ type = "http", url = "{http}/alarm" }}
[keys.2]
show = "ha"
entity = "light.buero"
action = {{ type = "ha", service = "light.toggle", entity = "light.buero" }}
[keys.3]
label = "Szene"
action = {{ type = "obs", command = "scene", name = "Nir\r\ngends\u001b[2J" }}
)",
                      fmt::arg("ha", ha.port()), fmt::arg("http", http.base()), fmt::arg("obs", obs.address())));
    EXPECT_TRUE(key_shows(1, "Büro\uFFFDKeller\uFFFD[31m", kActive));
    ASSERT_TRUE(h.run_until([&] {
        const SharedState s = h.shared();
        return s.ha_status == live::ServiceStatus(status::Connected{"2024.6.1"}) &&
               s.obs_status == live::ServiceStatus(status::Connected{""});
    }));

    h.input(0x01);
    h.input(0x01, 0);
    h.run_jobs();
    EXPECT_TRUE(logged("Taste 1 → GET " + http.base() + "/alarm → 200: \uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD[31mALARM"));
    h.input(0x02);
    h.input(0x02, 0);
    EXPECT_TRUE(logged("Taste 2 ✗ Home Assistant: light.toggle light.buero: nein\uFFFDTaste 9 → OK"));
    h.input(0x03);
    h.input(0x03, 0);
    EXPECT_TRUE(logged("Taste 3 ✗ OBS: SetCurrentProgramScene: No source was found by the name of "
                       "`Nir\uFFFD\uFFFDgends\uFFFD[2J`."));

    // Every line printed and kept is one line without a control character.
    const auto steers = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
    };
    for (const LogLine& line : h.log()) EXPECT_FALSE(steers(line.text)) << line.text;
    for (const LogEntry& entry : h.shared().log_ring) EXPECT_FALSE(steers(entry.text)) << entry.text;
}

// ---------------------------------------------------------------- unreachable services

// Every service is set up and none answers (OBS and Home Assistant take the
// connection and never speak, MQTT and GitLab are refused): once their
// failures are published, retries that fail alike wake the window no more;
// a failure of another kind wakes it.
TEST_F(LiveEngine, RetriesOfUnreachableServicesWakeTheWindowOnlyForAChange) {
    std::atomic<int> wakes{0};
    h.notifier = [&wakes] { ++wakes; };
    auto obs = std::make_unique<net::testing::ObsPeer>(studio(), net::testing::PeerOptions{.upgrade = false});
    net::testing::HaPeer ha(home(), net::testing::PeerOptions{.upgrade = false});
    const std::vector<uint16_t> closed = test::free_ports(2);
    h.adjust_engine = [base = h.adjust_engine](Engine& e) {
        base(e);
        e.live.obs.timings = net::ObsTimings{.open_timeout = 100ms, .retry_pause = 50ms};
        e.live.impl->settings.ha = net::HaTimings{.open_timeout = 100ms, .retry_pause = 50ms};
    };
    start(fmt::format(R"(
[saver]
after_minutes = 0
off_when_locked = false
[homeassistant]
url = "http://127.0.0.1:{ha}/"
token = "geheimes-token"
[gitlab]
url = "http://127.0.0.1:{gitlab}"
token = "glpat-test"
[obs]
address = "{obs}"
[[mqtt.servers]]
name = "Haus"
host = "127.0.0.1"
port = {mqtt}
[keys.1]
show = "gitlab"
project = "gruppe/projekt"
[keys.2]
show = "ha"
entity = "light.buero"
[keys.3]
show = "obs"
action = {{ type = "obs", command = "record" }}
)",
                      fmt::arg("ha", ha.port()), fmt::arg("gitlab", closed[0]), fmt::arg("obs", obs->address()),
                      fmt::arg("mqtt", closed[1])));
    const live::ServiceStatus no_answer = status::Failed{"keine Antwort"};
    ASSERT_TRUE(h.run_until([&] {
        const SharedState s = h.shared();
        return s.ha_status == no_answer && s.obs_status == no_answer &&
               std::holds_alternative<status::Failed>(s.gitlab_status) && s.mqtt_statuses.size() == 1 &&
               std::holds_alternative<live::mqtt_status::Failed>(s.mqtt_statuses[0].second);
    }));
    // Until the window was not woken for a while (never, while each retry wakes it).
    int settled = wakes.load();
    const auto limit = std::chrono::steady_clock::now() + 5s;
    do {
        settled = wakes.load();
        h.run_until([] { return false; }, 300ms);
    } while (wakes.load() != settled && std::chrono::steady_clock::now() < limit);
    const int obs_tries = obs->ws().accepted(), ha_tries = ha.ws().accepted();
    ASSERT_TRUE(h.run_until(
        [&] { return obs->ws().accepted() >= obs_tries + 3 && ha.ws().accepted() >= ha_tries + 3; }));
    EXPECT_EQ(wakes.load(), settled);

    obs.reset();  // the next attempt is refused
    const live::ServiceStatus refused = status::Failed{"OBS läuft nicht oder der WebSocket-Server ist aus"};
    EXPECT_TRUE(h.run_until([&] { return h.shared().obs_status == refused; }));
    EXPECT_GT(wakes.load(), settled);
}

// ---------------------------------------------------------------- MQTT at quit and at a change

// The engine with a broker, key 1 publishing at least once to it; the
// broker stalls before the press, so the message waits for its
// acknowledgement.
class MqttEngine : public LiveEngine {
protected:
    test::TempDir dir;
    test::TestCerts certs = test::make_test_certs(dir);
    test::MosquittoBroker broker{dir, certs};

    ~MqttEngine() override {
        h.task.reset();
        EXPECT_TRUE(net::wait_for_mqtt_threads(10s));
    }
    void apply(const std::string& toml) {
        auto parsed = config::parse_config(toml);
        ASSERT_TRUE(parsed.ok()) << parsed.error().full();
        h.command(command::ApplyConfig{std::make_shared<config::Config>(std::move(parsed).value())});
    }
    bool connected() {
        return h.run_until([&] {
            return h.shared().mqtt_statuses ==
                   std::vector<std::pair<std::string, live::MqttStatus>>{{"Haus", live::mqtt_status::Connected{}}};
        });
    }
    void press_while_stalled() {
        ASSERT_TRUE(connected());
        broker.stall();
        h.input(0x01);
        h.input(0x01, 0);
        ASSERT_TRUE(logged("Taste 1 → MQTT Haus: vestrel/licht ← an"));
    }
    bool in_the_window_log(const LogEntry& wanted) const {
        const auto ring = h.shared().log_ring;
        return std::any_of(ring.begin(), ring.end(), [&](const LogEntry& e) {
            return e.text == wanted.text && e.level == wanted.level;
        });
    }
};

const LogEntry kOneLost{"MQTT Haus: 1 Nachricht ohne Bestätigung des Servers verworfen", 0, 0, kError};

// Quit waits for the broker's acknowledgement at most the bound; what it
// never acknowledged is then in the log the window shows.
TEST_F(MqttEngine, QuitWaitsAtMostTheBoundAndLogsWhatIsLost) {
    start(test::mqtt_key_config(broker.anonymous_port()));
    press_while_stalled();
    EXPECT_FALSE(in_the_window_log(kOneLost));
    const auto start = std::chrono::steady_clock::now();
    h.command(command::Quit{});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(h.task->stopped());
    EXPECT_GE(took, net::kMqttQuitWait);
    EXPECT_LT(took, 2s) << "within the window's wait for the engine's end";
    EXPECT_TRUE(in_the_window_log(kOneLost));
}

// A change of the server's port gives up what waited for the old broker,
// said in the window's log while the engine runs. The server comes with a
// change from the window, as does its move.
TEST_F(MqttEngine, AChangeToAnotherBrokerIsLoggedWhereTheWindowShowsIt) {
    start("[keys.2]\nlabel = \"Zwei\"\n");
    apply(test::mqtt_key_config(broker.anonymous_port()));
    press_while_stalled();
    apply(test::mqtt_key_config(broker.password_port(), "username = \"alice\"\npassword = \"geheim-42\""));
    EXPECT_TRUE(h.run_until([&] { return in_the_window_log(kOneLost); }));
    broker.resume();
    EXPECT_TRUE(connected()) << "on the new port";
}

}  // namespace
}  // namespace vestrel::engine
