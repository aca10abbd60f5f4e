// A stand-in for OBS Studio's WebSocket server (protocol version 5) on
// loopback: Hello with or without an authentication challenge, Identify
// checked (a wrong or missing authentication string is closed with 4009),
// requests answered from a small scene, input and output model, requests of
// chosen types never answered, events on the test's command. Everything
// received is recorded.
#pragma once

#include "ws_peer.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vestrel::net::testing {

using Json = nlohmann::json;

// The challenge of OBS's published example and the answer for its password.
inline constexpr const char* kObsExamplePassword = "supersecretpassword";
inline constexpr const char* kObsExampleSalt = "PZVbYpvAnZut2SS6JNJytDm9";
inline constexpr const char* kObsExampleChallenge = "ztTBnnuqrqaKDzRM3xcVdbYm";
inline constexpr const char* kObsExampleAuth = "zZgWipvwSGrw748kHN4gNpBC1IaeiiWX3Hjkrm849Sc=";

struct ObsModel {
    bool ask_auth = false;               // Hello carries the example challenge
    std::vector<std::string> scenes;     // top to bottom, as OBS lists them
    std::string program_scene;
    std::vector<std::string> inputs;
    std::map<std::string, bool> muted;
    bool recording = false;
    bool streaming = false;
    bool virtual_cam = false;
    std::set<std::string> withheld;      // request types never answered
};

class ObsPeer {
public:
    explicit ObsPeer(ObsModel model, PeerOptions options = {});

    uint16_t port() const { return peer_.port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    WsPeer& ws() { return peer_; }

    // Every message received, in order, over all connections.
    std::vector<Json> received() const;
    // The `d` of every Request (op 6) received.
    std::vector<Json> requests() const;
    // The `d` of every Identify (op 1) received.
    std::vector<Json> identifies() const;

    // Sends an event to every identified client.
    void emit(const std::string& type, Json data);
    // Changes the model (from the test's thread).
    template <class Change>
    void change(Change&& f) {
        std::lock_guard lock(mutex_);
        f(model_);
    }

private:
    void on_text(PeerConnection& c, const std::string& text);
    void on_request(PeerConnection& c, const Json& d);
    Json answer(const std::string& type, const Json& data, PeerConnection& c, bool& ok, std::string& comment);
    void emit_locked(PeerConnection& c, const std::string& type, Json data);

    mutable std::mutex mutex_;
    ObsModel model_;
    std::vector<Json> received_;
    std::set<int> identified_;
    WsPeer peer_;  // last: its thread stops before the rest goes
};

}  // namespace vestrel::net::testing
