#include "net/mqtt.hpp"

#include "config/store.hpp"
#include "core/runtime.hpp"
#include "core/thread.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

namespace vestrel::net {

// ---------------------------------------------------------------- queue

MqttRequestQueue::Ticket MqttRequestQueue::offer(MqttRequest request, Outcome outcome) {
    Push now = Push::Queued;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            now = Push::Closed;
        } else if (queue_.size() < capacity_ && waiting_.empty()) {
            queue_.push_back(std::move(request));
        } else {
            const Ticket ticket = ++last_ticket_;
            waiting_.push_back(Waiting{ticket, std::move(request), std::move(outcome)});
            return ticket;
        }
    }
    outcome(now);
    return 0;
}

void MqttRequestQueue::give_up(Ticket ticket) {
    Outcome outcome;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const Waiting& w) { return w.ticket == ticket; });
        if (it == waiting_.end()) return;
        outcome = std::move(it->outcome);
        waiting_.erase(it);
    }
    outcome(Push::Full);
}

std::optional<MqttRequest> MqttRequestQueue::try_pop() {
    std::optional<MqttRequest> out;
    Outcome moved_up;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        out = std::move(queue_.front());
        queue_.pop_front();
        // The room goes to the first in line.
        if (!waiting_.empty()) {
            queue_.push_back(std::move(waiting_.front().request));
            moved_up = std::move(waiting_.front().outcome);
            waiting_.pop_front();
        }
    }
    if (moved_up) moved_up(Push::Queued);
    return out;
}

void MqttRequestQueue::close() {
    std::deque<Waiting> refused;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
        refused.swap(waiting_);
    }
    for (Waiting& w : refused) w.outcome(Push::Closed);
}

// ---------------------------------------------------------------- connection thread

namespace {

constexpr int kLoopWaitMs = 50;  // how long one loop step waits for the socket
constexpr std::string_view kSetupFailed = "MQTT-Client ließ sich nicht einrichten";

// The count of running connection threads. A detached thread may still end
// while the process exits, so the record is never destroyed.
struct ThreadCount {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
};

ThreadCount& thread_count() {
    static ThreadCount* count = new ThreadCount;
    return *count;
}

void thread_started() {
    auto& c = thread_count();
    std::lock_guard lock(c.mutex);
    ++c.running;
}

void thread_ended() {
    auto& c = thread_count();
    {
        std::lock_guard lock(c.mutex);
        --c.running;
    }
    c.ended.notify_all();
}

void lib_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

namespace mqtt_detail {

struct Link {
    config::MqttServer server;
    MqttTimings timings;
    std::shared_ptr<MqttRequestQueue> queue = std::make_shared<MqttRequestQueue>();

    mutable std::mutex status_mutex;
    live::MqttStatus status = live::mqtt_status::NotConnected{};

    std::mutex stop_mutex;
    std::condition_variable stop_signal;
    bool stop = false;

