/*
 * Turns a service name, or a step on an entity, into a Home Assistant call and reports how it
 * went. Preparing copies what it needs from the shared live state under its lock and yields either
 * a ready call or a failure with its texts. A step is first mapped to a service by the entity's
 * domain and then passes the same checks as a directly named service. ha_request_task puts a ready
 * call on the connection's channel together with a reply channel, and turns the reply, its absence
 * or a prepared failure into one result.
 */
#include "net/ha_actions.hpp"

#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/unicode.hpp"
#include "net/ws_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vestrel::net {

using live::HaState;
namespace status = live::service_status;

namespace {

// The whole text as a floating-point literal ("21.5", "-3", "1e2", "+4",
// "inf"); none for anything else.
std::optional<double> parse_decimal(std::string_view text) {
    // The plus is taken off by hand, so a second sign has to be refused here; otherwise "+-5"
    // would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    return parse_double(text);
}

// A new value as the data carries it: a floating-point number, null when not
// finite.
Json value_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Leaves it to the caller what a missing value means: a fan starts at 0 and a number's step width
// is 1, while cover, climate and media_player refuse the step.
std::optional<double> attribute(const HaState& state, std::string_view key) {
    return json_number(json_member(state.attributes, key));
}

using StepResult = std::variant<std::string, HaStepCall>;

StepResult number_step(std::string_view domain, const HaState& state, int32_t step) {
    auto current = parse_decimal(state.state);
    // Home Assistant puts words such as "unavailable" in the state when there is no reading, so
    // this is an ordinary case.
    if (!current) return std::string("die Entität hat gerade keinen Zahlenwert");
    // The step counts in units of the entity's own step width: state "21.5", width 0.5 and step 3
    // give 23.0, which a maximum of 22 then cuts to 22.
    double value = *current + step * attribute(state, "step").value_or(1.0);
    // Both limits must be present for clamping; with just one, the value goes out as computed. The
    // comparison below is also required by std::clamp, whose behaviour is undefined when the lower
    // bound exceeds the upper.
    auto low = attribute(state, "min");
    auto high = attribute(state, "max");
    // A range whose minimum lies above its maximum limits nothing.
    if (low && high && *low <= *high) value = std::clamp(value, *low, *high);
    return HaStepCall{fmt::format("{}.set_value", domain), Json{{"value", value_json(value)}}};
}

}  // namespace

PreparedHaCall check_ha_service(live::SharedLiveState& state, const Sender<HaCall>& calls, std::string_view service,
                                std::string_view entity, const std::optional<std::string>& data) {
    std::string_view name = unicode::trim(service);
    size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return ActionFailure{"Fehler", fmt::format("„{}“ ist kein Dienst – erwartet wird z. B. light.toggle", service)};
    Json payload = Json::object();
    // Blank data is not an error; the payload simply stays an empty object.
    if (data && !unicode::trim(*data).empty()) {
        Result<Json> parsed = read_json(*data);
        if (parsed) payload = std::move(parsed).value();
        // The parse result is tested again because a failed parse leaves `payload` as the empty
        // object, which would pass is_object() and send the call without the user's data.
        if (!parsed || !payload.is_object())
            return ActionFailure{"Fehler",
                                 "die Zusatzangaben müssen ein JSON-Objekt sein, z. B. {\"brightness_pct\": 50}"};
    }
    if (!calls) return ActionFailure{"Kein HA", "Home Assistant ist nicht eingerichtet (Seite „Dienste“)"};
    live::ServiceStatus current;
    {
        // The status is copied so that the lock is held for the copy alone, not while texts are
        // built. It is a snapshot: a connection lost afterwards shows up in ha_request_task.
        auto lock = live::lock_live_state(state);
        current = state.state.ha_status;
    }
    if (std::holds_alternative<status::Connected>(current))
        return ReadyHaCall{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)),
                           std::string(unicode::trim(entity)), std::move(payload), calls};
    if (auto* failed = std::get_if<status::Failed>(&current))
        return ActionFailure{"Offline", fmt::format("Home Assistant nicht erreichbar: {}", failed->error)};
    return ActionFailure{"Offline", "Home Assistant ist noch nicht verbunden"};
}

