// MQTT publishing: one long-lived MQTT 3.1.1 connection per configured
// broker (`MqttConnections`, kept in line with the configuration by
// `sync_mqtt_servers`), the checks when an `mqtt` action fires
// (`prepare_mqtt_publish`) and the hand-over of its message
// (`publish_mqtt`, `mqtt_publish_task`).
//
// Each connection runs one thread of its own on libmosquitto: it connects,
// keeps the connection alive, sends what publishers queued, records its
// state (`MqttStatus`) and after a failure pauses 3 s before the next try,
// with a fresh client for every try. The thread sleeps until the socket,
// a publisher or the keep-alive needs it: a hand-over wakes it at once.
// The map and its operations belong to the engine task and never block
// there, except the wait at quit. A hand-over never blocks a thread either:
// the message waits in the connection's queue until the thread gives it to
// its client, and the runtime's timer ends that wait after 3 s.
//
// At least once: a message of quality 1 that the client took stays kept
// (`MqttUnacknowledged`) until the broker acknowledges it; when the
// connection is lost first, the next connection publishes it again, oldest
// first, before anything new. Quality 0 goes out at most once.
//
// Where kept messages go when a connection ends:
// - its server's settings change but the broker stays (the host, trimmed,
//   the port and TLS): the connection that takes its place inherits them
//   and publishes them again once connected, as after a reconnect;
// - the broker changes, or the server goes: they are given up;
// - the program quits (`finish_mqtt_connections`, then
//   `await_mqtt_connections`): each connection waits up to 1 s for the
//   broker's acknowledgements, a message on its way from the queue to the
//   client included; what is still kept then is given up.
// What is given up is said in one line, "MQTT {}: {} Nachrichten ohne
// Bestätigung des Servers verworfen" (server, count; "1 Nachricht" for
// one), through the connection's `MqttSay` (the engine's log).
//
// TLS checks the broker's certificate and host name against the system's
// store and OpenSSL's default paths. The password never appears in a status
// or log text.
#pragma once

#include "config/records.hpp"
#include "vocab/engine_events.hpp"
#include "vocab/service_types.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel {
class Runtime;
}

