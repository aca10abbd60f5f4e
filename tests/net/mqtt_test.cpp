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

#include <filesystem>

namespace vestrel::net {
namespace {

using namespace std::chrono_literals;
using live::MqttStatus;
namespace ms = live::mqtt_status;

constexpr MqttTimings kFast{200ms, 500ms};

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

struct Connections : testing::Test {
    std::shared_ptr<Runtime> runtime = make_runtime();
    MqttConnections connections;
    ~Connections() override {
        connections.clear();
        EXPECT_TRUE(wait_for_mqtt_threads(10s)) << "connection threads still running";
        runtime->shutdown();
    }
    engine::JobResult publish(const MqttPublishJob& job) { return net::publish(*runtime, job); }
    MqttStatus status(const std::string& name) const { return mqtt_status_of(connections, name).value().second; }
    bool becomes(const std::string& name, const MqttStatus& wanted, std::chrono::milliseconds limit = 5s) const {
        return test::eventually([&] { return status(name) == wanted; }, limit);
    }
    bool fails(const std::string& name, std::chrono::milliseconds limit = 5s) const {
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
// keep-alive interval and a half the attempt fails with a text a user reads.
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

TEST_F(HandOver, Outcomes) {
    auto queue = std::make_shared<MqttRequestQueue>(1);
    EXPECT_EQ(publish(*runtime, ready_job(queue, "a/b")),
              (engine::JobResult{"Gesendet", "MQTT Zuhause: a/b ← an", true}));
    EXPECT_EQ(queue->try_pop(), (MqttRequest{"a/b", "an", 1, false}));
    for (const std::string topic : {"a/+/b", "a/#", "a/b+"}) {
        EXPECT_EQ(publish(*runtime, ready_job(queue, topic)),
                  (engine::JobResult{"Fehler", "MQTT Zuhause: Invalid function arguments provided.", false}))
            << topic;
    }
    EXPECT_TRUE(publish(*runtime, ready_job(queue, "voll")).success);
    EXPECT_EQ(publish(*runtime, ready_job(queue, "voll")),
              (engine::JobResult{"Timeout", "MQTT Zuhause: Senden hat zu lange gedauert", false}));
    queue->close();
    EXPECT_EQ(publish(*runtime, ready_job(queue, "zu")),
              (engine::JobResult{"Fehler", "MQTT Zuhause: die Verbindung ist beendet", false}));

    // Without a runtime nothing could time a wait.
    runtime->shutdown();
    EXPECT_EQ(publish(*runtime, ready_job(std::make_shared<MqttRequestQueue>(1), "a")),
              (engine::JobResult{"Fehler", "MQTT Zuhause: Laufzeitumgebung ist beendet", false}));
}

// Presses that find the queue full wait in line, without a thread, and get
// in as the connection makes room, in the order they came.
TEST_F(HandOver, AFullQueueTakesWaitingMessagesInOrder) {
    auto queue = std::make_shared<MqttRequestQueue>(1);
    auto [tx, rx] = make_channel<engine::JobResult>();
    auto report = [tx = tx](engine::JobResult r) { tx.send(std::move(r)); };
    publish_mqtt(*runtime, ready_job(queue, "erste", 10s), report);
    ASSERT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: erste ← an", true}));
    publish_mqtt(*runtime, ready_job(queue, "zweite", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "dritte", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "vierte", 100ms), report);
    EXPECT_FALSE(rx.try_receive().has_value()) << "no room yet";

    // The connection takes one out: the first in line moves up at once.
    EXPECT_EQ(queue->try_pop()->topic, "erste");
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: zweite ← an", true}));
    EXPECT_FALSE(rx.try_receive().has_value());

    // The last one's limit passes while it waits; the one before it keeps
    // its place.
    EXPECT_EQ(rx.receive_for(5s), (engine::JobResult{"Timeout", "MQTT Zuhause: Senden hat zu lange gedauert", false}));
    EXPECT_EQ(queue->try_pop()->topic, "zweite");
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: dritte ← an", true}));
    EXPECT_EQ(queue->try_pop()->topic, "dritte");
    EXPECT_EQ(queue->try_pop(), std::nullopt) << "the message that gave up never got in";

    // Closing answers everyone still waiting.
    publish_mqtt(*runtime, ready_job(queue, "fünfte", 10s), report);
    publish_mqtt(*runtime, ready_job(queue, "sechste", 10s), report);
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Gesendet", "MQTT Zuhause: fünfte ← an", true}));
    queue->close();
    EXPECT_EQ(rx.try_receive(), (engine::JobResult{"Fehler", "MQTT Zuhause: die Verbindung ist beendet", false}));
    EXPECT_FALSE(rx.receive_for(200ms).has_value());
}

TEST_F(HandOver, TheRealHandOverLimitIsThreeSeconds) {
    auto queue = std::make_shared<MqttRequestQueue>(1);
    ASSERT_TRUE(publish(*runtime, ready_job(queue, "a")).success);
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
    auto event = inbox.try_receive();
    ASSERT_TRUE(event.has_value()) << "handed over at once";
    EXPECT_EQ(std::get<engine::event::ActionResult>(*event),
              (engine::event::ActionResult{"Licht", "Gesendet", "MQTT Zuhause: a/b ← an", true, key, true}));
    EXPECT_FALSE(inbox.has_value());
    inbox.close();  // a closed engine channel drops the result quietly
    mqtt_publish_task(*runtime, ready_job(queue, "a/b"), "Licht", key, false, events);
}

}  // namespace
}  // namespace vestrel::net
