// MQTT connections and publishing against a real mosquitto broker on
// loopback (anonymous, password and TLS listeners), read back from the
// broker's log and a subscriber.
#include "net/mqtt.hpp"
#include "core/runtime.hpp"
#include "peer_support.hpp"
#include "process_resources.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vestrel::net {
namespace {

using namespace std::chrono_literals;
using live::MqttStatus;
namespace ms = live::mqtt_status;

const MqttTimings kFast{200ms, 500ms};

config::MqttServer server(std::string name, uint16_t port, std::optional<std::string> user = std::nullopt,
                          std::optional<std::string> password = std::nullopt, bool tls = false) {
    config::MqttServer s;
    s.name = std::move(name);
    s.host = " 127.0.0.1 ";
    s.port = port;
    s.tls = tls;
    s.username = std::move(user);
    s.password = std::move(password);
    return s;
}

std::string client_id(const std::string& name) { return "vestrel-" + std::to_string(::getpid()) + "-" + name; }

// A TCP listener that accepts connections but never says a word.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

std::shared_ptr<Runtime> make_runtime() {
    auto rt = build_runtime();
    if (!rt) throw std::runtime_error(rt.error().full());
    return std::move(rt).value();
}

// Runs a hand-over to its report; checks that it reports exactly once.
engine::JobResult publish(Runtime& runtime, const MqttPublishJob& job, std::chrono::milliseconds limit = 10s) {
    auto [tx, rx] = make_channel<engine::JobResult>();
    publish_mqtt(runtime, job, [tx = tx](engine::JobResult r) { tx.send(std::move(r)); });
    auto result = rx.receive_for(limit);
    if (!result) return engine::JobResult{"<no report>", "", false};
    EXPECT_FALSE(rx.receive_for(20ms).has_value()) << "a second report";
    return *result;
}

using test::open_descriptors;
using test::running_threads;

// What the connections say, from whichever thread says it.
class Said {
public:
    MqttSay say() const {
        return [lines = lines_](std::string line) {
            std::lock_guard lock(lines->mutex);
            lines->texts.push_back(std::move(line));
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->texts;
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = test::kWaitLimit) const {
        return test::eventually([&] { return lines().size() >= n; }, limit);
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// Holds every thread that calls its hook until it opens, at the latest
// when it goes.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }
    std::function<void()> hook() const {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        };
    }
    // Whether a thread reached the hook within the limit.
    bool wait_until_held(std::chrono::milliseconds limit = test::kWaitLimit) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->held > 0; });
    }
    void open() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        size_t held = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Connections : testing::Test {
    std::shared_ptr<Runtime> runtime = make_runtime();
    MqttConnections connections;
    Said said;
    ~Connections() override {
        connections.clear();
        EXPECT_TRUE(wait_for_mqtt_threads(10s)) << "connection threads still running";
        runtime->shutdown();
    }
    engine::JobResult publish(const MqttPublishJob& job) { return net::publish(*runtime, job); }
    MqttStatus status(const std::string& name) const { return mqtt_status_of(connections, name).value().second; }
    bool becomes(const std::string& name, const MqttStatus& wanted, std::chrono::milliseconds limit = test::kWaitLimit) const {
        return test::eventually([&] { return status(name) == wanted; }, limit);
    }
    bool fails(const std::string& name, std::chrono::milliseconds limit = test::kWaitLimit) const {
        return test::eventually([&] { return std::holds_alternative<ms::Failed>(status(name)); }, limit);
    }
    std::string failure(const std::string& name) const {
        const MqttStatus s = status(name);
        return std::holds_alternative<ms::Failed>(s) ? std::get<ms::Failed>(s).error : "<not failed>";
    }
};

struct Broker : Connections {
    test::TempDir dir;
    test::TestCerts certs = test::make_test_certs(dir);
    test::MosquittoBroker broker{dir, certs};

    // The server connects, then the broker stalls while keys publish to
    // these topics at least once.
    void press_while_stalled(const config::MqttServer& s, const std::vector<std::string>& topics) {
        sync_mqtt_servers(connections, {s}, kFast, said.say());
        ASSERT_TRUE(becomes(s.name, ms::Connected{})) << failure(s.name);
        broker.stall();
        for (const std::string& topic : topics) {
            ASSERT_EQ(publish(prepare_mqtt_publish(connections, s.name, topic, "m", false, 1)).short_text, "Gesendet");
        }
    }

    // Quits with the program's bound while another thread calls `release`
    // `after` from the start; how long the quit took.
    std::chrono::steady_clock::duration quit_releasing(std::chrono::milliseconds after,
                                                       const std::function<void()>& release) {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = finish_mqtt_connections(connections);
        std::thread later([&] {
            std::this_thread::sleep_for(after);
            release();
        });
        await_mqtt_connections(connections, deadline);
        const auto took = std::chrono::steady_clock::now() - start;
        later.join();
        return took;
    }
};

TEST(MqttClientId, ProcessIdAndServerName) {
    EXPECT_EQ(mqtt_client_id("Zuhause"), "vestrel-" + std::to_string(::getpid()) + "-Zuhause");
}

TEST_F(Broker, ConnectsWithTheAgreedOptions) {
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, kFast);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{})) << failure("Zuhause");
    // MQTT 3.1.1 (p2), clean session (c1), keep-alive 30 s, no user name.
    EXPECT_TRUE(broker.wait_for_log("as " + client_id("Zuhause") + " (p2, c1, k30).")) << broker.log();
}

