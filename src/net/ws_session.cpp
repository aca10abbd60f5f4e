// The only translation unit of the program that includes Beast: it costs much
// compiler time and memory, so every WebSocket detail stays here.
#include "net/ws_session.hpp"

#include "net/ws_transport.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <deque>

namespace vestrel::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = detail::Strand;
using detail::Transport;
using Clock = std::chrono::steady_clock;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr size_t kWriteBufferBytes = 128 * 1024;
// The closing handshake after a close frame may take this long.
constexpr std::chrono::seconds kCloseHandshakeTimeout{5};

// Refused, unreachable, reset, ended early, name not found: the network
// itself failed, not the protocol spoken over it.
bool is_io_error(const error_code& ec) {
    // Resolver failures sit in the netdb and addrinfo categories and end of file in misc. A
    // rejected certificate carries an SSL category and a declined upgrade a WebSocket one, so both
    // yield false and become OpenOther.
    const auto& cat = ec.category();
    return cat == boost::system::system_category() || cat == asio::error::get_misc_category() ||
           cat == asio::error::get_netdb_category() || cat == asio::error::get_addrinfo_category() ||
           ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

bool is_stream_end(const error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == ssl::error::stream_truncated;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The trust store: the system's and OpenSSL's default paths; verification is
// always on.
std::unique_ptr<ssl::context> make_tls_context() {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    error_code ignored;
    ctx->set_default_verify_paths(ignored);
#ifdef __APPLE__
    ctx->load_verify_file("/etc/ssl/cert.pem", ignored);
#endif
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

// One connection, from opening to its end. Owned by its coroutines; ends
// exactly once, reporting through on_end unless aborted.
class Session : public WsLink, public std::enable_shared_from_this<Session> {
public:
    Session(Strand strand, WsAttempt attempt, std::function<void(WsEnd)> on_end)
        : strand_(strand),
          options_(std::move(attempt.options)),
          handler_(std::move(attempt.handler)),
          on_end_(std::move(on_end)),
          open_timer_(strand),
          tick_timer_(strand) {}

    virtual void start() = 0;

    // Ends without reporting; on the strand.
    void abort() {
        // With on_end_ gone, finish posts no report. If finish has already run and its report is
        // still queued, that report finds on_end_ empty and calls nothing.
        on_end_ = nullptr;
        finish(WsEnd{});
        handler_.reset();
    }

    void send(std::string text) override {
        if (done_) return;
        outbox_.push_back(std::move(text));
        // Beast allows one write at a time, so a single write_loop runs and later messages only
        // join the queue. Messages sent after the end are dropped.
        if (writing_) return;
        writing_ = true;
        spawn(write_loop());
    }

    void end(std::string reason) override { finish({WsEndKind::ByHandler, std::move(reason)}); }

    std::function<void()> waker() override {
        // Each call posts one on_wake. The session is held weakly, so a waker kept by another
        // thread does not prolong the connection; the strand is copied because the post needs it
        // even when the session is gone.
        return [weak = weak_from_this(), strand = strand_] {
            asio::post(strand, [weak] {
                if (auto self = weak.lock(); self && !self->done_ && self->handler_)
                    self->handler_->on_wake(*self);
            });
        };
    }

protected:
    virtual asio::awaitable<void> write_loop() = 0;
    virtual void close_transport() = 0;

    void spawn(asio::awaitable<void> work) {
        // The completion handler owns the session while the coroutine runs; Loop keeps only a weak
        // pointer. An exception, for example from on_text, ends the connection as ReadError.
        asio::co_spawn(strand_, std::move(work),
                       asio::bind_executor(strand_, [self = shared_from_this()](std::exception_ptr e) {
                           if (e) self->finish({WsEndKind::ReadError, "interner Fehler"});
                       }));
    }

    // The opening timed out: end here; the step under way fails and finds
    // the session done.
    void open_timed_out() {
        if (!opened_) finish({WsEndKind::OpenTimeout, ""});
    }

    void fail_open(const error_code& ec, std::string text) {
        finish({is_io_error(ec) ? WsEndKind::OpenIo : WsEndKind::OpenOther, std::move(text)});
    }

    void finish(WsEnd end) {
        // The first cause wins. done_ is set before anything is cancelled, because the cancelled
        // timers and the closed socket make the suspended coroutines resume with errors; they test
        // done_ first and leave without reporting those as a second cause.
        if (done_) return;
        done_ = true;
        open_timer_.cancel();
        tick_timer_.cancel();
        if (resolver_) resolver_->cancel();
        outbox_.clear();
        close_transport();
        if (!on_end_) return;
        // Reported after the current handler call has returned.
        asio::post(strand_, [self = shared_from_this(), end = std::move(end)]() mutable {
            // The handler is released before the report reaches the loop and its end hook. Moving
            // on_end_ out also drops its hold on the Loop once the report is done.
            self->handler_.reset();
            auto report = std::move(self->on_end_);
            if (report) report(std::move(end));
        });
    }

    void opened() {
        // Set before the cancel: a timer that has already expired can have its handler queued,
        // which cancel no longer stops, and open_timed_out then relies on this flag.
        opened_ = true;
        open_timer_.cancel();
        if (handler_) handler_->on_open(*this);
        if (options_.tick_period && !done_) spawn(tick_loop(*options_.tick_period));
    }

    asio::awaitable<void> tick_loop(std::chrono::milliseconds period) {
        auto self = shared_from_this();
        auto next = Clock::now() + period;
        for (;;) {
            tick_timer_.expires_at(next);
            auto [ec] = co_await tick_timer_.async_wait(kAwait);
            if (done_ || ec) co_return;
            if (handler_) handler_->on_tick(*this);
            // Counted from the planned time, not from now, so ticks do not drift. With a period of
            // 1000 ms and a first tick that runs until 3500 ms, the ticks due at 2000 and 3000
            // follow at once and the next waits for 4000.
            next += period;
        }
    }

    void deliver(std::string text) {
        if (!done_ && handler_) handler_->on_text(*this, std::move(text));
    }

    Strand strand_;
    WsOptions options_;
    std::shared_ptr<WsHandler> handler_;
    std::function<void(WsEnd)> on_end_;
    asio::steady_timer open_timer_;
    asio::steady_timer tick_timer_;
    std::optional<tcp::resolver> resolver_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool opened_ = false;
    bool done_ = false;
};

class WsSession final : public Session {
public:
    WsSession(Strand strand, WsAttempt attempt, std::function<void(WsEnd)> on_end, WsUrl url)
        : Session(strand, std::move(attempt), std::move(on_end)),
          url_(std::move(url)),
          tls_context_(url_.tls ? make_tls_context() : nullptr),
          ws_(strand, tls_context_.get()) {}

    void start() override { spawn(run()); }

private:
    void close_transport() override { ws_.next_layer().close(); }

    asio::awaitable<void> run() {
        auto self = shared_from_this();
        if (done_) co_return;
        // One deadline covers name resolution, connect, TLS and upgrade: with a limit of 10 s, 7 s
        // spent resolving leave 3 s for the rest.
        open_timer_.expires_after(options_.open_timeout);
        open_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
            if (auto s = weak.lock(); s && !ec) static_cast<WsSession*>(s.get())->open_timed_out();
        });
        if (!co_await open()) co_return;
        opened();
        co_await read_loop();
    }

    asio::awaitable<bool> open() {
        resolver_.emplace(strand_);
        auto [rec, endpoints] = co_await resolver_->async_resolve(url_.host, std::to_string(url_.port), kAwait);
        // The result can already be queued when finish runs, so cancelling the resolver is not
        // enough: going on would let async_connect open the closed socket again.
        if (done_) co_return false;
        if (rec) {
            fail_open(rec, rec.message());
            co_return false;
        }
        auto [cec, endpoint] = co_await asio::async_connect(ws_.next_layer().next_layer(), endpoints, kAwait);
        if (done_) co_return false;
        if (cec) {
            fail_open(cec, cec.message());
            co_return false;
        }
        if (url_.tls && !co_await tls_handshake()) co_return false;
        co_return co_await ws_handshake();
    }

    asio::awaitable<bool> tls_handshake() {
        auto& stream = *ws_.next_layer().tls();
        // SNI carries DNS names only, so an address literal is left out; the certificate check
        // below still runs against it.
        if (!is_ip_literal(url_.host)) SSL_set_tlsext_host_name(stream.native_handle(), url_.host.c_str());
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(url_.host));
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
        if (done_) co_return false;
        if (ec) {
            fail_open(ec, ec.message());
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<bool> ws_handshake() {
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
        // The host is stored without brackets, but the Host header needs them around IPv6: ::1
        // with an explicit port 8123 gives [::1]:8123, and without a port in the address just
        // [::1].
        std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
        if (url_.explicit_port) host += ":" + std::to_string(url_.port);
        websocket::response_type response;
        auto [ec] = co_await ws_.async_handshake(response, host, url_.target, kAwait);
        if (done_) co_return false;
        if (ec) {
            fail_open(ec, ec == websocket::error::upgrade_declined
                              ? fmt::format("der Server hat die WebSocket-Verbindung abgelehnt (HTTP {})",
                                            response.result_int())
                              : ec.message());
            co_return false;
        }
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kCloseHandshakeTimeout;
        // The server may stay silent for any length of time: no idle limit applies and no pings
        // are sent, so a vanished peer shows only when a read or write fails.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(options_.max_message_bytes);
        ws_.write_buffer_bytes(kWriteBufferBytes);
        // Each message leaves as one frame. A client must mask its payload, which Beast does in
        // the write buffer, so a message above 128 KiB goes out in several writes of that one
        // frame.
        ws_.auto_fragment(false);
        co_return true;
    }

    asio::awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        while (!done_) {
            auto [ec, bytes] = co_await ws_.async_read(buffer, kAwait);
            if (done_) co_return;
            if (ec) {
                finish(read_end(ec));
                co_return;
            }
            // async_read appends to the buffer, so the text is copied out and the buffer emptied,
            // after a binary message too, before the next read.
            std::string text = ws_.got_text() ? beast::buffers_to_string(buffer.data()) : std::string();
            // The buffer grows to the largest message read; it is not kept
            // beside the text while the handler reads it.
            buffer.clear();
            buffer.shrink_to_fit();
            if (ws_.got_text()) deliver(std::move(text));
        }
    }

    WsEnd read_end(const error_code& ec) {
        if (ec == websocket::error::closed) return {WsEndKind::CloseFrame, std::to_string(ws_.reason().code)};
        if (ec == websocket::error::message_too_big) {
            // With the default maximum of 16777216 bytes the text names 16384 kB.
            return {WsEndKind::ReadError,
                    fmt::format("eine Antwort (über {} kB) war nicht lesbar", options_.max_message_bytes / 1024)};
        }
        if (is_stream_end(ec)) return {WsEndKind::StreamEnded, ""};
        return {WsEndKind::ReadError, ec.message()};
    }

    asio::awaitable<void> write_loop() override {
        auto self = shared_from_this();
        while (!done_ && !outbox_.empty()) {
            // The message must outlive the write. Held in the coroutine, it also survives finish
            // clearing outbox_ in the meantime.
            std::string message = std::move(outbox_.front());
            outbox_.pop_front();
            ws_.text(true);
            auto [ec, bytes] = co_await ws_.async_write(asio::buffer(message), kAwait);
            if (done_) break;
            if (ec) {
                finish({WsEndKind::SendError, ec.message()});
                break;
            }
        }
        // No suspension lies between finding the queue empty and this line, so a send on the
        // strand either is seen by the loop or starts a new one.
        writing_ = false;
    }

    WsUrl url_;
    std::unique_ptr<ssl::context> tls_context_;
    websocket::stream<Transport> ws_;
};

// A session that cannot even start: its address is wrong.
class FailedSession final : public Session {
public:
    FailedSession(Strand strand, WsAttempt attempt, std::function<void(WsEnd)> on_end, std::string error)
        : Session(strand, std::move(attempt), std::move(on_end)), error_(std::move(error)) {}
    void start() override {
        // Takes the same finish path as a real connection, so the loop hears of a bad address
        // through its end hook and may try again after a pause.
        asio::post(strand_, [self = shared_from_this(), this] { finish({WsEndKind::OpenOther, error_}); });
    }

private:
    asio::awaitable<void> write_loop() override { co_return; }
    void close_transport() override {}
    std::string error_;
};

std::shared_ptr<Session> make_session(Strand strand, WsAttempt attempt, std::function<void(WsEnd)> on_end) {
    auto url = parse_ws_url(attempt.options.url);
    if (!url) return std::make_shared<FailedSession>(strand, std::move(attempt), std::move(on_end), url.error().outer());
    return std::make_shared<WsSession>(strand, std::move(attempt), std::move(on_end), std::move(*url));
}

// The loop of one task: attempts, pauses, and its abort.
class Loop : public std::enable_shared_from_this<Loop> {
public:
    Loop(asio::io_context& io, std::shared_ptr<TaskControl> control, ConnectionHooks hooks)
        : strand(asio::make_strand(io)), pause_(strand), control_(std::move(control)), hooks_(std::move(hooks)) {}

    void attempt() {
        // The aborted flag is set on the owner's thread at once, while the posted abort() that
        // sets stopped_ may still be waiting for the strand, so both are tested.
        if (stopped_ || control_->aborted()) return;
        WsAttempt next = hooks_.begin();
        // The callback keeps the Loop alive while the connection lasts. The reverse link,
        // current_, is weak, which avoids a cycle; after start() the session lives through its own
        // coroutines or posted work.
        auto session = make_session(strand, std::move(next), [self = shared_from_this()](WsEnd end) {
            self->ended(std::move(end));
        });
        current_ = session;
        session->start();
    }

    void abort() {
        // Stopping first means that a pause that has already expired, and so escapes the cancel,
        // finds stopped_ set when it calls attempt().
        stop();
        if (auto session = current_.lock()) session->abort();
        current_.reset();
        pause_.cancel();
    }

    Strand strand;

private:
    void ended(WsEnd end) {
        current_.reset();
        if (stopped_ || control_->aborted()) return;
        auto pause = hooks_.end(end);
        if (!pause) return stop();
        pause_.expires_after(*pause);
        pause_.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec) self->attempt();
        });
    }

    void stop() {
        stopped_ = true;
        // Frees whatever the hooks captured. ended() gets here only after the end hook has
        // returned, so no hook is destroyed while it runs.
        hooks_ = {};
    }

    asio::steady_timer pause_;
    std::shared_ptr<TaskControl> control_;
    ConnectionHooks hooks_;
    std::weak_ptr<Session> current_;
    bool stopped_ = false;
};

}  // namespace

TaskHandle start_connection_loop(asio::io_context& io, std::shared_ptr<TaskControl> control,
                                 ConnectionHooks hooks) {
    auto loop = std::make_shared<Loop>(io, control, std::move(hooks));
    // Held weakly because the Loop owns the control; a strong pointer would keep both alive for
    // good. abort() may come from any thread, so the work is posted to the strand.
    control->set_abort_action([weak = std::weak_ptr<Loop>(loop)] {
        if (auto l = weak.lock()) asio::post(l->strand, [l] { l->abort(); });
    });
    asio::post(loop->strand, [loop] { loop->attempt(); });
    return TaskHandle(std::move(control));
}

}  // namespace vestrel::net
