// MQTT publishing: one long-lived MQTT 3.1.1 connection per configured
// broker (`MqttConnections`, kept in line with the configuration by
// `sync_mqtt_servers`), the checks when an `mqtt` action fires
// (`prepare_mqtt_publish`) and the hand-over of its message
// (`publish_mqtt`, `mqtt_publish_task`).
//
// Each connection runs one thread of its own on libmosquitto: it connects,
// keeps the connection alive, sends what publishers queued, records its
// state (`MqttStatus`) and after a failure pauses 3 s before the next try,
// with a fresh client for every try. Discarding a connection ends its thread
// without waiting for it. The map and its operations belong to the engine
// task and never block there. A hand-over never blocks a thread either: a
// message is queued at once when there is room, else it waits in line until
// the connection makes room, and the runtime's timer ends that wait after
// 3 s.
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

// The pauses and limits of the connections (shorter ones in tests).
struct MqttTimings {
    std::chrono::milliseconds retry_pause = kMqttRetryPause;
    std::chrono::milliseconds publish_limit = kMqttPublishLimit;
    std::chrono::seconds keep_alive{kMqttKeepAlive};  // 5 s at least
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
    enum class Push { Queued, Full, Closed };
    // What a hand-over comes to; called exactly once, never under the
    // queue's lock.
    using Outcome = std::function<void(Push)>;
    // Names a request that waits for room; 0 for none.
    using Ticket = uint64_t;

    explicit MqttRequestQueue(size_t capacity = kMqttQueueCapacity) : capacity_(capacity) {}

    // Hands the request over without waiting. With room (and nobody waiting
    // before it) it is queued and `outcome(Queued)` is called before offer
    // returns 0; on a closed queue `outcome(Closed)` likewise. Otherwise it
    // waits in line and offer returns its ticket: the connection queues it
    // as soon as it takes a request out (`Queued`, on the connection's
    // thread), closing gives `Closed`, and give_up(ticket) gives `Full`.
    Ticket offer(MqttRequest request, Outcome outcome);
    // Ends the wait of a request still in line with `Full`; nothing once it
    // was queued or refused.
    void give_up(Ticket ticket);
    std::optional<MqttRequest> try_pop();
    void close();

private:
    struct Waiting {
        Ticket ticket;
        MqttRequest request;
        Outcome outcome;
    };
    std::mutex mutex_;
    std::deque<MqttRequest> queue_;
    std::deque<Waiting> waiting_;
    size_t capacity_;
    Ticket last_ticket_ = 0;
    bool closed_ = false;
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
// outcome exactly once: "Gesendet" with "MQTT {}: {} ← {}" (at once when the
// queue has room, else when the connection makes room), "Timeout" with "MQTT
// {}: Senden hat zu lange gedauert" once the publish limit has passed on the
// runtime's timer, "Fehler" with "MQTT {}: {}" (the client's reason, or
// "Laufzeitumgebung ist beendet" when a wait could not be timed). A job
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