    void set_status(live::MqttStatus s) {
        std::lock_guard lock(status_mutex);
        status = std::move(s);
    }
    bool stopping() {
        std::lock_guard lock(stop_mutex);
        return stop;
    }
    // Waits out the pause; false when asked to stop meanwhile.
    bool pause() {
        std::unique_lock lock(stop_mutex);
        return !stop_signal.wait_for(lock, timings.retry_pause, [&] { return stop; });
    }
    void request_stop() {
        {
            std::lock_guard lock(stop_mutex);
            stop = true;
        }
        stop_signal.notify_all();
        queue->close();
    }
};

// What the library's callbacks report during one attempt.
struct Attempt {
    Link* link = nullptr;
    bool acknowledged = false;
    std::optional<std::string> refused;  // the broker's reason
    std::optional<std::string> detail;   // the library's last error line (TLS)
};

}  // namespace mqtt_detail

namespace {

using mqtt_detail::Attempt;
using mqtt_detail::Link;

void on_connect(struct mosquitto*, void* user, int rc) {
    auto* attempt = static_cast<Attempt*>(user);
    if (rc == 0) {
        attempt->acknowledged = true;
        attempt->link->set_status(live::mqtt_status::Connected{});
    } else {
        attempt->refused = mosquitto_connack_string(rc);
    }
}

void on_log(struct mosquitto*, void* user, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    static_cast<Attempt*>(user)->detail = text;
}

std::string error_text(int rc, int saved_errno, const Attempt& attempt) {
    if (attempt.refused) return *attempt.refused;
    // No acknowledgement, or no answer to a ping, within the keep-alive
    // interval and a half (libmosquitto 2.0 has no text of its own for it).
    if (rc == MOSQ_ERR_KEEPALIVE) return "keine Antwort vom Server";
    // The system's text through the program's thread-safe helper (strerror
    // may share one buffer between threads).
    std::string text = rc == MOSQ_ERR_ERRNO ? config::system_error_text(saved_errno) : mosquitto_strerror(rc);
    if (rc == MOSQ_ERR_TLS && attempt.detail) text += fmt::format(" ({})", *attempt.detail);
    return text;
}

// Sends what publishers queued; the client's own queue keeps messages at
// least once until the broker confirms them.
void send_queued(struct mosquitto* mosq, MqttRequestQueue& queue) {
    while (auto request = queue.try_pop()) {
        mosquitto_publish(mosq, nullptr, request->topic.c_str(), static_cast<int>(request->payload.size()),
                          request->payload.data(), request->qos, request->retain);
    }
}

// Connects and keeps the connection until it fails or is asked to stop; the
// failure's text, or none when stopped.
std::optional<std::string> run_connection(struct mosquitto* mosq, Link& link, Attempt& attempt) {
    const std::string host(unicode::trim(link.server.host));
    errno = 0;
    int rc = mosquitto_connect(mosq, host.c_str(), link.server.port, static_cast<int>(link.timings.keep_alive.count()));
    int saved_errno = errno;
    while (rc == MOSQ_ERR_SUCCESS) {
        if (link.stopping()) return std::nullopt;
        if (attempt.acknowledged) send_queued(mosq, *link.queue);
        errno = 0;
        rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
        saved_errno = errno;
        if (attempt.refused) rc = MOSQ_ERR_CONN_REFUSED;
    }
    if (link.stopping()) return std::nullopt;
    return error_text(rc, saved_errno, attempt);
}

bool configure(struct mosquitto* mosq, const config::MqttServer& server) {
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (server.username && !server.username->empty()) {
        const std::string password = server.password.value_or("");
        if (mosquitto_username_pw_set(mosq, server.username->c_str(), password.c_str()) != MOSQ_ERR_SUCCESS) {
            return false;
        }
    }
    if (server.tls) {
        // Peer and host name are checked (the library's default); trust
        // comes from the system's store and OpenSSL's default paths.
        if (mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1) != MOSQ_ERR_SUCCESS) return false;
    }
    mosquitto_connect_callback_set(mosq, on_connect);
    mosquitto_log_callback_set(mosq, on_log);
    return true;
}

// One attempt on a client of its own: set up, connect and run until the
// connection fails or is asked to stop. libmosquitto 2.0 refuses to connect
// a client a second time once it set up TLS from the system's store, and a
// fresh client also sees trust that changed meanwhile. The failure's text,
// or none when stopped.
std::optional<std::string> run_attempt(Link& link) {
    Attempt attempt;
    attempt.link = &link;
    struct mosquitto* mosq = mosquitto_new(mqtt_client_id(link.server.name).c_str(), true, &attempt);
    if (mosq == nullptr) return std::string(kSetupFailed);
    std::optional<std::string> failure;
    if (!configure(mosq, link.server)) {
        failure = std::string(kSetupFailed);
    } else {
        failure = run_connection(mosq, link, attempt);
        mosquitto_disconnect(mosq);
    }
    mosquitto_destroy(mosq);
    return failure;
}

// The body of a connection's thread: try, record the failure, pause and try
// again, until asked to stop.
void mqtt_event_loop(std::shared_ptr<Link> link) {
    set_current_thread_name("vestrel-mqtt");
    lib_init();
    do {
        auto failure = run_attempt(*link);
        if (!failure) break;
        link->set_status(live::mqtt_status::Failed{std::move(*failure)});
    } while (link->pause());
    link.reset();
    thread_ended();
}

}  // namespace

// ---------------------------------------------------------------- connection

MqttConnection::MqttConnection(const config::MqttServer& server, const MqttTimings& timings)
    : link_(std::make_shared<Link>()) {
    link_->server = server;
    link_->timings = timings;
    thread_started();
    Status started = start_detached_thread([link = link_]() mutable { mqtt_event_loop(std::move(link)); });
    if (!started) {
        link_->set_status(live::mqtt_status::Failed{fmt::format("{:#}", started.error())});
        thread_ended();
    }
}

MqttConnection& MqttConnection::operator=(MqttConnection&& other) noexcept {
    if (this != &other) {
        abort();
        link_ = std::move(other.link_);
    }
    return *this;
}

MqttConnection::~MqttConnection() { abort(); }

void MqttConnection::abort() {
    if (link_) link_->request_stop();
    link_.reset();
}

const config::MqttServer& MqttConnection::server() const { return link_->server; }

live::MqttStatus MqttConnection::status() const {
    std::lock_guard lock(link_->status_mutex);
    return link_->status;
}

std::shared_ptr<MqttRequestQueue> MqttConnection::client() const { return link_->queue; }

const MqttTimings& MqttConnection::timings() const { return link_->timings; }

// ---------------------------------------------------------------- map

std::string mqtt_client_id(std::string_view server_name) {
    return fmt::format("vestrel-{}-{}", static_cast<long>(::getpid()), server_name);
}