TEST_F(Broker, PublishesWithQualityOfServiceAndRetain) {
    test::MqttSubscriber live(broker.anonymous_port(), "vestrel/#");
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, kFast);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));

    const auto kept = publish(prepare_mqtt_publish(connections, "Zuhause", "  vestrel/licht ", " an ", true, 2));
    EXPECT_EQ(kept, (engine::JobResult{"Gesendet", "MQTT Zuhause: vestrel/licht ←  an ", true}));
    const auto once = publish(prepare_mqtt_publish(connections, "Zuhause", "vestrel/klingel", "ding", false, 0));
    EXPECT_TRUE(once.success);

    ASSERT_TRUE(live.wait_for_messages(2));
    const auto got = live.messages();
    EXPECT_EQ(got[0].topic, "vestrel/licht");
    EXPECT_EQ(got[0].payload, " an ");
    EXPECT_EQ(got[0].qos, 1);
    EXPECT_EQ(got[1].topic, "vestrel/klingel");
    EXPECT_EQ(got[1].qos, 0);
    const std::string from = "Received PUBLISH from " + client_id("Zuhause");
    EXPECT_TRUE(broker.wait_for_log(from + " (d0, q1, r1, m1, 'vestrel/licht', ... (4 bytes))")) << broker.log();
    EXPECT_TRUE(broker.wait_for_log(from + " (d0, q0, r0, m0, 'vestrel/klingel', ... (4 bytes))")) << broker.log();

    // Only the retained message reaches a subscriber that comes later.
    test::MqttSubscriber late(broker.anonymous_port(), "vestrel/#");
    ASSERT_TRUE(late.wait_for_messages(1));
    EXPECT_EQ(late.messages()[0].topic, "vestrel/licht");
    EXPECT_TRUE(late.messages()[0].retain);
}

TEST_F(Broker, CredentialsOnlyWithAUserName) {
    sync_mqtt_servers(connections,
                      {server("Alice", broker.password_port(), "alice", "geheim-42"),
                       server("Falsch", broker.password_port(), "alice", "falsches-pw"),
                       server("OhneName", broker.password_port(), std::nullopt, "geheim-42"),
                       server("LeererName", broker.anonymous_port(), "", "geheim-42"),
                       server("OhnePasswort", broker.anonymous_port(), "bob")},
                      kFast);
    EXPECT_TRUE(becomes("Alice", ms::Connected{})) << failure("Alice");
    EXPECT_TRUE(broker.wait_for_log("as " + client_id("Alice") + " (p2, c1, k30, u'alice').")) << broker.log();

    ASSERT_TRUE(fails("Falsch"));
    EXPECT_NE(failure("Falsch").find("not authorised"), std::string::npos) << failure("Falsch");
    EXPECT_EQ(failure("Falsch").find("falsches-pw"), std::string::npos);
    // A password without a user name is not sent: the password listener refuses.
    ASSERT_TRUE(fails("OhneName"));
    EXPECT_NE(failure("OhneName").find("not authorised"), std::string::npos) << failure("OhneName");

    EXPECT_TRUE(becomes("LeererName", ms::Connected{}));
    EXPECT_TRUE(broker.wait_for_log("as " + client_id("LeererName") + " (p2, c1, k30).")) << broker.log();
    EXPECT_TRUE(becomes("OhnePasswort", ms::Connected{}));
    EXPECT_TRUE(broker.wait_for_log("as " + client_id("OhnePasswort") + " (p2, c1, k30, u'bob').")) << broker.log();

    const auto refused = publish(prepare_mqtt_publish(connections, "Falsch", "t", "m", false, 0));
    EXPECT_EQ(refused, (engine::JobResult{"Offline", "MQTT-Server „Falsch“ nicht erreichbar: " + failure("Falsch"),
                                          false}));
    EXPECT_EQ(refused.log.find("falsches-pw"), std::string::npos);
}

TEST_F(Broker, TlsTrustsOnlyAKnownAuthority) {
    {
        test::TrustCa trust(certs.ca);
        sync_mqtt_servers(connections, {server("Sicher", broker.tls_port(), std::nullopt, std::nullopt, true)}, kFast);
        EXPECT_TRUE(becomes("Sicher", ms::Connected{})) << failure("Sicher");
        EXPECT_TRUE(broker.wait_for_log("as " + client_id("Sicher") + " (p2, c1, k30).")) << broker.log();
        connections.clear();
        ASSERT_TRUE(wait_for_mqtt_threads(5s));
    }
    // Without the test authority the broker's certificate is untrusted.
    sync_mqtt_servers(connections, {server("Fremd", broker.tls_port(), std::nullopt, std::nullopt, true)}, kFast);
    ASSERT_TRUE(fails("Fremd"));
    EXPECT_NE(failure("Fremd").find("TLS"), std::string::npos) << failure("Fremd");
    std::this_thread::sleep_for(500ms);  // a few more tries
    EXPECT_EQ(broker.log().find("as " + client_id("Fremd")), std::string::npos) << broker.log();
    // A trusted certificate for another host name is refused too.
    {
        test::TrustCa trust(certs.ca);
        sync_mqtt_servers(connections,
                          {server("Falschname", broker.misnamed_tls_port(), std::nullopt, std::nullopt, true)}, kFast);
        ASSERT_TRUE(fails("Falschname"));
        EXPECT_EQ(broker.log().find("as " + client_id("Falschname")), std::string::npos) << broker.log();
        connections.clear();
        ASSERT_TRUE(wait_for_mqtt_threads(5s));
    }
    // Plain MQTT on the TLS listener does not get through either.
    sync_mqtt_servers(connections, {server("Klartext", broker.tls_port())}, kFast);
    EXPECT_TRUE(fails("Klartext"));
}

TEST_F(Broker, ReconnectsThreeSecondsAfterTheBrokerReturns) {
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())});  // the real pause
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    broker.stop();
    ASSERT_TRUE(fails("Zuhause"));
    EXPECT_FALSE(failure("Zuhause").empty());
    const auto press = publish(prepare_mqtt_publish(connections, "Zuhause", "t", "m", false, 1));
    EXPECT_EQ(press.short_text, "Offline");
    EXPECT_TRUE(press.log.starts_with("MQTT-Server „Zuhause“ nicht erreichbar: ")) << press.log;

    const auto restarted = std::chrono::steady_clock::now();
    broker.start();
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}, 8s));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 5s);  // at most one pause
    EXPECT_EQ(broker.count_in_log("as " + client_id("Zuhause")), 2u);
}

