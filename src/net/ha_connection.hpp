// The connection to Home Assistant's WebSocket API while Home Assistant is
// set up: authentication with the long-lived token, the states of all
// entities and their changes kept in the live state, the sorted entity list
// for the window, service calls of `ha` and `ha_adjust` actions with their
// answers, and a ping every 30 s. After an end it records the error,
// answers queued calls "nicht verbunden", waits 5 s and connects again; a
// token that Home Assistant refuses is not tried again (every try counts as
// a failed login there), so the status stays Failed("Token ungültig") until
// the url or token changes and the hub starts a new task.
//
// End texts (the status becomes Failed with one of them): "keine Antwort"
// (opening took more than 10 s), "Verbindung geschlossen", "Token
// ungültig", "beendet" (the hub dropped the call channel), or the WebSocket
// client's error text. The token never appears in a text or a log line.
//
// Home Assistant's texts (entity ids, states, names and units, error
// messages, the version) are taken in without control characters and cut to
// the bounds of unicode::outside_text; the JSON reader's message is cut too.
//
// Of each message only what the connection reads is built while it is read
// (the rest is checked as JSON and skipped): of a state its id, its state and
// the attributes in kHaKeptAttributes.
#pragma once

#include "net/ws_session.hpp"
#include "net/ws_task.hpp"
#include "vocab/live_state.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

// Messages and frames up to 32 MiB. The largest message is the answer to
// get_states: a large installation (20,000 entities at some 500 bytes each)
// sends about 10 MB. Read whole as JSON a message would cost up to some 30
// times its size (arrays or objects nested in attributes); only the parts the
// connection keeps are built, and of those, states that hold only an id cost
// the most: one message at the limit takes the process to some 460 MB, and
// to some 850 MB when it replaces the states of another such message, under
// 1 GiB (bench/net).
inline constexpr uint64_t kHaMessageMax = 32ull << 20;

// The attributes of a state that are kept, as long as they are neither
// arrays nor objects: those that keys show (ha_faces) and that steps start
// from (ha_actions). An attribute read there must be listed here.
inline constexpr std::array<std::string_view, 10> kHaKeptAttributes = {
    "friendly_name", "unit_of_measurement", "current_temperature", "percentage", "current_position",
    "temperature",   "volume_level",        "step",                "min",        "max"};

struct HaTimings {
    std::chrono::milliseconds open_timeout{10000};  // connection, TLS and handshake together
    std::chrono::milliseconds retry_pause{5000};    // after every end but a refused token
    std::chrono::milliseconds ping_period{30000};   // the first ping one period after opening
};

// A service call on its way to the connection.
struct HaCall {
    std::string domain;   // before the service name's first "."
    std::string service;  // after it
    std::string entity;   // trimmed; empty: the call has no target
    nlohmann::json data = nlohmann::json::object();
    ReplySender reply;    // success, or the error text
};

// The WebSocket address of a base url: trimmed, trailing "/" removed,
// https:// → wss://, http:// → ws://, else ws:// in front; then
// "/api/websocket".
std::string ha_websocket_url(std::string_view base_url);

// The connection task started by the live hub; runs until aborted (or until
// the token is refused). The first attempt shows as Connecting; a retry
// leaves the failure before it on show until it ends. The status changes
// call the notifier only when they change it.
TaskHandle ha_connection_loop(boost::asio::io_context& io, std::string url, std::string token,
                              std::shared_ptr<live::SharedLiveState> state, live::Notifier notifier,
                              Receiver<HaCall> calls, HaTimings timings = {});

// An error after which the connection goes on: "Home Assistant: {}" on
// standard error, ha_status Connected("{version} – {error}"), notifier.
void report_ha_error(live::SharedLiveState& state, const live::Notifier& notifier, const std::string& version,
                     const std::string& error);

// The entity list of the states: one entry per entity, named by its
// "friendly_name" when that is a text, sorted by id in byte order.
std::vector<live::HaEntity> collect_ha_entities(const std::map<std::string, live::HaState>& states);

// Replaces ha_entities by a new list made from ha_states; the caller holds
// the lock.
void publish_ha_entities(live::LiveState& state);

// The end text of one connection.
std::string ha_end_text(const WsEnd& end);

}  // namespace vestrel::net
