// `obs` actions and what keys and the window show of OBS: turning an action
// into a request on the OBS connection (refused at once unless OBS is
// connected), the task that waits for OBS's answer and reports it as one
// ActionResult, the status and snapshot copies for the window, and the face
// of a key whose `show` is "obs".
//
// Short texts of a result: "OK", "Fehler", "Kein OBS", "Offline", "Timeout".
#pragma once

#include "config/records.hpp"
#include "net/obs_connection.hpp"
#include "net/ws_task.hpp"
#include "vocab/engine_events.hpp"
#include "vocab/live_value.hpp"
#include "vocab/service_types.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

inline constexpr std::chrono::milliseconds kObsReplyTimeout{8000};

// A request ready for the connection's queue.
struct ObsJobRequest {
    std::string request_type;
    nlohmann::json request_data = nlohmann::json::object();
    Sender<ObsRequest> queue;
};

// What obs_action_request hands to obs_request_task.
using ObsActionJob = std::variant<ActionFailure, ObsJobRequest>;

// The request of an `obs` action, or why it cannot be sent: no scene or
// input chosen ("Fehler"), OBS not set up ("Kein OBS"), not connected
// ("Offline"). The name counts only when not blank; it is used trimmed.
ObsActionJob obs_action_request(const ObsClient& client, config::ObsCommand command,
                                const std::optional<std::string>& name);

// Queues the request and sends exactly one ActionResult with the engine's
// label, control and quiet flag: "OK" on success, "Fehler" with OBS's
// comment, "Timeout" when no answer came in time or the connection ended
// first, "Offline" when the queue is gone; a prepared failure as it is.
void obs_request_task(boost::asio::io_context& io, ObsActionJob job, engine::EventSender events,
                      std::string label, std::optional<config::ControlId> control, bool quiet_on_success,
                      std::chrono::milliseconds reply_timeout = kObsReplyTimeout);

// Copies of the connection's status and of its whole state.
live::ServiceStatus obs_status(const ObsClient& client);
live::ObsState obs_snapshot(const ObsClient& client);

// What a key with this `obs` action shows.
live::LiveValue obs_key_face(const ObsClient& client, config::ObsCommand command,
                             const std::optional<std::string>& name);

}  // namespace vestrel::net
