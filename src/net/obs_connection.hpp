// The connection to OBS Studio's WebSocket server (protocol version 5): the
// client that the live hub owns (ObsClient), the mirror of OBS's state that
// keys show (ObsState behind its own mutex), the request queue of `obs`
// actions, and the task that keeps the connection, authenticates, subscribes
// to events and keeps the mirror current, reconnecting 5 s after every end.
//
// End texts of a connection (the status becomes Failed with one of them):
// "keine Antwort" (opening took too long), "OBS läuft nicht oder der
// WebSocket-Server ist aus" (refused, unreachable), "Anmeldung abgelehnt –
// stimmt das Passwort?" (any end before OBS sent Identified), "Verbindung
// geschlossen" (stream ended), "OBS hat die Verbindung beendet" (close
// frame), "beendet" (the client dropped its queue), or the WebSocket
// client's own error text.
//
// OBS's names (scenes, inputs) are kept without control characters and cut
// to unicode::kOutsideNameChars; GetInputMute still asks for an input by the
// name OBS gave. A refusal's comment is cut to kOutsideMessageChars.
//
// Locks: the ObsState mutex is taken only to copy or replace values, never
// across input or output or a notifier call; where the live state is needed
// too, the live state is locked first.
#pragma once

#include "config/records.hpp"
#include "net/ws_session.hpp"
#include "net/ws_task.hpp"
#include "vocab/live_state.hpp"
#include "vocab/service_types.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

inline constexpr uint16_t kObsDefaultPort = 4455;
inline constexpr uint32_t kObsRpcVersion = 1;
// Event groups General (1), Scenes (4), Inputs (8) and Outputs (64).
inline constexpr uint32_t kObsEventSubscriptions = 77;

struct ObsTimings {
    std::chrono::milliseconds open_timeout{5000};  // connection and handshake
    std::chrono::milliseconds retry_pause{5000};   // after every end
};

// One request of an `obs` action: OBS's request type, its data (an object,
// empty when there is none) and the one-shot answer.
struct ObsRequest {
    std::string request_type;
    nlohmann::json request_data = nlohmann::json::object();
    ReplySender reply;
};

// The ObsState and its mutex, shared by the client and its connection task.
struct SharedObsState {
    std::mutex mutex;
    live::ObsState state;
};

// Locks the shared OBS state; every reader and writer goes through it.
inline std::unique_lock<std::mutex> obs_state_lock(SharedObsState& shared) {
    return std::unique_lock<std::mutex>(shared.mutex);
}

// The OBS connection's owner, held by the live hub.
struct ObsClient {
    std::string address;   // as configured, compared untrimmed
    std::string password;  // as configured
    std::shared_ptr<SharedObsState> state = std::make_shared<SharedObsState>();
    TaskHandle task;                // the connection task, while one runs
    Sender<ObsRequest> requests;    // its request queue; empty while no task runs
    ObsTimings timings;
};

// A client with nothing set up: status Off, no task, no queue.
ObsClient obs_client_new();

// Brings the client in line with the `obs` section: unchanged settings
// (with a task running, or with a blank address) change nothing; otherwise
// the old task is aborted, the queue dropped, the state reset to Off, and a
// new task started on the runtime when the address is not blank.
void obs_configure(ObsClient& client, const config::Obs& section, live::Notifier notifier,
                   boost::asio::io_context& io);

// The connection task: connects, runs one connection, records its end as
// Failed, answers queued requests "nicht verbunden", pauses, and again. The
// first attempt shows as Connecting; a retry leaves the failure before it on
// show until it ends. The notifier is called only when the state changed.
TaskHandle obs_connection_loop(boost::asio::io_context& io, std::string address, std::string password,
                               std::shared_ptr<SharedObsState> state, live::Notifier notifier,
                               Receiver<ObsRequest> requests, ObsTimings timings = {});

// The WebSocket address: the trimmed address without one leading "ws://",
// port 4455 added when it has no ":".
std::string obs_url(std::string_view address);

// Base64(SHA-256(Base64(SHA-256(password + salt)) + challenge)); the
// password is used as given.
std::string obs_auth_string(std::string_view password, std::string_view salt,
                            std::string_view challenge);

// The scene names of a GetSceneList answer, from the last element to the
// first; the input names of a GetInputList answer, in order. Elements that
// are not objects or lack the name as a text are skipped.
std::vector<std::string> collect_obs_scene_names(const nlohmann::json& scenes);
std::vector<std::string> collect_obs_input_names(const nlohmann::json& inputs);

// The end text of one connection; `identified` tells whether OBS had sent
// Identified.
std::string obs_end_text(const WsEnd& end, bool identified);

}  // namespace vestrel::net
