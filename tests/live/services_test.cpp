// The services behind the engine's interface on a runtime: MQTT connections
// and publishes against a real broker (a publish never waits on the runtime's
// pool, and every publish ends in exactly one result), and the HTTP action
// against the loopback peer.
#include "core/runtime.hpp"
#include "live/services.hpp"
#include "peer_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vestrel::live {
namespace {

using namespace std::chrono_literals;
using engine::event::ActionResult;

// A caller that passes 0 gets a runtime without workers, which serves where the runtime is shut
// down before any job is handed to it.
std::shared_ptr<Runtime> make_runtime(size_t workers = kRuntimeWorkers) {
    auto rt = build_runtime(workers);
    EXPECT_TRUE(rt.ok());
    return std::move(rt).value();
}

// Holds both ends of one event channel. The publish tasks get the sender, the test reads the
// receiver, and since the sender stays here the channel keeps a live sending end for the whole
// test.
struct Results {
    EventSender sender;
    Receiver<engine::EngineEvent> receiver;
    Results() {
        auto [tx, rx] = make_channel<engine::EngineEvent>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    // Waits up to the limit and returns nullopt when nothing came, so a test can also use it to
    // show that no further result arrives. An event of another kind makes std::get throw, which
    // fails the test.
    std::optional<ActionResult> next(std::chrono::milliseconds limit = 5s) {
        auto e = receiver.receive_for(limit);
        if (!e) return std::nullopt;
        return std::get<ActionResult>(*e);
    }
};

const engine::ControlId kKey5{config::ControlKind::Key, 4};

// The member order carries the setup: the certificates are written into dir, the broker is started
// from both, and destruction runs the other way round, so the directory outlives the broker that
// uses it.
class Mqtt : public ::testing::Test {
protected:
    test::TempDir dir;
    test::TestCerts certs = test::make_test_certs(dir);
    test::MosquittoBroker broker{dir, certs};
    std::shared_ptr<Runtime> runtime = make_runtime();
    MqttConnections connections;
    Results results;

    // This body runs before any member is destroyed, so the broker is still up while the
    // connections close. The connections go first, then the runtime they were opened on, and the
    // wait at the end keeps MQTT threads from reaching into the next test.
    ~Mqtt() override {
        connections.clear();
        runtime->shutdown();
        EXPECT_TRUE(net::wait_for_mqtt_threads(10s));
    }
    config::MqttServer server() const {
        config::MqttServer s;
        s.name = "Haus";
        s.host = "127.0.0.1";
        s.port = broker.anonymous_port();
        return s;
    }
};

TEST_F(Mqtt, APublishReachesTheBrokerAndReportsOnce) {
    test::MqttSubscriber subscriber(broker.anonymous_port(), "vestrel/#");
    live::sync_mqtt_servers(*runtime, connections, {server()});
    // Connecting goes on in the background after the sync call returns, so the status is polled
    // until it says Connected before anything is published.
    ASSERT_TRUE(test::eventually([&] {
        return live::mqtt_status_of(connections, server()) ==
               std::make_optional(std::make_pair(std::string("Haus"), MqttStatus(mqtt_status::Connected{})));
    }));
    // The topic carries blanks on both sides; the result text and the delivery below show that it
    // is trimmed. The last argument comes back unchanged as the last field of the result.
    live::mqtt_publish_task(*runtime, live::prepare_mqtt_publish(connections, "Haus", " vestrel/licht ", "an", true, 1),
                      results.sender, "Taste 5", kKey5, false);
    const auto result = results.next();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ActionResult{"Taste 5", "Gesendet", "MQTT Haus: vestrel/licht ← an", true, kKey5, false}));
    ASSERT_TRUE(subscriber.wait_for_messages(1));
    EXPECT_EQ(subscriber.messages()[0].payload, "an");
    // This subscriber joins after the publish, so it can get the message only because the broker
    // retained it, and the broker then delivers it with the retain flag set.
    test::MqttSubscriber late(broker.anonymous_port(), "vestrel/#");
    ASSERT_TRUE(late.wait_for_messages(1)) << "kept by the broker";
    EXPECT_TRUE(late.messages()[0].retain);
    EXPECT_FALSE(results.next(100ms)) << "exactly one result";

    // Host and port are the same, only the name differs, and still no status is found: a
    // connection is not matched by its address alone.
    config::MqttServer other = server();
    other.name = "Garten";
    EXPECT_EQ(live::mqtt_status_of(connections, other), std::nullopt);
    // The list passed in is the complete wanted set, so an empty one removes the connection made
    // above.
    live::sync_mqtt_servers(*runtime, connections, {});
    EXPECT_TRUE(connections.empty());
}

