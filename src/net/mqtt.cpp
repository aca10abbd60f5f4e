#include "net/mqtt.hpp"

#include "config/store.hpp"
#include "core/runtime.hpp"
#include "core/thread.hpp"
#include "core/unicode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>

namespace vestrel::net {

// ---------------------------------------------------------------- queue

MqttRequestQueue::Ticket MqttRequestQueue::offer(MqttRequest request, Outcome outcome) {
    Ticket ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            ticket = ++last_ticket_;
            auto& line = queue_.size() < capacity_ && waiting_.empty() ? queue_ : waiting_;
            line.push_back(Entry{ticket, std::move(request), std::move(outcome)});
        }
    }
    if (ticket == 0) {
        outcome(Verdict::Closed, {});
        return 0;
    }
    if (wake_) wake_();
    return ticket;
}

void MqttRequestQueue::give_up(Ticket ticket) {
    Outcome outcome;
    {
        std::lock_guard lock(mutex_);
        const auto has_ticket = [&](const Entry& e) { return e.ticket == ticket; };
        for (auto* line : {&queue_, &waiting_}) {
            const auto it = std::find_if(line->begin(), line->end(), has_ticket);
            if (it == line->end()) continue;
            outcome = std::move(it->outcome);
            line->erase(it);
            // The room goes to the first in line.
            if (line == &queue_ && !waiting_.empty()) {
                queue_.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
            break;
        }
    }
    if (outcome) outcome(Verdict::TimedOut, {});
}

std::optional<MqttRequestQueue::Taken> MqttRequestQueue::try_pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Taken out{std::move(queue_.front().request), std::move(queue_.front().outcome)};
    queue_.pop_front();
    if (!waiting_.empty()) {
        queue_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return out;
}

void MqttRequestQueue::close() {
    std::deque<Entry> refused;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        refused.swap(queue_);
        for (Entry& e : waiting_) refused.push_back(std::move(e));
        waiting_.clear();
    }
    for (Entry& e : refused) e.outcome(Verdict::Closed, {});
    if (wake_) wake_();
}

bool MqttRequestQueue::empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && waiting_.empty();
}

// ---------------------------------------------------------------- unacknowledged

MqttUnacknowledged::Connection MqttUnacknowledged::new_connection() {
    std::lock_guard lock(mutex_);
    return ++latest_;
}

MqttUnacknowledged::Kept MqttUnacknowledged::keep(Connection connection, MqttRequest request) {
    std::lock_guard lock(mutex_);
    Kept kept;
    if (connection != latest_) return kept;
    if (limit_ > 0 && entries_.size() >= limit_) {
        kept.dropped = std::move(entries_.front().request);
        entries_.pop_front();
    }
    kept.serial = ++last_serial_;
    entries_.push_back(Entry{kept.serial, std::move(request)});
    return kept;
}

void MqttUnacknowledged::sent(Connection connection, Serial serial, int mid) {
    std::lock_guard lock(mutex_);
    if (connection != latest_) return;
    for (Entry& e : entries_) {
        if (e.serial != serial) continue;
        e.connection = connection;
        e.mid = mid;
    }
}

void MqttUnacknowledged::acknowledged(Connection connection, int mid) {
    if (mid == 0) return;
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.connection == connection && e.mid == mid; });
    if (it != entries_.end()) entries_.erase(it);
}

void MqttUnacknowledged::forget(Serial serial) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.serial == serial; });
}

std::vector<std::pair<MqttUnacknowledged::Serial, MqttRequest>> MqttUnacknowledged::unsent(
    Connection connection) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Serial, MqttRequest>> out;
    for (const Entry& e : entries_) {
        if (e.connection != connection) out.emplace_back(e.serial, e.request);
    }
    return out;
}

size_t MqttUnacknowledged::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

size_t MqttUnacknowledged::give_up() {
    std::lock_guard lock(mutex_);
    const size_t count = entries_.size();
    entries_.clear();
    return count;
}

// ---------------------------------------------------------------- connection thread