// An idle connection sleeps between pings, yet pings in time: the broker,
// which ends a connection that says nothing for one and a half keep-alive
// intervals, keeps it over several intervals.
TEST_F(Broker, AnIdleConnectionPingsInTime) {
    MqttTimings timings = kFast;
    timings.keep_alive = 5s;  // the least libmosquitto takes
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, timings);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    const std::string pings = "Received PINGREQ from " + client_id("Zuhause");
    EXPECT_TRUE(test::eventually([&] { return broker.count_in_log(pings) >= 3; }, 20s)) << broker.log();
    EXPECT_EQ(broker.log().find("exceeded timeout"), std::string::npos) << broker.log();
    EXPECT_EQ(broker.count_in_log("as " + client_id("Zuhause")), 1u);
    EXPECT_EQ(status("Zuhause"), MqttStatus(ms::Connected{}));
}

std::set<std::string> topics(const std::vector<test::ReceivedMessage>& messages) {
    std::set<std::string> out;
    for (const auto& m : messages) out.insert(m.topic);
    return out;
}

// The broker stalls while five keys are pressed, then dies and comes back:
// every message of quality 1 reaches the new broker, the one of quality 0
// went to the broker that died and is not sent again. The messages are
// retained, so a subscriber that comes after the new connection sees what
// reached the broker, whenever it came.
TEST_F(Broker, UnacknowledgedMessagesGoOutAgainOnTheNextConnection) {
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, kFast);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    broker.stall();
    std::set<std::string> pressed;
    for (int key = 1; key <= 5; ++key) {
        const std::string topic = "rep/q1/taste" + std::to_string(key);
        pressed.insert(topic);
        EXPECT_EQ(publish(prepare_mqtt_publish(connections, "Zuhause", topic, "m", true, 1)),
                  (engine::JobResult{"Gesendet", "MQTT Zuhause: " + topic + " ← m", true}));
    }
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Zuhause", "rep/q0", "m", true, 0)).success);
    broker.kill();
    ASSERT_TRUE(fails("Zuhause"));
    broker.start();
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}, 8s)) << failure("Zuhause");

    test::MqttSubscriber late(broker.anonymous_port(), "rep/#");
    ASSERT_TRUE(late.wait_for_messages(pressed.size())) << late.messages().size();
    // A last message: whatever went out again came before it.
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Zuhause", "rep/ende", "m", false, 1)).success);
    ASSERT_TRUE(test::eventually([&] { return topics(late.messages()).contains("rep/ende"); }));
    pressed.insert("rep/ende");
    EXPECT_EQ(topics(late.messages()), pressed);
}

// At the limit the oldest unacknowledged message is dropped, with a line
// naming server and topic; the others still go out again.
TEST_F(Broker, TheOldestUnacknowledgedMessageGoesAtTheLimit) {
    MqttTimings timings = kFast;
    timings.unacknowledged_limit = 2;
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, timings);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    broker.stall();
    testing::internal::CaptureStderr();
    for (const std::string topic : {"rep/flur", "rep/küche", "rep/bad"}) {
        EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Zuhause", topic, "m", true, 1)).success) << topic;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MQTT Zuhause: Nachricht an „rep/flur“ verworfen – 2 Nachrichten warten schon auf die Bestätigung des "
              "Servers\n");
    broker.kill();
    ASSERT_TRUE(fails("Zuhause"));
    broker.start();
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}, 8s)) << failure("Zuhause");

    test::MqttSubscriber late(broker.anonymous_port(), "rep/#");
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Zuhause", "rep/ende", "m", false, 1)).success);
    ASSERT_TRUE(test::eventually([&] { return topics(late.messages()).contains("rep/ende"); }));
    EXPECT_EQ(topics(late.messages()), (std::set<std::string>{"rep/küche", "rep/bad", "rep/ende"}));
}

// Discarding a connection gives up what the broker has not acknowledged,
// with a line naming the server and the count: here one connection that
// moves to another broker and one dropped with the map, the broker stalled
// while keys are pressed. Messages of quality 0, and one of quality 1 the
// broker acknowledged before it stalled, are not counted.
TEST_F(Broker, ADiscardedConnectionReportsWhatWasNotAcknowledged) {
    test::MqttSubscriber live(broker.anonymous_port(), "rep/#");
    sync_mqtt_servers(connections, {server("Flur", broker.anonymous_port()), server("Küche", broker.anonymous_port())},
                      kFast, said.say());
    ASSERT_TRUE(becomes("Flur", ms::Connected{}));
    ASSERT_TRUE(becomes("Küche", ms::Connected{}));
    ASSERT_TRUE(publish(prepare_mqtt_publish(connections, "Küche", "rep/küche/vorher", "m", false, 1)).success);
    ASSERT_TRUE(live.wait_for_messages(1));
    ASSERT_TRUE(broker.wait_for_log("Sending PUBACK to " + client_id("Küche"))) << broker.log();

    broker.stall();
    struct Press {
        const char* server;
        const char* topic;
        int qos;
    };
    for (const Press& p : {Press{"Flur", "rep/flur/licht", 1}, Press{"Küche", "rep/küche/licht", 1},
                           Press{"Flur", "rep/flur/klingel", 0}, Press{"Küche", "rep/küche/lüfter", 1},
                           Press{"Küche", "rep/küche/radio", 1}}) {
        EXPECT_TRUE(publish(prepare_mqtt_publish(connections, p.server, p.topic, "m", false, p.qos)).success)
            << p.topic;
    }
    // Flur moves to the broker's other port: its connection is discarded, a
    // new one tries there.
    sync_mqtt_servers(connections,
                      {server("Flur", broker.password_port(), "alice", "geheim-42"),
                       server("Küche", broker.anonymous_port())},
                      kFast, said.say());
    const bool flur_ended = test::eventually([] { return running_mqtt_threads() == 2; }, 5s);
    connections.clear();
    const bool all_ended = wait_for_mqtt_threads(5s);
    ASSERT_TRUE(flur_ended && all_ended) << running_mqtt_threads();
    EXPECT_EQ(said.lines(), (std::vector<std::string>{
                                "MQTT Flur: 1 Nachricht ohne Bestätigung des Servers verworfen",
                                "MQTT Küche: 3 Nachrichten ohne Bestätigung des Servers verworfen",
                            }));
}

