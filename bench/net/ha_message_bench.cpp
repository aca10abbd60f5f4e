// The memory one Home Assistant message costs: a child process runs the
// product's Home Assistant connection against the tests' stand-in, which
// answers get_states once more with a message built here, and the child's
// peak resident memory is read when it has taken the message in (or refused
// it). Shapes, each filled to the limit: empty objects, arrays and strings
// and zeros in place of states; states as Home Assistant sends them; one
// state whose attributes are arrays or objects 16 deep (the most memory per
// byte once read whole as JSON); states that hold only an id, one for all or
// each its own (the most memory per byte of what the connection keeps), the
// latter also sent twice, the second replacing the states of the first;
// states with every attribute that is kept. Then messages above the limit.
//
//   ha_message_bench [BYTES]      prints "name: value MB" lines and the goal;
//                                 BYTES stands for the limit (to measure a
//                                 build with another limit at the same sizes)
//   ha_message_bench client P N   (internal) the measured connection to port
//                                 P, until the last state says N
#include "common/peer.hpp"
#include "ha_peer.hpp"
#include "net/ha_connection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace net = vestrel::net;
namespace live = vestrel::live;

constexpr uint64_t kGoalBytes = 1ull << 30;
// The last state of every message: once it is known the message was read.
// A message sent again says "2" there.
constexpr std::string_view kLastState = R"({"entity_id":"sensor.ende","state":"1"})";

