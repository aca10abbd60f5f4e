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
// Discarding a connection ends its thread without waiting for it; messages
// of quality 1 the broker has not acknowledged by then are dropped with the
// line "MQTT {}: {} Nachrichten ohne Bestätigung des Servers verworfen"
// (server, count; "1 Nachricht" for one) on standard error. The map
// and its operations belong to the engine task and never block there. A
// hand-over never blocks a thread either: the message waits in the
// connection's queue until the thread gives it to its client, and the
// runtime's timer ends that wait after 3 s.
//
// At least once: a message of quality 1 that the client took stays the
// connection's (`MqttUnacknowledged`) until the broker acknowledges it; when
// the connection is lost first, the next connection publishes it again.
// Quality 0 goes out at most once.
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

// The pauses and limits of the connections (shorter ones in tests).
struct MqttTimings {
    std::chrono::milliseconds retry_pause = kMqttRetryPause;
    std::chrono::milliseconds publish_limit = kMqttPublishLimit;
    std::chrono::seconds keep_alive{kMqttKeepAlive};  // 5 s at least
    size_t unacknowledged_limit = kMqttUnacknowledgedLimit;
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

private:
    struct Entry {
        Ticket ticket;
        MqttRequest request;
        Outcome outcome;
    };
    std::mutex mutex_;
    std::deque<Entry> queue_;
    std::deque<Entry> waiting_;
    size_t capacity_;
    std::function<void()> wake_;
    Ticket last_ticket_ = 0;
    bool closed_ = false;
};

// The messages of quality 1 that a connection's client took and the broker
// has not acknowledged yet, oldest first. They outlive a connection attempt:
// each new connection publishes every one of them again. At the limit the
// oldest goes to make room; the connection logs "MQTT {}: Nachricht an „{}“
// verworfen – {} Nachrichten warten schon auf die Bestätigung des Servers"
// (server, topic, limit) on standard error. Belongs to the connection's
// thread.
class MqttUnacknowledged {
public:
    // Names a kept message.
    using Serial = uint64_t;

    explicit MqttUnacknowledged(size_t limit = kMqttUnacknowledgedLimit) : limit_(limit) {}  // 0: none

    // Keeps a message about to be published; gives its serial and, when the
    // limit was reached, the oldest message, which is no longer kept.
    std::pair<Serial, std::optional<MqttRequest>> keep(MqttRequest request);
    // The client published the message under this id on the current connection.
    void sent(Serial serial, int mid);
    // The broker acknowledged the message of this id on the current connection.
    void acknowledged(int mid);
    // The message is dropped (its client refused it).
    void forget(Serial serial);
    // A new connection: no message is sent on it yet.
    void new_connection();
    // The kept messages not yet sent on the current connection, oldest first.
    std::vector<std::pair<Serial, MqttRequest>> unsent() const;
    // Every kept message, oldest first, and how many there are.
    std::vector<MqttRequest> messages() const;
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Serial serial;
        MqttRequest request;
        int mid = 0;  // 0: not sent on the current connection
    };
    std::deque<Entry> entries_;
    size_t limit_;
    Serial last_serial_ = 0;
};

namespace mqtt_detail {
struct Link;
}

// One entry of the connection map: the server's settings as they were when
// it was made, its status and the sending side of its queue. Move-only;
// destroying it ends the connection.
class MqttConnection {
public:
    MqttConnection(const config::MqttServer& server, const MqttTimings& timings);
    MqttConnection(MqttConnection&&) noexcept = default;
    MqttConnection& operator=(MqttConnection&&) noexcept;
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;
    ~MqttConnection();

    const config::MqttServer& server() const;
    live::MqttStatus status() const;
    std::shared_ptr<MqttRequestQueue> client() const;
    const MqttTimings& timings() const;

private:
    void abort();
    std::shared_ptr<mqtt_detail::Link> link_;
};

// Connections by server name.
using MqttConnections = std::unordered_map<std::string, MqttConnection>;

// "vestrel-{process id}-{server name}".
std::string mqtt_client_id(std::string_view server_name);

// Drops every connection whose six settings equal no configured server's
// (exact comparison), then connects every configured server with a
// non-blank host that has no connection of its name yet.
void sync_mqtt_servers(MqttConnections& connections, const std::vector<config::MqttServer>& servers,
                       const MqttTimings& timings = {});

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