// The topics a client published to the broker, in the order the broker
// read them (from its log, which runs on across restarts).
std::vector<std::string> received_from(const test::MosquittoBroker& broker, const std::string& client) {
    std::vector<std::string> topics;
    const std::string head = "Received PUBLISH from " + client + " (";
    std::istringstream log(broker.log());
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(head);
        if (at == std::string::npos) continue;
        const size_t open = line.find('\'', at);
        const size_t close = line.find('\'', open + 1);
        if (open == std::string::npos || close == std::string::npos) continue;
        topics.push_back(line.substr(open + 1, close - open - 1));
    }
    return topics;
}

using Server = config::MqttServer;
using Mosquitto = test::MosquittoBroker;

// A change of a server's settings, made on the server as the test made it;
// without one the server is removed.
struct Change {
    const char* name;
    void (*edit)(Server&, const Mosquitto&) = nullptr;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

std::string change_name(const testing::TestParamInfo<Change>& info) { return info.param.name; }

// Presses while the broker stalls, then the change, then the broker dies
// (what it had not read is gone) and comes back.
struct ChangeWhileStalled : Broker, testing::WithParamInterface<Change> {
    config::MqttServer before = server("Zuhause", broker.anonymous_port());

    std::vector<config::MqttServer> change_while_stalled() {
        press_while_stalled(before, {"rep/eins", "rep/zwei"});
        EXPECT_TRUE(publish(prepare_mqtt_publish(connections, before.name, "rep/null", "m", false, 0)).success);
        std::vector<config::MqttServer> after;
        if (GetParam().edit) {
            after.push_back(before);
            GetParam().edit(after.back(), broker);
        }
        sync_mqtt_servers(connections, after, kFast, said.say());
        return after;
    }
};

// A change that keeps the broker (host and port): the connection that takes
// the old one's place publishes what the old one kept, oldest first, once
// it is connected, and before anything new; quality 0 is not sent again.
// Nothing is given up.
using KeepingTheBroker = ChangeWhileStalled;

TEST_P(KeepingTheBroker, TheNewConnectionPublishesWhatTheOldOneKept) {
    const std::vector<config::MqttServer> after = change_while_stalled();
    ASSERT_EQ(after.size(), 1u);
    const std::string name = after[0].name;
    broker.kill();
    broker.start();
    ASSERT_TRUE(becomes(name, ms::Connected{}, 8s)) << failure(name);
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, name, "rep/ende", "m", false, 1)).success);
    ASSERT_TRUE(test::eventually([&] { return received_from(broker, client_id(name)).size() >= 3; })) << broker.log();
    EXPECT_EQ(received_from(broker, client_id(name)), (std::vector<std::string>{"rep/eins", "rep/zwei", "rep/ende"}));
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
}

// Two changes back to back: the connection the first one made is replaced
// before its thread could begin. That thread, let go only once its
// successor is connected, takes no part any more: a press goes out on the
// newest connection, its acknowledgement ends the wait at quit, and nothing
// is given up.
TEST_P(KeepingTheBroker, TwoChangesInARowLeaveTheNewestConnectionInCharge) {
    sync_mqtt_servers(connections, {before}, kFast, said.say());
    ASSERT_TRUE(becomes(before.name, ms::Connected{})) << failure(before.name);
    config::MqttServer first = before;
    GetParam().edit(first, broker);
    Gate gate;
    MqttTimings held = kFast;
    held.before_attempt = gate.hook();
    sync_mqtt_servers(connections, {first}, held, said.say());
    ASSERT_TRUE(gate.wait_until_held());
    config::MqttServer second = first;
    second.password = "anders";
    // Pushed off the broker by another client of its id, the newest
    // connection would not come back within the test.
    MqttTimings once = kFast;
    once.retry_pause = 60s;
    sync_mqtt_servers(connections, {second}, once, said.say());
    ASSERT_TRUE(becomes(second.name, ms::Connected{})) << failure(second.name);
    gate.open();
    ASSERT_TRUE(test::eventually([] { return running_mqtt_threads() == 1; })) << running_mqtt_threads();

    const engine::JobResult pressed =
        publish(prepare_mqtt_publish(connections, second.name, "rep/eins", "m", false, 1));
    EXPECT_EQ(pressed, (engine::JobResult{"Gesendet", "MQTT " + second.name + ": rep/eins ← m", true}))
        << pressed.log;
    const auto start = std::chrono::steady_clock::now();
    await_mqtt_connections(connections, finish_mqtt_connections(connections));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kMqttQuitWait) << "ends once acknowledged";
    EXPECT_EQ(broker.count_in_log("Sending PUBACK to " + client_id(second.name)), 1u) << broker.log();
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeepingTheBroker,
    testing::Values(Change{"user_name", [](Server& s, const Mosquitto&) { s.username = "bob"; }},
                    Change{"password",
                           [](Server& s, const Mosquitto&) {
                               s.username = "bob";
                               s.password = "geheim";
                           }},
                    Change{"blanks_around_the_host", [](Server& s, const Mosquitto&) { s.host = "127.0.0.1"; }},
                    // A new name is a new client id and a new entry of the map.
                    Change{"name", [](Server& s, const Mosquitto&) { s.name = "Daheim"; }}),
    change_name);

// A change to another broker, or no server left: what the old connection
// kept is given up, and said.
using LeavingTheBroker = ChangeWhileStalled;