// The message with its last state saying "2".
std::string second_of(std::string text) {
    const size_t at = text.rfind(kLastState);
    text.replace(at, kLastState.size(), R"({"entity_id":"sensor.ende","state":"2"})");
    return text;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The measured side: the connection on two worker threads, until the last
// state of the last message (its state `last`) arrived or the connection
// failed. Prints what happened and ends at once (the peak is the parent's to
// read).
int client(const std::string& port, const std::string& last) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
    auto state = std::make_shared<live::SharedLiveState>();
    auto [calls, receiver] = vestrel::make_channel<net::HaCall>();
    net::TaskHandle task = net::ha_connection_loop(io, "http://127.0.0.1:" + port, "geheimes-token", state, [] {},
                                                   std::move(receiver));
    std::string outcome = "nichts";
    wait_until(
        [&] {
            auto lock = live::lock_live_state(*state);
            const auto end = state->state.ha_states.find("sensor.ende");
            if (end != state->state.ha_states.end() && end->second.state == last) {
                outcome = "gelesen";
                return true;
            }
            if (const auto* failed = std::get_if<live::service_status::Failed>(&state->state.ha_status)) {
                outcome = "abgewiesen: " + failed->error;
                return true;
            }
            return false;
        },
        300s);
    std::fputs(outcome.c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

// A get_states answer of `size` bytes: elements made by `element` (from
// their number), then the last state, blanks making up the rest.
std::string message(const std::function<std::string(size_t)>& element, size_t size) {
    const std::string head = R"({"id":1,"type":"result","success":true,"result":[)";
    const std::string tail = std::string(kLastState) + "]}";
    std::string m = head;
    m.reserve(size);
    for (size_t n = 0;; ++n) {
        const std::string e = element(n);
        if (m.size() + e.size() + 1 + tail.size() > size) break;
        m += e;
        m += ',';
    }
    m.append(size - m.size() - tail.size(), ' ');
    m += tail;
    return m;
}

std::string message(std::string_view element, size_t size) {
    return message([element](size_t) { return std::string(element); }, size);
}

// `levels` of `open` around an empty `bottom`, each closed by `close`.
std::string nested(size_t levels, std::string_view open, std::string_view bottom, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    text += bottom;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// A get_states answer of `size` bytes whose first state's attributes are a
// list of `part`, as many as fit.
std::string one_state_message(std::string_view part, size_t size) {
    const std::string head =
        R"({"id":1,"type":"result","success":true,"result":[{"entity_id":"sensor.tief","state":"1","attributes":[)";
    const std::string tail = "]}," + std::string(kLastState) + "]}";
    std::string m = head;
    m.reserve(size);
    while (m.size() + part.size() + 1 + tail.size() <= size) {
        m += part;
        m += ',';
    }
    if (m.back() == ',') m.pop_back();
    m.append(size - m.size() - tail.size(), ' ');
    m += tail;
    return m;
}

// A state as Home Assistant sends it, with its own id.
std::string home_assistant_state(size_t n) {
    return fmt::format(
        R"({{"entity_id":"sensor.s{0:06}","state":"21.5","attributes":{{"state_class":"measurement",)"
        R"("unit_of_measurement":"°C","device_class":"temperature","friendly_name":"Sensor {0}"}},)"
        R"("last_changed":"2024-06-01T12:00:00.000000+00:00","last_reported":"2024-06-01T12:00:00.000000+00:00",)"
        R"("last_updated":"2024-06-01T12:00:00.000000+00:00","context":{{"id":"01HZX5C9Q8W4Y2T7M3N6P1R0KV",)"
        R"("parent_id":null,"user_id":null}}}})",
        n);
}

struct Measured {
    double peak_mb = 0;
    std::string outcome;
};

// One child reading the message, `times` times (1 or 2); its peak resident
// memory.
std::optional<Measured> measure(const char* self, const std::string& text, int times) {
    net::testing::HaPeer peer(net::testing::HaModel{});
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string port = std::to_string(peer.port());
    const std::string last = std::to_string(times);
    std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>("client"), const_cast<char*>(port.c_str()),
                            const_cast<char*>(last.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // get_states has had its first, empty answer once the events are asked for.
    if (wait_until([&] { return peer.of_type("subscribe_events").size() == 1; }, 30s)) {
        peer.send_raw(text);
        if (times == 2) peer.send_raw(second_of(text));
    }
    Measured m;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) m.outcome.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage use{};
    while (::wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    m.peak_mb = vestrel::bench::peak_rss_mb(use);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "client") return client(argv[2], argv[3]);

    const size_t limit = argc == 2 ? std::stoul(argv[1]) : net::kHaMessageMax;
    struct Case {
        std::string name;
        std::function<std::string()> text;
        std::string expected;  // "gelesen" or the start of "abgewiesen: …"
        int times = 1;         // 2: sent again, its states replacing those of the first
    };
    const std::string deep_arrays = nested(16, "[", "", "]");
    const std::string deep_objects = nested(16, R"({"a":)", "{}", "}");
    // A state with every attribute a key or a step reads, each a number.
    const std::string read_attributes =
        R"({"entity_id":"","state":0,"attributes":{"friendly_name":0,"unit_of_measurement":0,)"
        R"("current_temperature":0,"percentage":0,"current_position":0,"temperature":0,"volume_level":0,)"
        R"("step":0,"min":0,"max":0}})";
    const Case cases[] = {
        {"a small message", [] { return message("{}", 1024); }, "gelesen"},
        {"empty objects at the limit", [&] { return message("{}", limit); }, "gelesen"},
        {"empty arrays at the limit", [&] { return message("[]", limit); }, "gelesen"},
        {"empty strings at the limit", [&] { return message(R"("")", limit); }, "gelesen"},
        {"zeros at the limit", [&] { return message("0", limit); }, "gelesen"},
        {"states at the limit", [&] { return message(home_assistant_state, limit); }, "gelesen"},
        {"attributes of 16-deep empty arrays at the limit", [&] { return one_state_message(deep_arrays, limit); },
         "gelesen"},
        {"attributes of 16-deep objects at the limit", [&] { return one_state_message(deep_objects, limit); },
         "gelesen"},
        {"states of one id at the limit", [&] { return message(R"({"entity_id":""})", limit); }, "gelesen"},
        {"states of their own ids at the limit",
         [&] { return message([](size_t n) { return fmt::format(R"({{"entity_id":"{:x}"}})", n); }, limit); },
         "gelesen"},
        {"states with every attribute read at the limit", [&] { return message(read_attributes, limit); },
         "gelesen"},
        {"states of their own ids at the limit, twice",
         [&] { return message([](size_t n) { return fmt::format(R"({{"entity_id":"{:x}"}})", n); }, limit); },
         "gelesen", 2},
        {"empty objects one byte over the limit", [&] { return message("{}", limit + 1); }, "abgewiesen"},
        {"empty objects, 50 MB", [] { return message("{}", 50'000'000); }, ""},
    };
    fmt::print("Goal: one Home Assistant message at the limit ({} MiB) costs the process under 1 GiB\n", limit >> 20);
    bool met = true;
    for (const Case& c : cases) {
        const std::string text = c.text();
        const auto m = measure(argv[0], text, c.times);
        if (!m) {
            fmt::print("{}: measurement failed\n", c.name);
            return 1;
        }
        vestrel::bench::print_figure(
            fmt::format("ha message peak rss, {} ({} bytes, {})", c.name, text.size(), m->outcome), m->peak_mb, "MB");
        if (!m->outcome.starts_with(c.expected)) {
            fmt::print("  unexpected: {}\n", m->outcome);
            met = false;
        }
        if (text.size() <= limit && m->peak_mb * 1024 * 1024 >= double(kGoalBytes)) met = false;
    }
    fmt::print("ha message at the limit under 1 GiB: {}\n", met ? "met" : "NOT met");
    return 0;
}