namespace {

using Clock = std::chrono::steady_clock;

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

// A pipe that wakes a connection's thread from its wait: any thread writes a
// byte, the connection's thread waits for it beside its socket. Both ends
// are non-blocking, so a full pipe (a wake-up already pending) costs nothing.
class WakePipe {
public:
    WakePipe() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // A blocking end would stall a publisher on a full pipe and the
        // connection's thread in drain(): such a pipe is not used at all.
        for (int fd : fds) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) == -1 || flags == -1 ||
                ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
                ::close(fds[0]);
                ::close(fds[1]);
                return;
            }
        }
        read_ = fds[0];
        write_ = fds[1];
    }
    ~WakePipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // -1 when the pipe could not be made or made non-blocking: then the
    // thread wakes by its timer alone.
    int fd() const { return read_; }
    void wake() const {
        if (write_ < 0) return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(write_, &byte, 1);
    }
    void drain() const {
        char buf[64];
        while (read_ >= 0 && ::read(read_, buf, sizeof buf) > 0) {
        }
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// The longest wait while the wake-up pipe is missing.
constexpr std::chrono::milliseconds kWaitWithoutPipe{50};

void print_line(const std::string& line) { fmt::print(stderr, "{}\n", line); }

std::string dropped_text(std::string_view server, std::string_view topic, size_t limit) {
    return fmt::format("MQTT {}: Nachricht an „{}“ verworfen – {} Nachrichten warten schon auf die Bestätigung des "
                       "Servers",
                       server, topic, limit);
}

std::string discarded_text(std::string_view server, size_t count) {
    return fmt::format("MQTT {}: {} {} ohne Bestätigung des Servers verworfen", server, count,
                       count == 1 ? "Nachricht" : "Nachrichten");
}

}  // namespace

namespace mqtt_detail {

struct Link {
    config::MqttServer server;
    MqttTimings timings;
    MqttSay say;
    std::shared_ptr<WakePipe> wake = std::make_shared<WakePipe>();
    std::shared_ptr<MqttRequestQueue> queue =
        std::make_shared<MqttRequestQueue>(kMqttQueueCapacity, [wake = wake] { wake->wake(); });
    // Shared with the connection that takes this one's place.
    std::shared_ptr<MqttUnacknowledged> kept;
    // Messages the thread took from the queue and has not kept or answered yet.
    std::atomic<size_t> in_hand{0};

    mutable std::mutex status_mutex;
    live::MqttStatus status = live::mqtt_status::NotConnected{};

    // What the owner asks of the thread, and its end.
    mutable std::mutex stop_mutex;
    mutable std::condition_variable stop_signal;
    bool stop = false;
    bool bequeathed = false;  // a successor took over what is kept
    std::optional<Clock::time_point> finish_by;
    bool ended = false;