TEST_P(LeavingTheBroker, WhatTheOldConnectionKeptIsGivenUpAndSaid) {
    change_while_stalled();
    ASSERT_TRUE(said.wait_for(1));
    EXPECT_EQ(said.lines(),
              std::vector<std::string>{"MQTT Zuhause: 2 Nachrichten ohne Bestätigung des Servers verworfen"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LeavingTheBroker,
    testing::Values(Change{"port",
                           [](Server& s, const Mosquitto& b) {
                               s.port = b.password_port();
                               s.username = "alice";
                               s.password = "geheim-42";
                           }},
                    Change{"host", [](Server& s, const Mosquitto&) { s.host = "localhost"; }},
                    Change{"blank_host", [](Server& s, const Mosquitto&) { s.host = " "; }},
                    // A TLS listener and a plain one on one port are different brokers.
                    Change{"tls", [](Server& s, const Mosquitto&) { s.tls = true; }},
                    Change{"server_removed"}),
    change_name);

// Quitting while the broker is slow to acknowledge: the connection waits
// for the acknowledgements and ends as soon as they came, within the bound;
// nothing is given up.
TEST_F(Broker, QuittingWaitsForASlowBrokersAcknowledgements) {
    press_while_stalled(server("Zuhause", broker.anonymous_port()), {"rep/eins", "rep/zwei"});
    constexpr auto kSlow = 200ms;
    const auto took = quit_releasing(kSlow, [&] { broker.resume(); });
    EXPECT_TRUE(connections.empty());
    EXPECT_GE(took, kSlow);
    EXPECT_LT(took, kMqttQuitWait) << "ends once acknowledged";
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
    EXPECT_EQ(broker.count_in_log("Sending PUBACK to " + client_id("Zuhause")), 2u) << broker.log();
}

// Quitting while the connection holds a press it took from its queue but
// has not kept yet: the quit waits for it as for a kept one, the broker
// acknowledges it, and nothing is given up.
TEST_F(Broker, QuittingWaitsForAMessageTheConnectionIsTaking) {
    Gate gate;
    MqttTimings timings = kFast;
    timings.after_taking = gate.hook();
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, timings, said.say());
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    auto [tx, rx] = make_channel<engine::JobResult>();
    publish_mqtt(*runtime, prepare_mqtt_publish(connections, "Zuhause", "rep/eins", "m", false, 1),
                 [tx = tx](engine::JobResult r) { tx.send(std::move(r)); });
    ASSERT_TRUE(gate.wait_until_held());
    constexpr auto kHeld = 200ms;
    const auto took = quit_releasing(kHeld, [&] { gate.open(); });
    EXPECT_GE(took, kHeld) << "waits for the message in hand";
    EXPECT_LT(took, kMqttQuitWait) << "ends once acknowledged";
    const auto report = rx.receive_for(5s);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->short_text, "Gesendet");
    EXPECT_EQ(broker.count_in_log("Sending PUBACK to " + client_id("Zuhause")), 1u) << broker.log();
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
}

// A broker that never acknowledges costs the bound, and what it kept is
// given up and said.
TEST_F(Broker, QuittingGivesUpWhatIsNotAcknowledgedByTheBound) {
    press_while_stalled(server("Zuhause", broker.anonymous_port()), {"rep/eins", "rep/zwei"});
    constexpr auto kBound = 300ms;
    const auto start = std::chrono::steady_clock::now();
    await_mqtt_connections(connections, finish_mqtt_connections(connections, kBound));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kBound);
    EXPECT_LT(took, kBound + 400ms);
    EXPECT_EQ(said.lines(),
              std::vector<std::string>{"MQTT Zuhause: 2 Nachrichten ohne Bestätigung des Servers verworfen"});
}

