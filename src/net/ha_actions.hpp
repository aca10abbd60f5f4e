// `ha` and `ha_adjust` actions: preparing a service call on the engine's
// task without waiting (checks of the service name, the data and the
// connection; a step turned into a concrete call from the entity's current
// state), and the task that hands the call to the connection, waits for
// Home Assistant's answer and reports one ActionResult.
//
// Short texts of a result: "OK", "Fehler", "Kein HA", "Offline", "Timeout".
#pragma once

#include "config/records.hpp"
#include "net/ha_connection.hpp"
#include "net/ws_task.hpp"
#include "vocab/engine_events.hpp"
#include "vocab/live_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

inline constexpr std::chrono::milliseconds kHaReplyTimeout{8000};

// A call ready for the connection: the HaCall's fields without its answer
// channel, and the call channel to send it on.
struct ReadyHaCall {
    std::string domain;
    std::string service;
    std::string entity;
    nlohmann::json data = nlohmann::json::object();
    Sender<HaCall> calls;
};

using PreparedHaCall = std::variant<ActionFailure, ReadyHaCall>;

// What ha_request_task gets: the description used in the log texts and the
// prepared call.
struct HaRequest {
    std::string description;
    PreparedHaCall call;
};

// Checks in this order: the service is "domain.service" (split at the first
// "." of the trimmed text), the data (when not blank) is a JSON object, and
// the connection is there (`calls` empty: not set up) and Connected per the
// live state's ha_status.
PreparedHaCall check_ha_service(live::SharedLiveState& state, const Sender<HaCall>& calls, std::string_view service,
                                std::string_view entity, const std::optional<std::string>& data);

// The call that moves the entity's value by `step`, by the entity's domain
// (light, fan, cover, climate, media_player, number, input_number), read from
// its state in the live state; the description is "{entity} {step:+}".
HaRequest ha_adjust_step(live::SharedLiveState& state, const Sender<HaCall>& calls, std::string_view entity,
                         int32_t step);

// The service and data of one step from the entity's current state, or the
// failure text; no connection is consulted.
struct HaStepCall {
    std::string service;  // "domain.service"
    nlohmann::json data;
};
std::variant<std::string, HaStepCall> ha_step_call(std::string_view entity_id, const live::HaState& state,
                                                   int32_t step);

// Sends the call and reports exactly one ActionResult with the engine's label,
// control and quiet flag: "OK", "Fehler" with the answer's error text,
// "Timeout" without an answer in time, "Offline" when the connection task is
// gone; a prepared failure as it is.
void ha_request_task(boost::asio::io_context& io, HaRequest request, engine::EventSender events, std::string label,
                     std::optional<config::ControlId> control, bool quiet_on_success,
                     std::chrono::milliseconds reply_timeout = kHaReplyTimeout);

}  // namespace vestrel::net