void sync_mqtt_servers(MqttConnections& connections, const std::vector<config::MqttServer>& servers,
                       const MqttTimings& timings) {
    std::erase_if(connections, [&](const auto& entry) {
        return std::find(servers.begin(), servers.end(), entry.second.server()) == servers.end();
    });
    for (const config::MqttServer& server : servers) {
        if (connections.contains(server.name)) continue;
        if (unicode::trim(server.host).empty()) continue;
        connections.emplace(server.name, MqttConnection(server, timings));
    }
}

std::optional<std::pair<std::string, live::MqttStatus>> mqtt_status_of(const MqttConnections& connections,
                                                                       std::string_view server) {
    const auto it = connections.find(std::string(server));
    if (it == connections.end()) return std::nullopt;
    return std::make_pair(it->first, it->second.status());
}

// ---------------------------------------------------------------- publishing

MqttPublishJob prepare_mqtt_publish(const MqttConnections& connections, std::string_view server,
                                    std::string_view topic, std::string_view message, bool retain, uint8_t qos) {
    MqttPublishJob job;
    job.topic = std::string(unicode::trim(topic));
    job.payload = std::string(message);
    job.server = std::string(server);
    job.retain = retain;
    job.qos = qos == 0 ? 0 : 1;
    const auto it = connections.find(job.server);
    if (it == connections.end()) {
        job.client = MqttRefusal{"Fehler", fmt::format("MQTT-Server „{}“ ist nicht eingerichtet", server)};
        return job;
    }
    job.publish_limit = it->second.timings().publish_limit;
    if (job.topic.empty()) {
        job.client = MqttRefusal{"Fehler", "das MQTT-Topic fehlt"};
        return job;
    }
    const live::MqttStatus status = it->second.status();
    if (std::holds_alternative<live::mqtt_status::NotConnected>(status)) {
        job.client = MqttRefusal{"Offline", fmt::format("MQTT-Server „{}“ ist noch nicht verbunden", server)};
    } else if (const auto* failed = std::get_if<live::mqtt_status::Failed>(&status)) {
        job.client = MqttRefusal{"Offline", fmt::format("MQTT-Server „{}“ nicht erreichbar: {}", server, failed->error)};
    } else {
        job.client = it->second.client();
    }
    return job;
}

void publish_mqtt(Runtime& runtime, const MqttPublishJob& job, std::function<void(engine::JobResult)> report) {
    if (const auto* refusal = std::get_if<MqttRefusal>(&job.client)) {
        report(engine::JobResult{refusal->short_text, refusal->log, false});
        return;
    }
    const auto& queue = std::get<std::shared_ptr<MqttRequestQueue>>(job.client);
    const int check = mosquitto_pub_topic_check(job.topic.c_str());
    if (check != MOSQ_ERR_SUCCESS) {
        report(engine::JobResult{"Fehler", fmt::format("MQTT {}: {}", job.server, mosquitto_strerror(check)), false});
        return;
    }
    if (runtime.is_shut_down()) {
        // Nothing could end a wait for room.
        report(engine::JobResult{"Fehler", fmt::format("MQTT {}: Laufzeitumgebung ist beendet", job.server), false});
        return;
    }
    auto outcome = [server = job.server, topic = job.topic, payload = job.payload,
                    report = std::move(report)](MqttRequestQueue::Push push) {
        switch (push) {
            case MqttRequestQueue::Push::Queued:
                return report(engine::JobResult{"Gesendet", fmt::format("MQTT {}: {} ← {}", server, topic, payload),
                                                true});
            case MqttRequestQueue::Push::Full:
                return report(
                    engine::JobResult{"Timeout", fmt::format("MQTT {}: Senden hat zu lange gedauert", server), false});
            case MqttRequestQueue::Push::Closed:
                return report(
                    engine::JobResult{"Fehler", fmt::format("MQTT {}: die Verbindung ist beendet", server), false});
        }
    };
    const MqttRequestQueue::Ticket ticket =
        queue->offer(MqttRequest{job.topic, job.payload, job.qos, job.retain}, std::move(outcome));
    if (ticket != 0) runtime.spawn_after(job.publish_limit, [queue, ticket] { queue->give_up(ticket); });
}

void mqtt_publish_task(Runtime& runtime, const MqttPublishJob& job, const std::string& label,
                       const std::optional<config::ControlId>& control, bool quiet,
                       const engine::EventSender& events) {
    publish_mqtt(runtime, job, [label, control, quiet, events](const engine::JobResult& result) {
        events.send(engine::event::ActionResult{label, result.short_text, result.log, result.success, control, quiet});
    });
}

size_t running_mqtt_threads() {
    auto& c = thread_count();
    std::lock_guard lock(c.mutex);
    return c.running;
}

bool wait_for_mqtt_threads(std::chrono::milliseconds limit) {
    auto& c = thread_count();
    std::unique_lock lock(c.mutex);
    return c.ended.wait_for(lock, limit, [&] { return c.running == 0; });
}

}  // namespace vestrel::net
