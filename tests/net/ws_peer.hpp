// A WebSocket server on loopback for the tests: listens on a free port of
// 127.0.0.1, plain or with TLS, runs on a thread of its own and hands every
// text message to the test's handlers. It can also accept TCP and never
// answer (for opening time limits).
//
// Handlers and PeerConnection calls run on the peer's thread; each() and
// the counters may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vestrel::net::testing {

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual int id() const = 0;
    virtual void send(std::string text) = 0;
    virtual void send_binary(std::string bytes) = 0;
    // Sends a close frame with the code and waits for the client's.
    virtual void close(uint16_t code) = 0;
    // Drops the TCP connection without a close frame.
    virtual void drop() = 0;
};

struct PeerOptions {
    bool upgrade = true;  // false: accept TCP and never answer
    bool tls = false;
    std::filesystem::path cert_file{};  // PEM chain, with tls
    std::filesystem::path key_file{};   // PEM key, with tls
    std::string path = "/";           // the only request target accepted
};

struct PeerHandlers {
    std::function<void(PeerConnection&)> on_open;
    std::function<void(PeerConnection&, std::string)> on_text;
};

class WsPeer {
public:
    WsPeer(PeerOptions options, PeerHandlers handlers);
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    uint16_t port() const;
    // Runs fn on the peer's thread for every open connection.
    void each(std::function<void(PeerConnection&)> fn);
    // TCP connections accepted, WebSocket handshakes completed.
    int accepted() const;
    int opened() const;
    // The server name (SNI) of the last TLS handshake; empty without one.
    std::string server_name() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vestrel::net::testing