    void set_status(live::MqttStatus s) {
        std::lock_guard lock(status_mutex);
        status = std::move(s);
    }
    bool stopping() const {
        std::lock_guard lock(stop_mutex);
        return stop;
    }
    // The number of a new attempt's connection, none once stopped. Under the
    // stop's lock: a link is stopped before its successor's thread starts,
    // so a stopped one never takes a number after its successor did.
    std::optional<MqttUnacknowledged::Connection> begin_connection() {
        std::lock_guard lock(stop_mutex);
        if (stop) return std::nullopt;
        return kept->new_connection();
    }
    std::optional<Clock::time_point> finishing() const {
        std::lock_guard lock(stop_mutex);
        return finish_by;
    }
    // Waits out the pause; false when asked to stop or finish meanwhile.
    bool pause() {
        std::unique_lock lock(stop_mutex);
        return !stop_signal.wait_for(lock, timings.retry_pause, [&] { return stop || finish_by.has_value(); });
    }
    void request_stop() {
        {
            std::lock_guard lock(stop_mutex);
            stop = true;
        }
        stop_signal.notify_all();
        queue->close();  // wakes the thread
    }
    void bequeath() {
        {
            std::lock_guard lock(stop_mutex);
            bequeathed = true;
        }
        request_stop();
    }
    void finish(Clock::time_point deadline) {
        {
            std::lock_guard lock(stop_mutex);
            finish_by = deadline;
        }
        stop_signal.notify_all();
        wake->wake();
    }
    // Whether anything waits for the broker: a queued message, one taken
    // from the queue or a kept one. Asked in the order a message passes
    // them, so one on its way is seen in one place or the next.
    bool outstanding() const { return !queue->empty() || in_hand.load() > 0 || kept->size() > 0; }
    void say_line(std::string line) const {
        if (say) {
            say(std::move(line));
        } else {
            print_line(line);
        }
    }
    void give_up() const {
        if (const size_t count = kept->give_up(); count > 0) say_line(discarded_text(server.name, count));
    }
    // The thread's last word: whether it gives up what is kept (stopped, and
    // no successor took it over; a connection that finished leaves it to
    // whoever waits for it).
    bool gives_up() const {
        std::lock_guard lock(stop_mutex);
        return stop && !bequeathed;
    }
    void mark_ended() {
        {
            std::lock_guard lock(stop_mutex);
            ended = true;
        }
        stop_signal.notify_all();
    }
    void await_end(Clock::time_point deadline) const {
        std::unique_lock lock(stop_mutex);
        stop_signal.wait_until(lock, deadline, [&] { return ended; });
    }
};

// What the library's callbacks report during one attempt.
struct Attempt {
    Link* link = nullptr;
    MqttUnacknowledged::Connection connection = 0;
    bool acknowledged = false;
    bool resent = false;  // the kept messages went out on this connection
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

// Quality 1: the broker's acknowledgement (quality 0: the message was written).
void on_publish(struct mosquitto*, void* user, int mid) {
    const auto* attempt = static_cast<Attempt*>(user);
    attempt->link->kept->acknowledged(attempt->connection, mid);
}

void on_log(struct mosquitto*, void* user, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    static_cast<Attempt*>(user)->detail = text;
}

// The client's text for a result code; a failed system call with the
// system's text for the saved errno, through the program's thread-safe
// helper (strerror may share one buffer between threads).
std::string client_error_text(int rc, int saved_errno) {
    if (rc == MOSQ_ERR_ERRNO) return config::system_error_text(saved_errno);
    return mosquitto_strerror(rc);
}

std::string error_text(int rc, int saved_errno, const Attempt& attempt) {
    if (attempt.refused) return *attempt.refused;
    // No acknowledgement, or no answer to a ping, within the keep-alive
    // interval (libmosquitto 2.0 has no text of its own for it).
    if (rc == MOSQ_ERR_KEEPALIVE) return "keine Antwort vom Server";
    std::string text = client_error_text(rc, saved_errno);
    if (rc == MOSQ_ERR_TLS && attempt.detail) text += fmt::format(" ({})", *attempt.detail);
    return text;
}

// Does a publish that failed so leave the message fit for the next
// connection? Failures of the connection do; a message the client refuses
// as such (topic, size, memory) never goes out.
bool connection_failure(int rc) {
    switch (rc) {
        case MOSQ_ERR_NO_CONN:
        case MOSQ_ERR_CONN_LOST:
        case MOSQ_ERR_ERRNO:
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_KEEPALIVE:
        case MOSQ_ERR_PROTOCOL:
            return true;
        default:
            return false;
    }
}

struct Published {
    int rc = MOSQ_ERR_SUCCESS;
    int saved_errno = 0;
    int mid = 0;
};

Published publish(struct mosquitto* mosq, const MqttRequest& r) {
    Published p;
    errno = 0;
    p.rc = mosquitto_publish(mosq, &p.mid, r.topic.c_str(), static_cast<int>(r.payload.size()), r.payload.data(),
                             r.qos, r.retain);
    p.saved_errno = errno;
    return p;
}

// Publishes again, oldest first, what the broker has not acknowledged
// (kept by this connection or the one whose place it took); ends early when
// the connection fails. Whether anything was published.
bool resend_unacknowledged(struct mosquitto* mosq, Link& link, MqttUnacknowledged::Connection connection) {
    bool any = false;
    for (auto& [serial, request] : link.kept->unsent(connection)) {
        const Published p = publish(mosq, request);
        any = true;
        if (p.rc == MOSQ_ERR_SUCCESS) {
            link.kept->sent(connection, serial, p.mid);
        } else if (connection_failure(p.rc)) {
            break;
        } else {
            link.kept->forget(serial);
            link.say_line(fmt::format("MQTT {}: Nachricht an „{}“ verworfen: {}", link.server.name, request.topic,
                                      client_error_text(p.rc, p.saved_errno)));
        }
    }
    return any;
}

// Counts a message in hand for the life of the object.
class InHand {
public:
    explicit InHand(std::atomic<size_t>& count) : count_(count) { ++count_; }
    ~InHand() { --count_; }
    InHand(const InHand&) = delete;
    InHand& operator=(const InHand&) = delete;

private:
    std::atomic<size_t>& count_;
};

// Gives what publishers queued to the client and reports each hand-over. A
// message of quality 1 is kept until the broker acknowledges it; when the
// connection fails under it, it stays kept for the next connection and
// counts as sent. Whether anything was published.
bool send_queued(struct mosquitto* mosq, Link& link, MqttUnacknowledged::Connection connection) {
    bool any = false;
    while (true) {
        // Counted from before it leaves the queue until it is kept or answered.
        const InHand hand(link.in_hand);
        auto taken = link.queue->try_pop();
        if (!taken) break;
        if (link.timings.after_taking) link.timings.after_taking();
        const MqttRequest& request = taken->request;
        std::optional<MqttUnacknowledged::Serial> serial;
        if (request.qos > 0) {
            auto kept = link.kept->keep(connection, request);
            if (kept.serial == 0) {
                // Another connection took this one's place meanwhile.
                taken->outcome(MqttRequestQueue::Verdict::Closed, {});
                continue;
            }
            serial = kept.serial;
            if (kept.dropped) {
                link.say_line(dropped_text(link.server.name, kept.dropped->topic, link.timings.unacknowledged_limit));
            }
        }
        any = true;
        const Published p = publish(mosq, request);
        if (p.rc == MOSQ_ERR_SUCCESS) {
            if (serial) link.kept->sent(connection, *serial, p.mid);
            taken->outcome(MqttRequestQueue::Verdict::Sent, {});
        } else if (serial && connection_failure(p.rc)) {
            taken->outcome(MqttRequestQueue::Verdict::Sent, {});
        } else {
            if (serial) link.kept->forget(*serial);
            taken->outcome(MqttRequestQueue::Verdict::Refused, client_error_text(p.rc, p.saved_errno));
        }
    }
    return any;
}

// When the library last read and wrote, as far as this thread saw it: the
// keep-alive is due one interval after the earlier of the two. libmosquitto
// counts in whole seconds, rounded down, so it is never due later.
struct KeepAliveClock {
    Clock::time_point last_in;
    Clock::time_point last_out;
    Clock::time_point due(std::chrono::seconds keep_alive) const { return std::min(last_in, last_out) + keep_alive; }
};

// Sleeps until the socket can be read (or written, when the client has
// something to write), the wake-up pipe has a byte, or the deadline passes.
// The errno of a wait that failed other than by a signal, else 0.
int wait_for_work(struct mosquitto* mosq, const WakePipe& wake, Clock::time_point deadline, KeepAliveClock& clock) {
    pollfd fds[2] = {};
    fds[0].fd = mosquitto_socket(mosq);
    fds[0].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0));
    fds[1].fd = wake.fd();
    fds[1].events = POLLIN;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (wake.fd() < 0) wait = std::min(wait, kWaitWithoutPipe);
    const int n = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (n < 0) return errno == EINTR ? 0 : errno;
    const auto now = Clock::now();
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) clock.last_in = now;
    if (n > 0 && (fds[0].revents & POLLOUT) != 0) clock.last_out = now;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) wake.drain();
    return 0;
}

