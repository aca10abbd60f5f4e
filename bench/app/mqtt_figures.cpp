// The MQTT figures (see mqtt_figures.hpp), against the tests' mosquitto
// broker on loopback. The idle figures come from /proc and are Linux's
// alone; the hand-over is measured in this process on the product's
// connection code.
#include "mqtt_figures.hpp"

#include "common/peer.hpp"
#include "peer_support.hpp"
#include "program_run.hpp"

#include "core/runtime.hpp"
#include "net/mqtt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kLimit{30};
constexpr double kHandOverGoalMs = 5.0;     // median
constexpr int kHandOvers = 20;

#ifdef __linux__
// Longer than the keep-alive interval (30 s): a ping and its answer fall in it.
constexpr std::chrono::seconds kIdle{35};
constexpr const char* kMqttThread = "vestrel-mqtt";
constexpr double kWakeupGoal = 5.0;         // per second, all threads

// `run` with six static keys and one MQTT server, idle for kIdle once the
// keys are drawn and the broker has the connection.
std::optional<IdleFigures> idle_run(const char* sim, const test::MosquittoBroker& broker) {
    TempFolder folder("vestrel-mqtt-bench");
    folder.write("scenario.txt", "device akp03e\n");
    folder.write("config.toml", std::string(kSixStaticKeys) +
                                    fmt::format("\n[[mqtt.servers]]\nname = \"Haus\"\nhost = \"127.0.0.1\"\n"
                                                "port = {}\n",
                                                broker.anonymous_port()));
    const auto run = start_sim_run(sim, folder);
    if (!run) return std::nullopt;
    std::optional<IdleFigures> figures;
    if (wait_six_keys(folder, *run, kLimit) &&
        broker.wait_for_log(fmt::format("as vestrel-{}-Haus", run->pid), kLimit)) {
        figures = watch_idle(run->pid, kIdle, kMqttThread);
    }
    stop_sim_run(*run);
    return figures;
}
#endif

// Milliseconds from handing a message to a connection that idled a while
// to its arrival at a subscriber, kHandOvers times, each on its own topic.
std::optional<std::vector<double>> hand_overs(const test::MosquittoBroker& broker) {
    auto runtime = build_runtime();
    if (!runtime.ok()) return std::nullopt;
    test::MqttSubscriber subscriber(broker.anonymous_port(), "bench/#");
    config::MqttServer server;
    server.name = "Haus";
    server.host = "127.0.0.1";
    server.port = broker.anonymous_port();
    net::MqttConnections connections;
    net::sync_mqtt_servers(connections, {server});
    const bool connected = test::eventually(
        [&] {
            return std::holds_alternative<live::mqtt_status::Connected>(
                net::mqtt_status_of(connections, "Haus")->second);
        },
        kLimit);
    // Idle pauses of chance length, so that no hand-over keeps step with a
    // timer of the connection.
    std::mt19937 chance(31);
    std::uniform_int_distribution<int> pause_ms(250, 450);
    std::vector<double> ms;
    for (int i = 0; connected && i < kHandOvers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(chance)));
        const auto job = net::prepare_mqtt_publish(connections, "Haus", fmt::format("bench/{}", i), "an", false, 0);
        const auto t0 = Clock::now();
        net::publish_mqtt(**runtime, job, [](engine::JobResult) {});
        while (subscriber.messages().size() <= size_t(i) && Clock::now() - t0 < 5s) {
            std::this_thread::sleep_for(50us);
        }
        if (subscriber.messages().size() <= size_t(i)) break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    connections.clear();
    net::wait_for_mqtt_threads(5s);
    (*runtime)->shutdown();
    if (ms.size() != size_t(kHandOvers)) return std::nullopt;
    std::sort(ms.begin(), ms.end());
    return ms;
}

}  // namespace

std::optional<bool> print_mqtt_figures(const char* sim) {
    fmt::print("\nMQTT with a local mosquitto broker\n");
    std::optional<test::TempDir> dir;
    std::optional<test::MosquittoBroker> broker;
    try {
        dir.emplace();
        const test::TestCerts certs = test::make_test_certs(*dir);
        broker.emplace(*dir, certs);
    } catch (const std::exception& e) {
        fmt::print("mqtt: failed (the broker did not start: {})\n", e.what());
        return std::nullopt;
    }
    bool ok = true, met = true;
#ifdef __linux__
    if (const auto idle = idle_run(sim, *broker)) {
        met = print_goal("mqtt idle wakeups (idle run with one connected MQTT server)", idle->wakeups, "/s",
                         Bound::AtMost, kWakeupGoal) && met;
        print_figure("mqtt idle wakeups of the MQTT thread", idle->thread_wakeups, "/s");
        print_figure("mqtt idle cpu", idle->cpu, "%");
    } else {
        fmt::print("mqtt idle: failed (not started, or no six key images or no connection within {} s)\n",
                   kLimit.count());
        ok = false;
    }
#else
    (void)sim;
    fmt::print("mqtt idle: measured on Linux only\n");
#endif
    if (const auto ms = hand_overs(*broker)) {
        const double median = (*ms)[ms->size() / 2];
        met = print_goal("mqtt hand-over to subscriber median (after idling)", median, "ms", Bound::Under,
                         kHandOverGoalMs) && met;
        print_figure("mqtt hand-over to subscriber max", ms->back(), "ms");
    } else {
        fmt::print("mqtt hand-over: failed (no connection, or a message did not arrive within 5 s)\n");
        ok = false;
    }
    if (!ok) return std::nullopt;
    return met;
}

}  // namespace vestrel::bench