// What a connection kept that is down at the quit is given up at once: no
// new attempt, no wait.
TEST_F(Broker, QuittingWhileTheConnectionIsDownGivesUpAtOnce) {
    press_while_stalled(server("Zuhause", broker.anonymous_port()), {"rep/eins"});
    broker.kill();
    ASSERT_TRUE(fails("Zuhause"));
    const auto start = std::chrono::steady_clock::now();
    await_mqtt_connections(connections, finish_mqtt_connections(connections, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no wait for a broker that is gone";
    EXPECT_EQ(said.lines(), std::vector<std::string>{"MQTT Zuhause: 1 Nachricht ohne Bestätigung des Servers verworfen"});
}

// A topic that passes the hand-over's check but that the client refuses (a
// control character inside): the press says so and nothing goes out; the
// connection carries on.
TEST_F(Broker, APublishTheClientRefusesIsAFailure) {
    test::MqttSubscriber live(broker.anonymous_port(), "#");
    sync_mqtt_servers(connections, {server("Zuhause", broker.anonymous_port())}, kFast);
    ASSERT_TRUE(becomes("Zuhause", ms::Connected{}));
    for (const int qos : {0, 1}) {
        EXPECT_EQ(publish(prepare_mqtt_publish(connections, "Zuhause", "wohnzimmer\tlicht", "an", false, qos)),
                  (engine::JobResult{"Fehler", "MQTT Zuhause: Malformed UTF-8", false}))
            << "qos " << qos;
    }
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Zuhause", "wohnzimmer/licht", "an", false, 1)).success);
    ASSERT_TRUE(live.wait_for_messages(1));
    EXPECT_EQ(topics(live.messages()), (std::set<std::string>{"wohnzimmer/licht"}));
}

// Each restart breaks the connection; every time it comes back over TLS,
// and nothing piles up from one attempt to the next.
TEST_F(Broker, TlsReconnectsAfterEveryRestart) {
    test::TrustCa trust(certs.ca);
    sync_mqtt_servers(connections, {server("Sicher", broker.tls_port(), std::nullopt, std::nullopt, true)}, kFast);
    ASSERT_TRUE(becomes("Sicher", ms::Connected{})) << failure("Sicher");
    const size_t descriptors = open_descriptors();
    const auto threads = running_threads();

    constexpr int kRestarts = 3;
    for (int i = 0; i < kRestarts; ++i) {
        broker.stop();
        ASSERT_TRUE(fails("Sicher")) << "restart " << i;
        broker.start();
        ASSERT_TRUE(becomes("Sicher", ms::Connected{})) << "restart " << i << ": " << failure("Sicher");
    }
    EXPECT_EQ(broker.count_in_log("as " + client_id("Sicher")), size_t{kRestarts + 1});
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(running_threads(), threads);
    EXPECT_TRUE(publish(prepare_mqtt_publish(connections, "Sicher", "t", "m", false, 1)).success);
    connections.clear();  // before the trust goes: the thread reads it
    ASSERT_TRUE(wait_for_mqtt_threads(5s));
}

// A first attempt that met a certificate nobody trusts does not spoil the
// next ones: once the broker shows a trusted one, the connection comes up.
TEST_F(Broker, TlsConnectsOnceTheBrokerShowsATrustedCertificate) {
    namespace fs = std::filesystem;
    const auto serve = [&](const std::string& cert, const std::string& key) {
        broker.stop();
        fs::copy_file(cert, certs.server_cert, fs::copy_options::overwrite_existing);
        fs::copy_file(key, certs.server_key, fs::copy_options::overwrite_existing);
        broker.start();
    };
    const std::string trusted_cert = dir.file("trusted.crt");
    const std::string trusted_key = dir.file("trusted.key");
    fs::copy_file(certs.server_cert, trusted_cert);
    fs::copy_file(certs.server_key, trusted_key);
    serve(certs.rogue_cert, certs.rogue_key);

    test::TrustCa trust(certs.ca);
    sync_mqtt_servers(connections, {server("Sicher", broker.tls_port(), std::nullopt, std::nullopt, true)}, kFast);
    ASSERT_TRUE(fails("Sicher"));
    EXPECT_NE(failure("Sicher").find("TLS"), std::string::npos) << failure("Sicher");
    serve(trusted_cert, trusted_key);
    EXPECT_TRUE(becomes("Sicher", ms::Connected{})) << failure("Sicher");
    connections.clear();  // before the trust goes: the thread reads it
    ASSERT_TRUE(wait_for_mqtt_threads(5s));
}

// A server that takes the connection and never acknowledges it: after the
// keep-alive interval the attempt fails with a text a user reads.
TEST_F(Connections, NoAcknowledgementMeansNoAnswerFromTheServer) {
    SilentListener silent;
    MqttTimings timings = kFast;
    timings.keep_alive = 5s;  // the least libmosquitto takes
    sync_mqtt_servers(connections, {server("Stumm", silent.port())}, timings);
    ASSERT_TRUE(fails("Stumm", 15s));
    EXPECT_EQ(failure("Stumm"), "keine Antwort vom Server");
    EXPECT_EQ(publish(prepare_mqtt_publish(connections, "Stumm", "t", "m", false, 0)),
              (engine::JobResult{"Offline", "MQTT-Server „Stumm“ nicht erreichbar: keine Antwort vom Server", false}));
}

TEST_F(Broker, ChangingOneServerKeepsTheOthers) {
    const auto a = server("A", broker.anonymous_port());
    const auto b = server("B", broker.anonymous_port());
    sync_mqtt_servers(connections, {a, b}, kFast);
    ASSERT_TRUE(becomes("A", ms::Connected{}));
    ASSERT_TRUE(becomes("B", ms::Connected{}));
    const auto b_client = connections.at("B").client();

    auto a_moved = a;
    a_moved.port = broker.password_port();  // only the port changes
    sync_mqtt_servers(connections, {a_moved, b}, kFast);
    EXPECT_EQ(connections.at("A").server(), a_moved);
    EXPECT_TRUE(std::holds_alternative<ms::NotConnected>(status("A")) || std::holds_alternative<ms::Failed>(status("A")));
    EXPECT_TRUE(broker.wait_for_log("Client " + client_id("A") + " disconnected.")) << broker.log();
    EXPECT_TRUE(fails("A"));  // anonymous on the password listener
    EXPECT_EQ(connections.at("B").client(), b_client);
    EXPECT_EQ(status("B"), MqttStatus(ms::Connected{}));
    EXPECT_EQ(broker.count_in_log("as " + client_id("B")), 1u);

    // Applying the same list again changes nothing.
    sync_mqtt_servers(connections, {a_moved, b}, kFast);
    EXPECT_EQ(connections.at("B").client(), b_client);

    // A removed server loses its connection; a blank host gets none.
    auto blank = server("Leer", broker.anonymous_port());
    blank.host = "  ";
    sync_mqtt_servers(connections, {b, blank}, kFast);
    EXPECT_EQ(mqtt_status_of(connections, "A"), std::nullopt);
    EXPECT_EQ(mqtt_status_of(connections, "Leer"), std::nullopt);
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(publish(prepare_mqtt_publish(connections, "Leer", "t", "m", false, 0)),
              (engine::JobResult{"Fehler", "MQTT-Server „Leer“ ist nicht eingerichtet", false}));
}

TEST_F(Connections, TheFirstOfTwoServersWithOneNameWins) {
    SilentListener first;
    SilentListener second;
    sync_mqtt_servers(connections, {server("X", first.port()), server("X", second.port())}, kFast);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.at("X").server().port, first.port());
}

TEST_F(Connections, PrepareChecksServerTopicAndState) {
    SilentListener silent;  // accepts, never acknowledges
    const uint16_t closed = test::free_port();
    sync_mqtt_servers(connections, {server("Stumm", silent.port()), server("Weg", closed)}, kFast);
    ASSERT_TRUE(fails("Weg"));
    const std::string refused = failure("Weg");
    EXPECT_EQ(refused, "Connection refused");

    struct Case {
        std::string server;
        std::string topic;
        MqttRefusal expected;
    };
    const Case cases[] = {
        {"Unbekannt", "t", {"Fehler", "MQTT-Server „Unbekannt“ ist nicht eingerichtet"}},
        {"stumm", "t", {"Fehler", "MQTT-Server „stumm“ ist nicht eingerichtet"}},  // exact name
        {"Stumm", "  ", {"Fehler", "das MQTT-Topic fehlt"}},
        {"Stumm", "t", {"Offline", "MQTT-Server „Stumm“ ist noch nicht verbunden"}},
        {"Weg", "t", {"Offline", "MQTT-Server „Weg“ nicht erreichbar: " + refused}},
    };
    for (const Case& c : cases) {
        const MqttPublishJob job = prepare_mqtt_publish(connections, c.server, c.topic, "m", false, 0);
        ASSERT_TRUE(std::holds_alternative<MqttRefusal>(job.client)) << c.server;
        EXPECT_EQ(std::get<MqttRefusal>(job.client), c.expected);
        EXPECT_EQ(publish(job), (engine::JobResult{c.expected.short_text, c.expected.log, false}));
    }
}

TEST(MqttPublish, QualityOfServiceAndTexts) {
    const std::pair<uint8_t, int> levels[] = {{0, 0}, {1, 1}, {2, 1}, {255, 1}};
    MqttConnections none;
    for (const auto& [qos, level] : levels) {
        EXPECT_EQ(prepare_mqtt_publish(none, "s", " a/b ", " x ", true, qos).qos, level);
    }
    const MqttPublishJob job = prepare_mqtt_publish(none, "s", " a/b ", " x ", true, 0);
    EXPECT_EQ(job.topic, "a/b");
    EXPECT_EQ(job.payload, " x ");
    EXPECT_TRUE(job.retain);
}

MqttPublishJob ready_job(std::shared_ptr<MqttRequestQueue> queue, std::string topic,
                         std::chrono::milliseconds limit = 100ms) {
    MqttPublishJob job;
    job.server = "Zuhause";
    job.topic = std::move(topic);
    job.payload = "an";
    job.qos = 1;
    job.client = std::move(queue);
    job.publish_limit = limit;
    return job;
}

struct HandOver : testing::Test {
    std::shared_ptr<Runtime> runtime = make_runtime();
    ~HandOver() override { runtime->shutdown(); }
};

using Verdict = MqttRequestQueue::Verdict;

// The connection takes the next message and its client accepts it.
std::string take_and_send(MqttRequestQueue& queue) {
    auto taken = queue.try_pop();
    if (!taken) return "<nothing queued>";
    taken->outcome(Verdict::Sent, {});
    return taken->request.topic;
}

TEST_F(HandOver, Outcomes) {
    auto queue = std::make_shared<MqttRequestQueue>(1);
    auto [tx, rx] = make_channel<engine::JobResult>();
    auto report = [tx = tx](engine::JobResult r) { tx.send(std::move(r)); };

    // Reported once the connection's client took the message, not before.
    publish_mqtt(*runtime, ready_job(queue, "a/b", 10s), report);
    EXPECT_FALSE(rx.try_receive().has_value());
    auto taken = queue->try_pop();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->request, (MqttRequest{"a/b", "an", 1, false}));
    taken->outcome(Verdict::Sent, {});
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: a/b ← an", true}));

    // The client refuses it: its reason.
    publish_mqtt(*runtime, ready_job(queue, "a\tb", 10s), report);
    queue->try_pop()->outcome(Verdict::Refused, "Malformed UTF-8");
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Fehler", "MQTT Zuhause: Malformed UTF-8", false}));

    // A topic no client publishes to never reaches the queue.
    for (const std::string topic : {"a/+/b", "a/#", "a/b+"}) {
        EXPECT_EQ(publish(*runtime, ready_job(queue, topic)),
                  (engine::JobResult{"Fehler", "MQTT Zuhause: Invalid function arguments provided.", false}))
            << topic;
    }
    EXPECT_FALSE(queue->try_pop().has_value());

    // Not taken within the limit: it times out and never goes out.
    EXPECT_EQ(publish(*runtime, ready_job(queue, "spät")),
              (engine::JobResult{"Timeout", "MQTT Zuhause: Senden hat zu lange gedauert", false}));
    EXPECT_FALSE(queue->try_pop().has_value());

    queue->close();
    EXPECT_EQ(publish(*runtime, ready_job(queue, "zu")),
              (engine::JobResult{"Fehler", "MQTT Zuhause: die Verbindung ist beendet", false}));

    // Without a runtime nothing could time a wait.
    runtime->shutdown();
    EXPECT_EQ(publish(*runtime, ready_job(std::make_shared<MqttRequestQueue>(1), "a")),
              (engine::JobResult{"Fehler", "MQTT Zuhause: Laufzeitumgebung ist beendet", false}));
}

