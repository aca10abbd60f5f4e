// The WebSocket client of the Home Assistant and OBS connections: a task that
// opens one connection at a time ("ws" or "wss"), hands every text message to
// a protocol handler, sends what the handler sends, and after each end asks
// its owner whether and when to connect again.
//
// Does: a time limit on the whole opening (connection, TLS, handshake); TLS
// with peer and host name verification against the system store and
// OpenSSL's default paths (so SSL_CERT_FILE works), SNI; text frames in
// order; a periodic tick; wake-ups from other threads; end causes told apart
// (stream ended, close frame, read error, send error).
// Does not: binary messages (read and ignored), subprotocols, extra headers,
// proxies, user names or passwords in the address.
//
// Everything of one task (hooks, handler, its wake-ups and ticks) runs on one
// strand of the runtime, one call at a time.
#pragma once

#include "core/error.hpp"
#include "net/ws_task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

// A parsed "ws://" or "wss://" address.
struct WsUrl {
    bool tls = false;
    std::string host;    // without brackets for an IPv6 literal
    uint16_t port = 0;   // 80 or 443 unless given
    std::string target;  // path and query, "/" when empty; no fragment
    bool explicit_port = false;
    bool operator==(const WsUrl&) const = default;
};

// Parses a WebSocket address; the error names what is wrong without
// repeating the address.
Result<WsUrl> parse_ws_url(std::string_view url);

inline constexpr uint64_t kWsDefaultMessageMax = 16ull << 20;  // bytes

struct WsOptions {
    std::string url;
    std::chrono::milliseconds open_timeout{10000};
    // When set, on_tick runs every period, the first time one period after
    // the connection opened; ticks that are late run at once, one after the
    // other.
    std::optional<std::chrono::milliseconds> tick_period;
    // Also the largest frame. A larger message ends the connection with
    // ReadError "eine Antwort (über {} kB) war nicht lesbar".
    uint64_t max_message_bytes = kWsDefaultMessageMax;
};

// How one connection ended.
enum class WsEndKind : uint8_t {
    OpenTimeout,  // the opening took longer than the time limit
    OpenIo,       // the opening failed with an input/output error (refused, unreachable, reset)
    OpenOther,    // the opening failed otherwise (address, TLS, refused upgrade)
    StreamEnded,  // the server ended the stream without a close frame
    CloseFrame,   // the server sent a close frame
    ReadError,    // reading failed
    SendError,    // sending failed
    ByHandler,    // the handler ended it (WsLink::end)
};

struct WsEnd {
    WsEndKind kind = WsEndKind::ByHandler;
    // The client's error text (Open*, ReadError, SendError), the handler's
    // reason (ByHandler), the close code (CloseFrame), empty otherwise.
    std::string text;
    bool operator==(const WsEnd&) const = default;
};

// What a handler may do with its connection; valid only during a call.
class WsLink {
public:
    virtual ~WsLink() = default;
    // Queues a text message; messages go out in order. A failure ends the
    // connection with SendError.
    virtual void send(std::string text) = 0;
    // Ends the connection with ByHandler and the reason; no handler call
    // follows.
    virtual void end(std::string reason) = 0;
    // A callable for any thread: each call makes on_wake run soon (on the
    // task's strand) while this connection lasts; afterwards it does nothing.
    virtual std::function<void()> waker() = 0;
};

// The protocol of one connection. Calls come one at a time on the task's
// strand, from on_open until the connection ends.
class WsHandler {
public:
    virtual ~WsHandler() = default;
    virtual void on_open(WsLink&) {}
    virtual void on_text(WsLink& link, std::string text) = 0;
    virtual void on_wake(WsLink&) {}
    virtual void on_tick(WsLink&) {}
};

struct WsAttempt {
    WsOptions options;
    std::shared_ptr<WsHandler> handler;
};

// The owner's side of a connection loop.
struct ConnectionHooks {
    // Before each attempt: the connection to open and its handler.
    std::function<WsAttempt()> begin;
    // After each end: the pause before the next attempt, or none to stop for
    // good.
    std::function<std::optional<std::chrono::milliseconds>(const WsEnd&)> end;
};

// Starts the loop on the runtime: begin, connect, run, end, pause, again.
// Aborting the control stops it at once (the hooks and the handler are not
// called again and are released on the runtime).
TaskHandle start_connection_loop(boost::asio::io_context& io,
                                 std::shared_ptr<TaskControl> control, ConnectionHooks hooks);

}  // namespace vestrel::net