namespace vestrel::net {

inline constexpr std::chrono::milliseconds kMqttRetryPause{3'000};
inline constexpr std::chrono::milliseconds kMqttPublishLimit{3'000};
inline constexpr int kMqttKeepAlive = 30;  // seconds
inline constexpr size_t kMqttQueueCapacity = 32;  // messages
// Messages of quality 1 a connection keeps until the broker acknowledges them.
inline constexpr size_t kMqttUnacknowledgedLimit = 1000;
// The longest wait at quit for the brokers' acknowledgements. The window
// waits 2 s for the engine's end, which also shuts the device down meanwhile.
inline constexpr std::chrono::milliseconds kMqttQuitWait{1'000};

// Says a line about messages a connection gave up; called from any thread,
// never under a lock of the connection. Without one the line goes to
// standard error.
using MqttSay = std::function<void(std::string line)>;

// The pauses and limits of the connections (shorter ones in tests), and
// where a test may hold a connection's thread (nowhere in the program).
struct MqttTimings {
    std::chrono::milliseconds retry_pause = kMqttRetryPause;
    std::chrono::milliseconds publish_limit = kMqttPublishLimit;
    std::chrono::seconds keep_alive{kMqttKeepAlive};  // 5 s at least
    size_t unacknowledged_limit = kMqttUnacknowledgedLimit;
    // Called on the connection's thread before each attempt takes its
    // connection number, and after it took a message from its queue, before
    // it keeps it.
    std::function<void()> before_attempt{};
    std::function<void()> after_taking{};
};

// One message handed to a connection.
struct MqttRequest {
    std::string topic;
    std::string payload;
    int qos = 0;  // 0 at most once, 1 at least once
    bool retain = false;
    bool operator==(const MqttRequest&) const = default;
};

// The bounded queue between publishers (any thread) and a connection's
// thread. Closed when the connection is discarded.
class MqttRequestQueue {
public:
    // What became of a hand-over: the connection's client took the message
    // (`Sent`) or refused it (`Refused`, with the client's reason), the
    // publisher gave up before the connection took it (`TimedOut`), or the
    // queue was closed (`Closed`).
    enum class Verdict { Sent, Refused, TimedOut, Closed };
    // Called exactly once, never under the queue's lock; `reason` only with
    // `Refused`.
    using Outcome = std::function<void(Verdict, std::string_view reason)>;
    // Names a hand-over until its outcome; 0 for none.
    using Ticket = uint64_t;

    // A message taken by the connection, with the outcome it owes.
    struct Taken {
        MqttRequest request;
        Outcome outcome;
    };

    // `wake` is called (never under the lock) whenever a message comes in
    // and when the queue closes: it wakes the connection's thread.
    explicit MqttRequestQueue(size_t capacity = kMqttQueueCapacity, std::function<void()> wake = {})
        : capacity_(capacity), wake_(std::move(wake)) {}

    // Hands the request over without waiting and returns its ticket. With
    // room (and nobody waiting before it) it is queued, else it waits in line
    // and moves up as the connection takes requests out. On a closed queue
    // `outcome(Closed)` is called at once and offer returns 0.
    Ticket offer(MqttRequest request, Outcome outcome);
    // Ends a hand-over that the connection has not taken yet with
    // `TimedOut`; nothing once it was taken.
    void give_up(Ticket ticket);
    // The oldest request, for the connection, which then owes its outcome.
    std::optional<Taken> try_pop();
    // Refuses every request not yet taken with `Closed`, and all later ones.
    void close();
    // Whether no request waits to be taken.
    bool empty() const;

private:
    struct Entry {
        Ticket ticket;
        MqttRequest request;
        Outcome outcome;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> queue_;
    std::deque<Entry> waiting_;
    size_t capacity_;
    std::function<void()> wake_;
    Ticket last_ticket_ = 0;
    bool closed_ = false;
};

// The messages of quality 1 that a connection's client took and the broker
// has not acknowledged yet, oldest first. They outlive a connection attempt
// and are handed on to the connection that takes the place of one whose
// settings changed: each new connection publishes every one of them again.
// At the limit the oldest goes to make room; the connection says "MQTT {}:
// Nachricht an „{}“ verworfen – {} Nachrichten warten schon auf die
// Bestätigung des Servers" (server, topic, limit). Thread-safe: the
// connection's thread and its successor's share it, the engine gives up
// what is left at quit.
class MqttUnacknowledged {
public:
    // Names a kept message.
    using Serial = uint64_t;
    // Names one connection to the broker, counted from 1.
    using Connection = uint64_t;

    // What keep did: the message's serial (0: not kept, the connection is no
    // longer the latest) and the oldest message, when it went to make room.
    struct Kept {
        Serial serial = 0;
        std::optional<MqttRequest> dropped;
    };

    explicit MqttUnacknowledged(size_t limit = kMqttUnacknowledgedLimit) : limit_(limit) {}  // 0: none

    // A new connection, from now on the latest: no message is sent on it
    // yet, and an earlier connection may no longer keep or send.
    Connection new_connection();
    // Keeps a message the latest connection is about to publish.
    Kept keep(Connection connection, MqttRequest request);
    // The client published the kept message under this id (the latest
    // connection only).
    void sent(Connection connection, Serial serial, int mid);
    // The broker acknowledged the message of this id on this connection.
    void acknowledged(Connection connection, int mid);
    // The message is dropped (its client refused it).
    void forget(Serial serial);
    // The kept messages not yet sent on this connection, oldest first.
    std::vector<std::pair<Serial, MqttRequest>> unsent(Connection connection) const;
    size_t size() const;
    // Gives up every kept message; how many there were.
    size_t give_up();

private:
    struct Entry {
        Serial serial;
        MqttRequest request;
        Connection connection = 0;  // the one it was last sent on
        int mid = 0;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    size_t limit_;
    Serial last_serial_ = 0;
    Connection latest_ = 0;
};

namespace mqtt_detail {
struct Link;
}

// One entry of the connection map: the server's settings as they were when
// it was made, its status and the sending side of its queue. Move-only;
// destroying it ends the connection and gives up what it kept.
class MqttConnection {
public:
    MqttConnection(const config::MqttServer& server, const MqttTimings& timings, MqttSay say = {});
    // Takes the place of `predecessor`, which ends: what it kept is
    // published again on this connection once connected, before anything new.
    MqttConnection(const config::MqttServer& server, const MqttTimings& timings, MqttSay say,
                   MqttConnection predecessor);
    MqttConnection(MqttConnection&&) noexcept = default;
    MqttConnection& operator=(MqttConnection&&) noexcept;
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;
    ~MqttConnection();

    const config::MqttServer& server() const;
    live::MqttStatus status() const;
    std::shared_ptr<MqttRequestQueue> client() const;
    const MqttTimings& timings() const;

    // Quitting, one connection at a time (finish_mqtt_connections and
    // await_mqtt_connections do it for the map): asks it to end once nothing
    // waits for the broker, at the deadline at the latest; waits for that
    // end; gives up what is still kept, with its line.
    void finish_by(std::chrono::steady_clock::time_point deadline);
    void await_end(std::chrono::steady_clock::time_point deadline) const;
    void give_up_kept();

private:
    void start();
    void abort();
    std::shared_ptr<mqtt_detail::Link> link_;
};

// Connections by server name.
using MqttConnections = std::unordered_map<std::string, MqttConnection>;

// "vestrel-{process id}-{server name}".
std::string mqtt_client_id(std::string_view server_name);

// Drops every connection whose six settings equal no configured server's
// (exact comparison), then connects every configured server with a
// non-blank host that has no connection of its name yet. A new connection
// to the broker of a dropped one (the same host, trimmed, port and TLS) takes
// its place and inherits what it kept: the one of its own name first, else
// the first of the others by name. The other dropped ones give up what they
// kept and say so through their `say`; new connections get `say`.
void sync_mqtt_servers(MqttConnections& connections, const std::vector<config::MqttServer>& servers,
                       const MqttTimings& timings = {}, const MqttSay& say = {});

// At quit, first: asks every connection to end once the broker acknowledged
// what it keeps and its client took what waits in its queue, but `limit`
// from now at the latest; a connection that is down ends at once, without a
// new attempt. Returns at once, with the deadline.
std::chrono::steady_clock::time_point finish_mqtt_connections(MqttConnections& connections,
                                                              std::chrono::milliseconds limit = kMqttQuitWait);

// At quit, then: waits until every connection that had something to wait for
// ended, or the deadline passed; gives up what is still kept, with a line
// each through the connection's `say` (on this thread, before it returns),
// and empties the map. Blocks.
void await_mqtt_connections(MqttConnections& connections, std::chrono::steady_clock::time_point deadline);

// The name and a copy of the status, or none without a connection.
std::optional<std::pair<std::string, live::MqttStatus>> mqtt_status_of(const MqttConnections& connections,
                                                                       std::string_view server);

// Why a publish cannot go out: the key's short text and the log text.
struct MqttRefusal {
    std::string short_text;
    std::string log;
    bool operator==(const MqttRefusal&) const = default;
};

// A publish ready for its connection, or the refusal that it reports.
struct MqttPublishJob {
    std::string topic;    // trimmed
    std::string payload;  // the message as written
    std::string server;
    std::variant<std::shared_ptr<MqttRequestQueue>, MqttRefusal> client;
    bool retain = false;
    int qos = 0;  // 0 or 1
    std::chrono::milliseconds publish_limit = kMqttPublishLimit;
};

// The checks of an `mqtt` action on the engine task; never blocks beyond the
// status lock. Refusals: "Fehler" with "MQTT-Server „{}“ ist nicht
// eingerichtet" or "das MQTT-Topic fehlt"; "Offline" with "MQTT-Server „{}“
// ist noch nicht verbunden" or "MQTT-Server „{}“ nicht erreichbar: {}".
// qos 0 is at most once, any other value at least once.
MqttPublishJob prepare_mqtt_publish(const MqttConnections& connections, std::string_view server,
                                    std::string_view topic, std::string_view message, bool retain, uint8_t qos);

// Hands the message to the connection without blocking and reports the
// outcome exactly once: "Gesendet" with "MQTT {}: {} ← {}" once the
// connection's client took it (at once on a live connection; it does not wait
// for the broker), "Timeout" with "MQTT {}: Senden hat zu lange gedauert"
// when the publish limit passed on the runtime's timer before that, "Fehler"
// with "MQTT {}: {}" (the client's reason, "die Verbindung ist beendet", or
// "Laufzeitumgebung ist beendet" when the wait could not be timed). A job
// carrying a refusal gives it unchanged. The report runs on the calling
// thread, the connection's thread or a runtime worker; it must not block.
void publish_mqtt(Runtime& runtime, const MqttPublishJob& job, std::function<void(engine::JobResult)> report);

// publish_mqtt, then exactly one ActionResult with the engine's label,
// control and quiet flag (dropped when the engine has gone). Returns at once.
void mqtt_publish_task(Runtime& runtime, const MqttPublishJob& job, const std::string& label,
                       const std::optional<config::ControlId>& control, bool quiet,
                       const engine::EventSender& events);

// How many connection threads have not ended yet (discarded ones wind down
// on their own); for an orderly exit.
size_t running_mqtt_threads();

// Waits up to `limit` for every connection thread to end; true when none runs.
bool wait_for_mqtt_threads(std::chrono::milliseconds limit);

}  // namespace vestrel::net