// Presses beyond the queue's room wait in line, without a thread, and move
// up as the connection takes messages or one before them gives up, in the
// order they came.
TEST_F(HandOver, AFullQueueTakesWaitingMessagesInOrder) {
    int wakes = 0;
    auto queue = std::make_shared<MqttRequestQueue>(1, [&] { ++wakes; });
    auto [tx, rx] = make_channel<engine::JobResult>();
    auto report = [tx = tx](engine::JobResult r) { tx.send(std::move(r)); };
    publish_mqtt(*runtime, ready_job(queue, "erste", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "zweite", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "dritte", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "vierte", 100ms), report);
    EXPECT_EQ(wakes, 4) << "every hand-over wakes the connection";
    EXPECT_FALSE(rx.try_receive().has_value()) << "nothing taken yet";

    EXPECT_EQ(take_and_send(*queue), "erste");
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: erste ← an", true}));
    EXPECT_FALSE(rx.try_receive().has_value());

    // The last one's limit passes while it waits; the ones before it keep
    // their places.
    EXPECT_EQ(rx.receive_for(5s), (engine::JobResult{"Timeout", "MQTT Zuhause: Senden hat zu lange gedauert", false}));
    EXPECT_EQ(take_and_send(*queue), "zweite");
    EXPECT_EQ(take_and_send(*queue), "dritte");
    EXPECT_EQ(queue->try_pop(), std::nullopt) << "the message that gave up never got in";
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: zweite ← an", true}));
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: dritte ← an", true}));

    // A queued message that gives up makes room for the first in line.
    publish_mqtt(*runtime, ready_job(queue, "fünfte", 100ms), report);
    publish_mqtt(*runtime, ready_job(queue, "sechste", 10s), report);
    EXPECT_EQ(rx.receive_for(5s), (engine::JobResult{"Timeout", "MQTT Zuhause: Senden hat zu lange gedauert", false}));
    EXPECT_EQ(take_and_send(*queue), "sechste");
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: sechste ← an", true}));

    // Closing answers everyone not yet taken, and wakes the connection.
    publish_mqtt(*runtime, ready_job(queue, "siebte", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "achte", 10s), report);
    const int before_close = wakes;
    queue->close();
    EXPECT_GT(wakes, before_close);
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Fehler", "MQTT Zuhause: die Verbindung ist beendet", false}));
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Fehler", "MQTT Zuhause: die Verbindung ist beendet", false}));
    EXPECT_FALSE(rx.receive_for(200ms).has_value());
}