// Every thread of the pool for blocking jobs hangs in a fetch that never
// ends (a status key pointing at a peer that never answers): a press is
// handed over all the same, before any of them lets go.
TEST_F(Mqtt, APressIsHandedOverWhileEveryPoolThreadIsBusy) {
    test::MqttSubscriber subscriber(broker.anonymous_port(), "vestrel/#");
    live::sync_mqtt_servers(*runtime, connections, {server()});
    ASSERT_TRUE(test::eventually([&] {
        return live::mqtt_status_of(connections, server())->second == MqttStatus(mqtt_status::Connected{});
    }));
    // If an assertion ends the test early, destroying the promise also makes the future ready, so
    // the waiting jobs finish before the fixture shuts the runtime down.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto busy = std::make_shared<std::atomic<size_t>>(0);
    // Two jobs more than the pool has threads: the counter stops at the limit while the other two
    // wait in the queue, which proves that no thread is free.
    for (size_t i = 0; i < kBlockingPoolLimit + 2; ++i) {
        ASSERT_TRUE(runtime->spawn_blocking([gate, busy] {
            ++*busy;
            gate.wait();
        }).ok());
    }
    ASSERT_TRUE(test::eventually([&] { return busy->load() == kBlockingPoolLimit; }));

    live::mqtt_publish_task(*runtime, live::prepare_mqtt_publish(connections, "Haus", "vestrel/licht", "an", false, 0),
                            results.sender, "Taste 5", kKey5, false);
    const auto result = results.next();
    // Read before the gate opens, because afterwards the two queued jobs may start and push the
    // counter past the limit.
    const size_t busy_meanwhile = busy->load();
    release.set_value();
    ASSERT_TRUE(result) << "no result while the pool was busy";
    EXPECT_EQ(*result, (ActionResult{"Taste 5", "Gesendet", "MQTT Haus: vestrel/licht ← an", true, kKey5, false}));
    EXPECT_EQ(busy_meanwhile, kBlockingPoolLimit) << "the pool let go before the result came";
    ASSERT_TRUE(subscriber.wait_for_messages(1));
    EXPECT_EQ(subscriber.messages()[0].topic, "vestrel/licht");
}

TEST_F(Mqtt, ARefusedPublishIsReportedAtOnceAndAPublishAfterTheEndFails) {
    const auto stopped = make_runtime(0);
    stopped->shutdown();
    // Refused before anything runs: needs no thread of the runtime.
    live::mqtt_publish_task(*stopped, live::prepare_mqtt_publish(connections, "Haus", "t", "m", false, 0), results.sender,
                      "Taste 5", kKey5, true);
    // try_receive does not wait, so the result must already be in the channel when the publish
    // call returns.
    auto result = results.receiver.try_receive();
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<ActionResult>(*result),
              (ActionResult{"Taste 5", "Fehler", "MQTT-Server „Haus“ ist nicht eingerichtet", false, kKey5, true}));

    live::sync_mqtt_servers(*runtime, connections, {server()});
    ASSERT_TRUE(test::eventually([&] {
        return live::mqtt_status_of(connections, server())->second == MqttStatus(mqtt_status::Connected{});
    }));
    // The server is connected by now, but through the other runtime; the task is handed to the
    // stopped one, and the text names that as the cause.
    live::mqtt_publish_task(*stopped, live::prepare_mqtt_publish(connections, "Haus", "t", "m", false, 0), results.sender,
                      "Taste 5", kKey5, false);
    result = results.receiver.try_receive();
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<ActionResult>(*result),
              (ActionResult{"Taste 5", "Fehler", "MQTT Haus: Laufzeitumgebung ist beendet", false, kKey5, false}));
    EXPECT_FALSE(results.receiver.try_receive());
}

TEST(HttpService, TheActionReachesThePeer) {
    test::HttpPeer peer;
    peer.answer([](const test::RecordedRequest&) { return test::ScriptedReply{201, "angelegt"}; });
    // The method is trimmed and put in upper case, the blank in the query value becomes %20, and
    // the body gets a JSON content type although no header is passed in.
    const JobResult r = run_http_action(" post ", peer.base() + "/hook", {{"a", "x y"}}, {}, std::string("{}"));
    EXPECT_EQ(r, (JobResult{"201", "POST " + peer.base() + "/hook?a=x%20y → 201: angelegt", true}));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].header("content-type"), std::optional<std::string>("application/json"));
}

}  // namespace
}  // namespace vestrel::live