// Connects and keeps the connection until it fails, is asked to stop, or is
// asked to finish and either nothing waits for the broker any more or the
// deadline came; the failure's text, or none when it ended so.
std::optional<std::string> run_connection(struct mosquitto* mosq, Link& link, Attempt& attempt) {
    const std::string host(unicode::trim(link.server.host));
    const std::chrono::seconds keep_alive = link.timings.keep_alive;
    errno = 0;
    int rc = mosquitto_connect(mosq, host.c_str(), link.server.port, static_cast<int>(keep_alive.count()));
    int saved_errno = errno;
    KeepAliveClock clock{Clock::now(), Clock::now()};
    while (rc == MOSQ_ERR_SUCCESS) {
        if (link.stopping()) return std::nullopt;
        if (attempt.acknowledged) {
            bool published = false;
            if (!attempt.resent) {
                attempt.resent = true;
                published = resend_unacknowledged(mosq, link, attempt.connection);
            }
            if (send_queued(mosq, link, attempt.connection) || published) clock.last_out = Clock::now();
        }
        const Clock::time_point due = clock.due(keep_alive);
        Clock::time_point wake_at = due;
        if (const auto finish = link.finishing()) {
            if (!link.outstanding() || Clock::now() >= *finish) return std::nullopt;
            wake_at = std::min(due, *finish);
        }
        if (const int failed = wait_for_work(mosq, *link.wake, wake_at, clock); failed != 0) {
            // Waiting again at once would spin: the attempt ends, the pause follows.
            rc = MOSQ_ERR_ERRNO;
            saved_errno = failed;
            break;
        }
        const bool at_due = Clock::now() >= due;
        errno = 0;
        rc = mosquitto_loop(mosq, 0, 1);  // reads, writes, keeps alive
        saved_errno = errno;
        // At the due time the library pinged the broker or gave up.
        if (at_due) clock = KeepAliveClock{Clock::now(), Clock::now()};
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
    mosquitto_publish_callback_set(mosq, on_publish);
    mosquitto_log_callback_set(mosq, on_log);
    return true;
}

// One attempt on a client of its own: set up, connect and run until the
// connection fails or ends on request. libmosquitto 2.0 refuses to connect
// a client a second time once it set up TLS from the system's store, and a
// fresh client also sees trust that changed meanwhile. The failure's text,
// or none when it ended on request.
std::optional<std::string> run_attempt(Link& link) {
    if (link.timings.before_attempt) link.timings.before_attempt();
    // From here on no earlier connection keeps or sends for this broker.
    const auto connection = link.begin_connection();
    if (!connection) return std::nullopt;
    Attempt attempt;
    attempt.link = &link;
    attempt.connection = *connection;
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
// again, until asked to stop, or to finish (then no attempt follows a
// failure). What the broker has not acknowledged by a stop is given up,
// with a line, unless a successor took it over.
void mqtt_event_loop(std::shared_ptr<Link> link) {
    set_current_thread_name("vestrel-mqtt");
    lib_init();
    do {
        auto failure = run_attempt(*link);
        if (!failure) break;
        link->set_status(live::mqtt_status::Failed{std::move(*failure)});
    } while (link->pause());
    if (link->gives_up()) link->give_up();
    link->mark_ended();
    link.reset();
    thread_ended();
}

}  // namespace

// ---------------------------------------------------------------- connection

namespace {

std::shared_ptr<Link> make_link(const config::MqttServer& server, const MqttTimings& timings, MqttSay say,
                                std::shared_ptr<MqttUnacknowledged> kept) {
    auto link = std::make_shared<Link>();
    link->server = server;
    link->timings = timings;
    link->say = std::move(say);
    link->kept = std::move(kept);
    return link;
}

}  // namespace

MqttConnection::MqttConnection(const config::MqttServer& server, const MqttTimings& timings, MqttSay say)
    : link_(make_link(server, timings, std::move(say),
                      std::make_shared<MqttUnacknowledged>(timings.unacknowledged_limit))) {
    start();
}

MqttConnection::MqttConnection(const config::MqttServer& server, const MqttTimings& timings, MqttSay say,
                               MqttConnection predecessor)
    : link_(make_link(server, timings, std::move(say), predecessor.link_->kept)) {
    predecessor.link_->bequeath();
    predecessor.link_.reset();
    start();
}

void MqttConnection::start() {
    thread_started();
    Status started = start_detached_thread([link = link_]() mutable { mqtt_event_loop(std::move(link)); });
    if (!started) {
        link_->set_status(live::mqtt_status::Failed{fmt::format("{:#}", started.error())});
        link_->mark_ended();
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

void MqttConnection::finish_by(std::chrono::steady_clock::time_point deadline) { link_->finish(deadline); }

void MqttConnection::await_end(std::chrono::steady_clock::time_point deadline) const {
    // A thread held up elsewhere (a connect that hangs) is not waited for
    // when nothing waits for the broker.
    if (link_->outstanding()) link_->await_end(deadline);
}

void MqttConnection::give_up_kept() { link_->give_up(); }

// ---------------------------------------------------------------- map

std::string mqtt_client_id(std::string_view server_name) {
    return fmt::format("vestrel-{}-{}", static_cast<long>(::getpid()), server_name);
}

namespace {

// The same broker: the host the client connects to (trimmed), the port and
// TLS (a plain and a TLS listener are different brokers).
bool same_broker(const config::MqttServer& a, const config::MqttServer& b) {
    return unicode::trim(a.host) == unicode::trim(b.host) && a.port == b.port && a.tls == b.tls;
}

// The connections of a map, ordered by name.
std::vector<MqttConnection*> by_name(MqttConnections& connections) {
    std::vector<std::pair<const std::string*, MqttConnection*>> named;
    for (auto& [name, connection] : connections) named.emplace_back(&name, &connection);
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<MqttConnection*> out;
    for (const auto& entry : named) out.push_back(entry.second);
    return out;
}

}  // namespace

void sync_mqtt_servers(MqttConnections& connections, const std::vector<config::MqttServer>& servers,
                       const MqttTimings& timings, const MqttSay& say) {
    // The connections whose settings changed or whose server went, by name.
    std::map<std::string, MqttConnection> leaving;
    for (auto it = connections.begin(); it != connections.end();) {
        if (std::find(servers.begin(), servers.end(), it->second.server()) != servers.end()) {
            ++it;
            continue;
        }
        leaving.emplace(it->first, std::move(it->second));
        it = connections.erase(it);
    }
    for (const config::MqttServer& server : servers) {
        if (connections.contains(server.name)) continue;
        if (unicode::trim(server.host).empty()) continue;
        auto from = leaving.find(server.name);
        if (from == leaving.end() || !same_broker(from->second.server(), server)) {
            from = std::find_if(leaving.begin(), leaving.end(),
                                [&](const auto& entry) { return same_broker(entry.second.server(), server); });
        }
        if (from == leaving.end()) {
            connections.emplace(server.name, MqttConnection(server, timings, say));
            continue;
        }
        MqttConnection predecessor = std::move(from->second);
        leaving.erase(from);
        connections.emplace(server.name, MqttConnection(server, timings, say, std::move(predecessor)));
    }
    // The rest go here, each giving up what it kept.
}

std::chrono::steady_clock::time_point finish_mqtt_connections(MqttConnections& connections,
                                                              std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (auto& [name, connection] : connections) connection.finish_by(deadline);
    return deadline;
}

void await_mqtt_connections(MqttConnections& connections, std::chrono::steady_clock::time_point deadline) {
    const std::vector<MqttConnection*> ordered = by_name(connections);
    for (const MqttConnection* connection : ordered) connection->await_end(deadline);
    for (MqttConnection* connection : ordered) connection->give_up_kept();
    connections.clear();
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
        // Nothing could end the wait for the connection.
        report(engine::JobResult{"Fehler", fmt::format("MQTT {}: Laufzeitumgebung ist beendet", job.server), false});
        return;
    }
    using Verdict = MqttRequestQueue::Verdict;
    auto outcome = [server = job.server, topic = job.topic, payload = job.payload,
                    report = std::move(report)](Verdict verdict, std::string_view reason) {
        switch (verdict) {
            case Verdict::Sent:
                return report(engine::JobResult{"Gesendet", fmt::format("MQTT {}: {} ← {}", server, topic, payload),
                                                true});
            case Verdict::Refused:
                return report(engine::JobResult{"Fehler", fmt::format("MQTT {}: {}", server, reason), false});
            case Verdict::TimedOut:
                return report(
                    engine::JobResult{"Timeout", fmt::format("MQTT {}: Senden hat zu lange gedauert", server), false});
            case Verdict::Closed:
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
