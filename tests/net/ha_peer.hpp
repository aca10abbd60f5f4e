// A stand-in for Home Assistant's WebSocket API on loopback (path
// /api/websocket, plain or TLS): auth_required, auth_ok or auth_invalid by
// the token, get_states from a list (or refused), subscribe_events,
// call_service answered with success, with an error or not at all, pings,
// and state_changed events and raw frames on the test's command. It checks
// that the ids of each connection rise and records every message.
#pragma once

#include "ws_peer.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vestrel::net::testing {

using Json = nlohmann::json;

// Succeed, refuse with a message, answer without a verdict, or stay silent.
enum class HaCallMode { Succeed, Refuse, NoVerdict, Silent };

struct HaModel {
    std::string token = "geheimes-token";
    std::string version = "2024.6.1";
    Json states = Json::array();
    bool refuse_states = false;  // get_states answered with success false
    HaCallMode calls = HaCallMode::Succeed;
    std::string refusal = "Service light.explode not found.";
};

class HaPeer {
public:
    explicit HaPeer(HaModel model, PeerOptions options = {});

    uint16_t port() const { return peer_.port(); }
    WsPeer& ws() { return peer_; }

    std::vector<Json> received() const;
    // The received messages of one type.
    std::vector<Json> of_type(const std::string& type) const;
    // Messages whose id did not rise on their connection.
    int id_faults() const;

    // Sends a state_changed event to every authenticated client; new_state
    // null removes the entity.
    void state_changed(const std::string& entity, Json new_state);
    // Sends a text frame as it is to every authenticated client.
    void send_raw(const std::string& text);
    template <class Change>
    void change(Change&& f) {
        std::lock_guard lock(mutex_);
        f(model_);
    }

private:
    void on_text(PeerConnection& c, const std::string& text);
    void on_command(PeerConnection& c, const Json& m);

    mutable std::mutex mutex_;
    HaModel model_;
    std::vector<Json> received_;
    std::map<int, uint64_t> last_id_;   // by connection
    std::map<int, uint64_t> subscription_;
    std::set<int> authenticated_;
    int id_faults_ = 0;
    WsPeer peer_;  // last: its thread stops before the rest goes
};

}  // namespace vestrel::net::testing