std::variant<std::string, HaStepCall> ha_step_call(std::string_view entity_id, const HaState& state, int32_t step) {
    // Without a dot, find returns npos and the whole text becomes the domain.
    std::string_view domain = entity_id.substr(0, entity_id.find('.'));
    // Lights take a relative step, so the current brightness is not read.
    if (domain == "light") return HaStepCall{"light.turn_on", Json{{"brightness_step_pct", step}}};
    if (domain == "fan") {
        // A missing percentage counts as 0, so a step of 10 gives 10; from 95 the same step stops
        // at 100.
        double value = std::round(std::clamp(attribute(state, "percentage").value_or(0.0) + step, 0.0, 100.0));
        return HaStepCall{"fan.set_percentage", Json{{"percentage", value_json(value)}}};
    }
    if (domain == "cover") {
        auto current = attribute(state, "current_position");
        // Refused rather than assumed to be 0, since a target counted from a guessed position
        // would move the cover to the wrong place.
        if (!current) return std::string("dieser Rollladen meldet keine Position");
        double value = std::round(std::clamp(*current + step, 0.0, 100.0));
        return HaStepCall{"cover.set_cover_position", Json{{"position", value_json(value)}}};
    }
    if (domain == "climate") {
        auto current = attribute(state, "temperature");
        if (!current) return std::string("diese Heizung meldet keine Solltemperatur");
        // One step is a tenth of a degree: 21.0 with step 5 gives 21.5. Rounding to tenths removes
        // the residue of binary fractions, which would otherwise be sent along.
        double value = std::round((*current + step / 10.0) * 10.0) / 10.0;
        return HaStepCall{"climate.set_temperature", Json{{"temperature", value_json(value)}}};
    }
    if (domain == "media_player") {
        auto current = attribute(state, "volume_level");
        if (!current) return std::string("dieser Player meldet keine Lautstärke");
        // The volume runs from 0 to 1 and a step is one hundredth: 0.55 with step 5 gives 0.6, and
        // 0.98 with step 5 stops at 1.
        double value = std::round(std::clamp(*current + step / 100.0, 0.0, 1.0) * 100.0) / 100.0;
        return HaStepCall{"media_player.volume_set", Json{{"volume_level", value_json(value)}}};
    }
    if (domain == "number" || domain == "input_number") return number_step(domain, state, step);
    return fmt::format("Entitäten vom Typ „{}“ lassen sich nicht schrittweise regeln", domain);
}

HaRequest ha_adjust_step(live::SharedLiveState& state, const Sender<HaCall>& calls, std::string_view entity,
                         int32_t step) {
    std::string_view id = unicode::trim(entity);
    std::optional<HaState> found;
    {
        // The entity's state is copied out so that the lock ends with this block; check_ha_service
        // below locks the same state, and holding on would lock it twice on one thread.
        auto lock = live::lock_live_state(state);
        auto it = state.state.ha_states.find(std::string(id));
        if (it != state.state.ha_states.end()) found = it->second;
    }
    // The empty failure is a placeholder; each path below replaces it before returning.
    HaRequest request{fmt::format("{} {:+}", entity, step), ActionFailure{}};
    if (!found) {
        // An entity can be unknown merely because there is no connection. This check is run for
        // its failure, which then names the real cause; if it succeeds, the entity is reported as
        // missing and the prepared call is dropped unsent.
        request.call = check_ha_service(state, calls, "homeassistant.update_entity", entity, std::nullopt);
        if (std::holds_alternative<ReadyHaCall>(request.call))
            request.call = ActionFailure{"Fehler", fmt::format("die Entität {} gibt es in Home Assistant nicht", entity)};
        return request;
    }
    auto step_call = ha_step_call(id, *found, step);
    if (auto* failure = std::get_if<std::string>(&step_call)) {
        request.call = ActionFailure{"Fehler", *failure};
        return request;
    }
    auto& call = std::get<HaStepCall>(step_call);
    // The data goes through text and is parsed again, so that a step passes exactly the checks of
    // a directly named service.
    request.call = check_ha_service(state, calls, call.service, entity, compact_json(call.data));
    return request;
}

void ha_request_task(boost::asio::io_context& io, HaRequest request, engine::EventSender events, std::string label,
                     std::optional<config::ControlId> control, bool quiet_on_success,
                     std::chrono::milliseconds reply_timeout) {
    ResultTarget target{std::move(events), std::move(label), control, quiet_on_success};
    if (auto* failure = std::get_if<ActionFailure>(&request.call))
        return send_action_result(target, failure->short_text, failure->log, false);
    auto& ready = std::get<ReadyHaCall>(request.call);
    // The sending end travels inside the call, while the receiving end stays here for the wait.
    auto [reply, answer] = make_channel<Reply>();
    HaCall call{std::move(ready.domain), std::move(ready.service), std::move(ready.entity), std::move(ready.data),
                std::move(reply)};
    // A failed send is reported at once instead of letting the user wait out the reply timeout for
    // an answer that cannot come.
    if (!ready.calls.send(std::move(call)))
        return send_action_result(target, "Offline", "Home Assistant ist nicht verbunden", false);
    // Two layers are told apart: an empty optional means no answer arrived, while a reply holding
    // an error means Home Assistant answered and refused. The callback owns the target and
    // description, because the locals here are gone when it runs later.
    wait_for_reply(io, std::move(answer), reply_timeout,
                   [target = std::move(target), what = std::move(request.description)](std::optional<Reply> result) {
                       if (!result)
                           return send_action_result(target, "Timeout",
                                                     fmt::format("Home Assistant: {}: keine Antwort", what), false);
                       if (result->ok())
                           return send_action_result(target, "OK", fmt::format("Home Assistant: {}", what), true);
                       send_action_result(target, "Fehler",
                                          fmt::format("Home Assistant: {}: {}", what, result->error().outer()), false);
                   });
}

}  // namespace vestrel::net
