// Peers for the network tests, all on loopback: a temporary folder, test
// certificates made with the openssl program at test time, a scripted
// HTTP(S) server that records what it receives, a mosquitto broker started
// with its own configuration, and an MQTT subscriber.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vestrel::test {

using namespace std::chrono_literals;

// A folder that is removed with everything in it; readable by everyone (the
// broker may drop to its own user).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// A free TCP port on 127.0.0.1.
uint16_t free_port();
// n different loopback ports that were free a moment ago.
std::vector<uint16_t> free_ports(size_t n);

// How often the needle occurs in the text, overlapping occurrences too.
size_t occurrences(const std::string& text, const std::string& needle);

// A wait's limit where nothing but a failure stops the awaited event: far
// above what a loaded machine under the sanitizers needs.
inline constexpr std::chrono::milliseconds kWaitLimit = 30s;

// Waits until the condition holds or the limit has passed; its last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

// A test CA and server certificates it signed, in a folder.
struct TestCerts {
    std::string ca;            // the trusted CA's certificate
    std::string server_cert;   // for 127.0.0.1 and localhost
    std::string server_key;
    std::string wrong_name_cert;  // signed by the CA, for another host name only
    std::string wrong_name_key;
    std::string rogue_cert;    // for 127.0.0.1, signed by a CA nobody trusts
    std::string rogue_key;
};
TestCerts make_test_certs(const TempDir& dir);

// Points OpenSSL's default trust file at a CA for the lifetime of the object.
class TrustCa {
public:
    explicit TrustCa(const std::string& ca_file);
    ~TrustCa();

private:
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------- HTTP peer

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, percent-encodings kept
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> header_names() const;
};

struct ScriptedReply {
    ScriptedReply(int status = 200, std::string body = {},
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::chrono::milliseconds stall = std::chrono::milliseconds(0))
        : status(status), body(std::move(body)), headers(std::move(headers)), stall(stall) {}
    // Bytes sent as they are instead of an HTTP answer (a server that speaks
    // something else).
    static ScriptedReply raw(std::string bytes) {
        ScriptedReply r;
        r.raw_bytes = std::move(bytes);
        return r;
    }
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds stall;  // wait before answering
    std::optional<std::string> raw_bytes;
};

class HttpPeer {
public:
    struct Tls {
        std::string cert;
        std::string key;
    };
    explicit HttpPeer(std::optional<Tls> tls = std::nullopt);
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://…".
    std::string base() const;
    // The answer to each request; 200 with an empty body until set.
    void answer(std::function<ScriptedReply(const RecordedRequest&)> script);
    std::vector<RecordedRequest> requests() const;
    // Waits for the n-th request (counting from 1).
    bool wait_for_requests(size_t n, std::chrono::milliseconds limit = kWaitLimit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

// ---------------------------------------------------------------- MQTT

// mosquitto on four listeners: anonymous, user "alice" with password
// "geheim-42", TLS with the test certificates and TLS with a certificate for
// another host name (both anonymous).
class MosquittoBroker {
public:
    MosquittoBroker(const TempDir& dir, const TestCerts& certs);
    ~MosquittoBroker();
    void start();
    void stop();
    // Stops the broker where it stands (SIGSTOP): connections stay open, and
    // nothing is read or answered.
    void stall();
    // Lets a stalled broker go on (SIGCONT): it reads what waited for it.
    void resume();
    // Ends the broker at once (SIGKILL), stalled or not: what it had not
    // read is lost.
    void kill();

    uint16_t anonymous_port() const { return anonymous_; }
    uint16_t password_port() const { return password_; }
    uint16_t tls_port() const { return tls_; }
    // TLS with a certificate of the test CA for another host name.
    uint16_t misnamed_tls_port() const { return misnamed_; }
    std::string log() const;
    bool wait_for_log(const std::string& needle, std::chrono::milliseconds limit = kWaitLimit) const;
    // How often the text occurs in the log.
    size_t count_in_log(const std::string& needle) const;

private:
    const TempDir& dir_;
    uint16_t anonymous_ = 0;
    uint16_t password_ = 0;
    uint16_t tls_ = 0;
    uint16_t misnamed_ = 0;
    int pid_ = -1;
};

// A configuration of the program (TOML) whose key 1 publishes "an" to
// "vestrel/licht" at least once through the server "Haus" on 127.0.0.1 at
// this port; `server_lines` adds settings of that server (credentials). The
// display saver stays off.
std::string mqtt_key_config(uint16_t port, const std::string& server_lines = "");

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

// A plain MQTT client that subscribes to everything on the anonymous
// listener and records what arrives.
class MqttSubscriber {
public:
    MqttSubscriber(uint16_t port, const std::string& topic);
    ~MqttSubscriber();
    std::vector<ReceivedMessage> messages() const;
    bool wait_for_messages(size_t n, std::chrono::milliseconds limit = kWaitLimit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vestrel::test