TEST_F(HandOver, TheRealHandOverLimitIsThreeSeconds) {
    auto queue = std::make_shared<MqttRequestQueue>(1);  // nobody takes
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(publish(*runtime, ready_job(queue, "a", kMqttPublishLimit)).short_text, "Timeout");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2950ms);
    EXPECT_LT(took, 4s);
}

TEST_F(HandOver, TaskReportsOnceWithTheEnginesLabel) {
    auto [events, inbox] = make_channel<engine::EngineEvent>();
    auto queue = std::make_shared<MqttRequestQueue>();
    const config::ControlId key{config::ControlKind::Key, 3};
    mqtt_publish_task(*runtime, ready_job(queue, "a/b"), "Licht", key, true, events);
    EXPECT_EQ(take_and_send(*queue), "a/b");
    auto event = inbox.try_receive();
    ASSERT_TRUE(event.has_value()) << "reported when taken";
    EXPECT_EQ(std::get<engine::event::ActionResult>(*event),
              (engine::event::ActionResult{"Licht", "Gesendet", "MQTT Zuhause: a/b ← an", true, key, true}));
    EXPECT_FALSE(inbox.has_value());
    inbox.close();  // a closed engine channel drops the result quietly
    mqtt_publish_task(*runtime, ready_job(queue, "a/b"), "Licht", key, false, events);
    EXPECT_EQ(take_and_send(*queue), "a/b");
}

// What a connection keeps of quality 1 until the broker acknowledges it.
TEST(MqttUnacknowledged, KeepsUpToItsLimitOldestFirst) {
    const MqttRequest a{"a", "1", 1, false}, b{"b", "2", 1, true}, c{"c", "3", 1, false};
    using Unsent = std::vector<std::pair<MqttUnacknowledged::Serial, MqttRequest>>;
    MqttUnacknowledged kept(2);
    const auto first = kept.new_connection();
    const auto ka = kept.keep(first, a);
    const auto kb = kept.keep(first, b);
    EXPECT_FALSE(ka.dropped.has_value());
    EXPECT_FALSE(kb.dropped.has_value());
    EXPECT_EQ(kept.unsent(first), (Unsent{{ka.serial, a}, {kb.serial, b}}));
    kept.sent(first, ka.serial, 7);
    kept.sent(first, kb.serial, 8);
    EXPECT_TRUE(kept.unsent(first).empty());

    // At the limit the oldest goes.
    const auto kc = kept.keep(first, c);
    EXPECT_EQ(kc.dropped, a);
    EXPECT_EQ(kept.size(), 2u);
    kept.acknowledged(first, 7);  // the dropped one's late acknowledgement changes nothing
    EXPECT_EQ(kept.size(), 2u);

    // The broker acknowledges b; c was never sent.
    kept.acknowledged(first, 8);
    EXPECT_EQ(kept.unsent(first), (Unsent{{kc.serial, c}}));

    // On a new connection everything kept is unsent again, and ids of the
    // old connection acknowledge nothing sent on the new one.
    kept.sent(first, kc.serial, 1);
    const auto second = kept.new_connection();
    EXPECT_EQ(kept.unsent(second), (Unsent{{kc.serial, c}}));
    kept.sent(second, kc.serial, 1);
    kept.acknowledged(first, 1);
    EXPECT_EQ(kept.size(), 1u);
    kept.forget(kc.serial);
    EXPECT_EQ(kept.size(), 0u);
}

// Once a newer connection exists (the one that took an old one's place),
// the old one may no longer keep or send; what the broker acknowledged to
// it still counts. Giving up empties it once.
TEST(MqttUnacknowledged, AnOlderConnectionNeitherKeepsNorSends) {
    const MqttRequest a{"a", "1", 1, false}, b{"b", "2", 1, false};
    using Unsent = std::vector<std::pair<MqttUnacknowledged::Serial, MqttRequest>>;
    MqttUnacknowledged kept;
    const auto old = kept.new_connection();
    const auto ka = kept.keep(old, a);
    kept.sent(old, ka.serial, 5);
    const auto latest = kept.new_connection();

    EXPECT_EQ(kept.keep(old, b).serial, 0u) << "not kept";
    EXPECT_EQ(kept.unsent(latest), (Unsent{{ka.serial, a}}));
    kept.sent(old, ka.serial, 6);  // ignored: a still waits for the latest
    EXPECT_EQ(kept.unsent(latest), (Unsent{{ka.serial, a}}));
    kept.acknowledged(old, 6);
    EXPECT_EQ(kept.size(), 1u) << "6 was never a's id";
    kept.acknowledged(old, 5);
    EXPECT_EQ(kept.size(), 0u) << "the broker has it";

    const auto kb = kept.keep(latest, b);
    kept.sent(latest, kb.serial, 1);
    kept.acknowledged(old, 1);  // another connection's id 1
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.give_up(), 1u);
    EXPECT_EQ(kept.give_up(), 0u);
    EXPECT_TRUE(kept.unsent(latest).empty());
}

}  // namespace
}  // namespace vestrel::net
