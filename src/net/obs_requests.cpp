/*
 * Turns a key's OBS command into a request for the connection's queue, reports how it went, and
 * draws the key's face from the mirrored state. obs_action_request makes the checks and returns
 * either a failure or a ready request; obs_request_task takes that value, queues it if it is a
 * request, and has the answer reported. The mirror is only read here, under the client's mutex, so
 * a toggle shows on a key once the connection has taken in OBS's event.
 */
#include "net/obs_requests.hpp"

#include "core/unicode.hpp"
#include "net/ws_json.hpp"

#include <fmt/format.h>

namespace vestrel::net {

using config::ObsCommand;
using live::LiveValue;
namespace status = live::service_status;

namespace {

// "  Intro " becomes "Intro", while a missing or blank name becomes nullopt, so later code need
// only test whether a name is present.
std::optional<std::string> trimmed_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view t = unicode::trim(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The request of a command, or the failure text when its name is missing.
std::variant<std::string, ObsJobRequest> request_for(ObsCommand command, const std::optional<std::string>& name) {
    // The queue is left empty in these requests; obs_action_request fills it in once the
    // connection is known to be up. The toggles let OBS flip its own current state and do not
    // depend on the mirror.
    switch (command) {
        case ObsCommand::Scene:
            if (!name) return std::string("es ist keine Szene gewählt");
            return ObsJobRequest{"SetCurrentProgramScene", Json{{"sceneName", *name}}, {}};
        case ObsCommand::Record: return ObsJobRequest{"ToggleRecord", Json::object(), {}};
        case ObsCommand::Stream: return ObsJobRequest{"ToggleStream", Json::object(), {}};
        case ObsCommand::VirtualCam: return ObsJobRequest{"ToggleVirtualCam", Json::object(), {}};
        case ObsCommand::Mute:
            if (!name) return std::string("es ist keine Audioquelle gewählt");
            return ObsJobRequest{"ToggleInputMute", Json{{"inputName", *name}}, {}};
    }
    return std::string("unbekannter OBS-Befehl");
}

LiveValue face(std::string text, std::string symbol, uint8_t tone) {
    return LiveValue{.text = std::move(text), .symbol = std::move(symbol), .blink = false, .tone = tone};
}

// Expects a connected state and a trimmed name. The reference points into the shared state, so the
// caller must hold the mutex during the call.
LiveValue connected_face(const live::ObsState& s, ObsCommand command, const std::optional<std::string>& name) {
    switch (command) {
        case ObsCommand::Scene:
            if (!name) return face("Szene", "monitor-play", 1);
            // The key shows the name as configured, but the comparison uses its obs_name_text
            // form, because the mirror stores scene names that way.
            return face(*name, "monitor-play", live::obs_name_text(*name) == s.program_scene ? 0 : 1);
        case ObsCommand::Record:
            return s.record_active ? face("REC", "record", 3) : face("Aufnahme", "record", 1);
        case ObsCommand::Stream:
            return s.stream_active ? face("LIVE", "broadcast", 3) : face("Stream", "broadcast", 1);
        case ObsCommand::VirtualCam:
            return s.virtual_cam_active ? face("Kamera an", "webcam", 0) : face("Kamera aus", "webcam-slash", 1);
        case ObsCommand::Mute: {
            if (!name) return face("Quelle", "microphone", 5);
            auto it = s.input_muted.find(live::obs_name_text(*name));
            // No entry means the mute state is not known, which gets tone 5 to set it apart from
            // an input known to be unmuted, with tone 1.
            if (it == s.input_muted.end()) return face(*name, "microphone", 5);
            return it->second ? face("Stumm", "microphone-slash", 3) : face(*name, "microphone", 1);
        }
    }
    return face("Kein OBS", "plugs", 5);
}

}  // namespace

ObsActionJob obs_action_request(const ObsClient& client, ObsCommand command, const std::optional<std::string>& name) {
    auto mapped = request_for(command, trimmed_name(name));
    // Checked first, so a missing scene or input is reported even when OBS is not set up or not
    // connected.
    if (auto* failure = std::get_if<std::string>(&mapped))
        return ActionFailure{"Fehler", fmt::format("OBS: {}", *failure)};
    if (!client.requests) return ActionFailure{"Kein OBS", "OBS ist nicht eingerichtet (Seite „Dienste“)"};
    // A copy taken under the lock; the connection can still end before the request is queued,
    // which obs_request_task reports.
    live::ServiceStatus current = obs_status(client);
    if (std::holds_alternative<status::Connected>(current)) {
        auto request = std::get<ObsJobRequest>(std::move(mapped));
        request.queue = client.requests;
        return request;
    }
    if (auto* failed = std::get_if<status::Failed>(&current))
        return ActionFailure{"Offline", fmt::format("OBS nicht erreichbar: {}", failed->error)};
    // Reached while the status is neither Connected nor Failed, for example during the first
    // attempt.
    return ActionFailure{"Offline", "OBS ist noch nicht verbunden"};
}

void obs_request_task(boost::asio::io_context& io, ObsActionJob job, engine::EventSender events, std::string label,
                      std::optional<config::ControlId> control, bool quiet_on_success,
                      std::chrono::milliseconds reply_timeout) {
    ResultTarget target{std::move(events), std::move(label), control, quiet_on_success};
    if (auto* failure = std::get_if<ActionFailure>(&job))
        return send_action_result(target, failure->short_text, failure->log, false);
    auto& request = std::get<ObsJobRequest>(job);
    auto [reply, answer] = make_channel<Reply>();
    // Copied because the request's data is about to be moved away, while the type is still needed
    // for the log texts.
    std::string type = request.request_type;
    if (!request.queue.send(ObsRequest{type, std::move(request.request_data), std::move(reply)}))
        return send_action_result(target, "Offline", "OBS ist nicht verbunden", false);
    // The callback takes over target and type, so it does not depend on this function's locals.
    // When a session ends, its unanswered reply senders are destroyed and the callback gets no
    // result, just as on a timeout.
    wait_for_reply(io, std::move(answer), reply_timeout,
                   [target = std::move(target), type = std::move(type)](std::optional<Reply> result) {
                       if (!result) return send_action_result(target, "Timeout", fmt::format("OBS: {}: keine Antwort", type), false);
                       if (result->ok()) return send_action_result(target, "OK", fmt::format("OBS: {}", type), true);
                       // With the type ToggleInputMute and the error "abgelehnt", the log reads
                       // "OBS: ToggleInputMute: abgelehnt".
                       send_action_result(target, "Fehler", fmt::format("OBS: {}: {}", type, result->error().outer()), false);
                   });
}

live::ServiceStatus obs_status(const ObsClient& client) {
    auto lock = obs_state_lock(*client.state);
    // The returned copy is made before the lock is released.
    return client.state->state.status;
}

live::ObsState obs_snapshot(const ObsClient& client) {
    auto lock = obs_state_lock(*client.state);
    return client.state->state;
}

LiveValue obs_key_face(const ObsClient& client, ObsCommand command, const std::optional<std::string>& name) {
    auto trimmed = trimmed_name(name);
    // One lock covers the status check and the drawing, so the face cannot mix two states. Calling
    // obs_status from here would lock the same non-recursive mutex twice.
    auto lock = obs_state_lock(*client.state);
    const live::ObsState& s = client.state->state;
    if (!std::holds_alternative<status::Connected>(s.status)) return face("Kein OBS", "plugs", 5);
    return connected_face(s, command, trimmed);
}

}  // namespace vestrel::net
