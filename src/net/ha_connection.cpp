/*
 * Keeps the live state in step with Home Assistant over one WebSocket at a time and carries
 * service calls to it. ha_connection_loop supplies two hooks: begin makes a HaSession for the
 * attempt, end turns its WsEnd into a status, answers queued calls and returns the pause before
 * the next attempt or nothing. Within a session control goes from auth_required to auth_ok, where
 * states and change events are requested, and then to results and events; each text is pruned by
 * message_part as it is parsed. HaContext outlasts the sessions, while message ids, pending
 * answers and the authenticated flag start afresh with each one.
 */
#include "net/ha_connection.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "net/ws_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <tuple>

namespace vestrel::net {

using live::HaState;
using live::LiveState;
namespace status = live::service_status;

namespace {

constexpr std::string_view kTokenRefused = "Token ungültig";
constexpr std::string_view kNotConnected = "nicht verbunden";

// Sets the status of an error after which the connection goes on.
void note_error(LiveState& s, const std::string& version, const std::string& error) {
    // The status stays Connected because ha_entity_face draws entity states only under that
    // alternative. Version "1.2" and error "abgelehnt" give "1.2 – abgelehnt".
    s.ha_status = status::Connected{fmt::format("{} – {}", version, error)};
}

bool entity_wanted(const LiveState& s, const std::string& entity) {
    // The comparison is exact, against the id as entity_id_text left it; neither case nor blanks
    // are evened out.
    return std::any_of(s.wanted.begin(), s.wanted.end(), [&](const live::LiveSource& source) {
        const auto* ha = std::get_if<live::source::HaEntity>(&source.v);
        return ha && ha->entity == entity;
    });
}

// An entity id as the states are kept under it and the window lists it.
std::string entity_id_text(const std::string& id) { return unicode::outside_text(id, unicode::kOutsideNameChars); }

// The server's error message of an answer, if it has one.
std::optional<std::string> error_message(const Json& answer) {
    const Json* error = json_member(answer, "error");
    const std::string* text = error ? json_text(*error, "message") : nullptr;
    if (!text) return std::nullopt;
    return unicode::outside_text(*text, unicode::kOutsideMessageChars);
}

// A step may hold no name; testing that first keeps the comparison from reading an empty step.
bool named(const JsonStep& step, std::string_view name) { return step && *step == name; }

// Null, booleans and numbers pass as well as strings, so whoever reads a kept value still has to
// check that it has the type needed.
bool scalar(Json::value_t kind) { return kind != Json::value_t::object && kind != Json::value_t::array; }

// The parts of a state the connection keeps, from the state down: its id,
// its state and its attributes with the ones keys and steps read.
bool state_part(std::span<const JsonStep> place, Json::value_t kind) {
    // Attributes are kept only as an object, so the places below them are members with names. The
    // dereference of place[1] further down rests on that.
    if (place.size() == 1 && named(place[0], "attributes")) return kind == Json::value_t::object;
    if (place.size() == 1) return scalar(kind) && (named(place[0], "entity_id") || named(place[0], "state"));
    return place.size() == 2 && named(place[0], "attributes") && scalar(kind) &&
           std::find(kHaKeptAttributes.begin(), kHaKeptAttributes.end(), *place[1]) != kHaKeptAttributes.end();
}

// The parts of a message the connection reads: its type, id, verdict,
// version and error message, the states of a get_states answer and the
// entity and new state of an event.
bool message_part(std::span<const JsonStep> place, Json::value_t kind) {
    if (place.empty()) return kind == Json::value_t::object;
    const std::span<const JsonStep> below = place.subspan(1);
    if (named(place[0], "result")) {
        if (below.empty()) return kind == Json::value_t::array;
        if (below.size() == 1) return kind == Json::value_t::object;
        // The first subspan took off "result", this one takes off the element's index: the path
        // result, 3, attributes, step reaches state_part as attributes, step.
        return state_part(below.subspan(1), kind);
    }
    if (named(place[0], "event")) {
        if (below.empty()) return kind == Json::value_t::object;
        if (!named(below[0], "data")) return false;
        if (below.size() == 1) return kind == Json::value_t::object;
        const std::span<const JsonStep> data = below.subspan(1);
        if (named(data[0], "entity_id")) return data.size() == 1 && scalar(kind);
        if (!named(data[0], "new_state")) return false;
        if (data.size() == 1) return scalar(kind) || kind == Json::value_t::object;  // null: removed
        return state_part(data.subspan(1), kind);
    }
    if (named(place[0], "error")) {
        if (below.empty()) return kind == Json::value_t::object;
        return below.size() == 1 && named(below[0], "message") && scalar(kind);
    }
    return below.empty() && scalar(kind) &&
           (named(place[0], "type") || named(place[0], "id") || named(place[0], "success") ||
            named(place[0], "ha_version"));
}

// A state of a get_states answer is kept only with its entity id.
bool message_whole(std::span<const JsonStep> place, const Json& whole) {
    // A place of size 2 is a whole element of the result array: the name "result" and the
    // element's index. Parts at other places stay as message_part chose them.
    if (place.size() == 2 && named(place[0], "result")) return json_text(whole, "entity_id") != nullptr;
    return true;
}

const JsonPruning kMessageParts{message_part, message_whole};

// The state and the attributes that keys and the window show (the name,
// the unit) made harmless; the other attributes are read as numbers only.
// The attributes are moved out of the message.
HaState state_of(Json& object) {
    // changed_at stays unset here and only on_event fills it in. States loaded in bulk by
    // on_states therefore have no change time, and event entities do not ring merely because a
    // connection came up.
    HaState state;
    if (const std::string* text = json_text(object, "state"))
        state.state = unicode::outside_text(*text, unicode::kOutsideKeyTextChars);
    if (Json* attributes = json_member(object, "attributes")) {
        // From here on the attributes must be read from state; the member left in object has been
        // moved from.
        state.attributes = std::move(*attributes);
        const std::pair<std::string_view, size_t> shown[] = {{"friendly_name", unicode::kOutsideNameChars},
                                                             {"unit_of_measurement", unicode::kOutsideKeyTextChars}};
        for (const auto& [key, bound] : shown) {
            if (const std::string* text = json_text(state.attributes, key))
                state.attributes[std::string(key)] = unicode::outside_text(*text, bound);
        }
    }
    return state;
}

// What the task and each of its connections share.
struct HaContext : TaskWriter<live::SharedLiveState> {
    std::string token;
    // Kept here and not in a session, so that calls arriving in the pause between two connections
    // stay queued until the next session sends them or its end refuses them.
    Receiver<HaCall> calls;
};

// One connection's protocol.
class HaSession final : public WsHandler {
public:
    explicit HaSession(std::shared_ptr<HaContext> ctx) : ctx_(std::move(ctx)) {}

    // Asked by the end hook, which makes no further attempt when it is true.
    bool token_refused() const { return token_refused_; }

    // The waker is set before authentication. A call that comes that early does wake the session,
    // but on_wake leaves it in the queue and on_auth_ok fetches it.
    void on_open(WsLink& link) override { ctx_->calls.set_waker(link.waker()); }

    void on_wake(WsLink& link) override {
        if (authenticated_) take_calls(link);
    }

    // Home Assistant accepts nothing but the auth message before authentication, so early ticks
    // are only counted. Two of them lead to two pings in on_auth_ok, sent after the two requests
    // made there.
    void on_tick(WsLink& link) override {
        if (!authenticated_) {
            ++late_pings_;  // sent once authenticated
            return;
        }
        send_ping(link);
    }

    void on_text(WsLink& link, std::string text) override {
        Result<Json> parsed = read_json(text, kMessageParts);
        if (!parsed) {
            // An unreadable message is reported and dropped while the connection goes on. The size
            // is rounded down: 3,000 bytes show as 2 kB, 500 bytes as 0 kB.
            report(fmt::format("eine Antwort ({} kB) war nicht lesbar: {}", text.size() / 1024, parsed.error().full()));
            return;
        }
        Json message = std::move(parsed).value();
        // This points into message, which the handlers below partly take apart, so it must not be
        // read once one of them has run. Types not named below, such as the answer to a ping, are
        // ignored.
        const std::string* type = json_text(message, "type");
        if (!type) return;
        if (*type == "auth_required") {
            // The auth message has no id; numbering starts with the first request after auth_ok.
            link.send(compact_json(Json{{"type", "auth"}, {"access_token", unicode::trim(ctx_->token)}}));
        } else if (*type == "auth_invalid") {
            // Set before the link is ended, so that the flag already holds when the end hook looks
            // at it.
            token_refused_ = true;
            link.end(std::string(kTokenRefused));
        } else if (*type == "auth_ok") {
            on_auth_ok(link, message);
        } else if (*type == "result") {
            on_result(message);
        } else if (*type == "event") {
            on_event(message);
        }
    }

private:
    void on_auth_ok(WsLink& link, const Json& message) {
        const std::string* version = json_text(message, "ha_version");
        version_ = version ? unicode::outside_text(*version, unicode::kOutsideNameChars) : std::string();
        authenticated_ = true;
        // Reserves two ids in a row, one for get_states and one for the subscription: 1 and 2 in a
        // new session, so that the first ping or call gets 3. Home Assistant wants ids to rise
        // within a connection, so requests must go out in the order their ids were taken.
        states_id_ = next_id_;
        next_id_ += 2;
        link.send(compact_json(Json{{"id", states_id_}, {"type", "get_states"}}));
        link.send(compact_json(
            Json{{"id", states_id_ + 1}, {"type", "subscribe_events"}, {"event_type", "state_changed"}}));
        // The status changes before the states have arrived. The end hook leaves ha_states as they
        // are, and on_states later replaces them as a whole.
        ctx_->update([&](LiveState& s) { s.ha_status = status::Connected{version_}; });
        ctx_->notify();
        for (; late_pings_ > 0; --late_pings_) send_ping(link);
        // Sends the calls that on_wake left queued before authentication; no later wake would have
        // to come for them.
        take_calls(link);
    }

    void on_result(Json& message) {
        const Json* id_member = json_member(message, "id");
        // A missing, negative or fractional id becomes 0. Ids start at 1, so 0 finds nothing in
        // pending_. The test of authenticated_ below is needed because states_id_ is itself 0
        // until on_auth_ok sets it.
        uint64_t id = id_member && id_member->is_number_unsigned() ? id_member->get<uint64_t>() : 0;
        if (authenticated_ && id == states_id_) return on_states(message);
        auto it = pending_.find(id);
        // Answers to the subscription end here, since only service calls are entered in pending_.
        if (it == pending_.end()) return;
        // The entry is removed before the answer is passed on, so a second result with the same id
        // finds nothing and a call is answered at most once.
        ReplySender reply = std::move(it->second);
        pending_.erase(it);
        if (json_true(message, "success")) {
            reply.send(Reply());
            return;
        }
        reply.send(fail(error_message(message).value_or("abgelehnt")));
    }

    void on_states(Json& message) {
        Json* result = json_member(message, "result");
        // Without a result array the states kept so far remain; the failure shows only in the
        // status and on standard error.
        if (!result || !result->is_array()) {
            report(fmt::format("Entitäten nicht geladen: {}", error_message(message).value_or("unerwartete Antwort")));
            return;
        }
        std::map<std::string, HaState> states;
        for (Json& element : *result) {
            // The right side of the assignment is evaluated first, so state_of has already moved
            // the attributes out when the id is read; the id is a separate member and still whole.
            // Ids that become equal once cut share one entry, and the later state wins.
            if (const std::string* entity = json_text(element, "entity_id"))
                states[entity_id_text(*entity)] = state_of(element);
            element = nullptr;  // the message shrinks as the states grow
        }
        // The map is finished before update is called, which leaves only the exchange and the new
        // entity list to do inside it.
        ctx_->update([&](LiveState& s) {
            s.ha_states = std::move(states);
            publish_ha_entities(s);
        });
        ctx_->notify();
    }

    void on_event(Json& message) {
        Json* event = json_member(message, "event");
        Json* data = event ? json_member(*event, "data") : nullptr;
        const std::string* id = data ? json_text(*data, "entity_id") : nullptr;
        if (!id) return;
        const std::string entity = entity_id_text(*id);
        Json* new_state = json_member(*data, "new_state");
        std::optional<HaState> next;
        // A null or absent new_state leaves next empty, which stands for removal below.
        if (new_state && !new_state->is_null()) {
            next = state_of(*new_state);
            // The time of arrival on the local steady clock, from which ringing() measures. Each
            // event that carries a state sets it anew, even if the state's text is the same as
            // before.
            next->changed_at = std::chrono::steady_clock::now();
        }
        bool wanted = false;
        ctx_->update([&](LiveState& s) {
            // Asked before the map changes, to tell afterwards whether the entity came or went.
            bool had = s.ha_states.contains(entity);
            if (next) {
                s.ha_states[entity] = std::move(*next);
            } else {
                s.ha_states.erase(entity);
            }
            // Making the list goes through all entities, so it is done only when one appears or
            // disappears, not at an ordinary change of state. Moving out of *next leaves the
            // optional engaged, so bool(next) still gives the right answer here.
            if (had != bool(next)) publish_ha_entities(s);
            wanted = entity_wanted(s, entity);
        });
        // Changes of entities that no live source asks for are stored without a notification. Home
        // Assistant sends the changes of all its entities, so this keeps the notifier quiet for
        // most of that traffic.
        if (wanted) ctx_->notify();
    }

    // Empties the queue first and only then looks for its end, so calls queued before the hub
    // dropped the channel are still sent. Both callers make sure the session is authenticated.
    void take_calls(WsLink& link) {
        while (auto call = ctx_->calls.try_receive()) send_call(link, std::move(*call));
        if (ctx_->calls.is_ended()) link.end("beendet");
    }

    void send_call(WsLink& link, HaCall call) {
        uint64_t id = next_id_++;
        Json message{{"id", id},
                     {"type", "call_service"},
                     {"domain", std::move(call.domain)},
                     {"service", std::move(call.service)},
                     {"service_data", std::move(call.data)}};
        // The target is left out altogether when there is no entity, instead of being sent with an
        // empty id.
        if (!call.entity.empty()) message["target"] = Json{{"entity_id", std::move(call.entity)}};
        // Entered before sending, so the answer finds its entry however soon it comes. If the
        // session goes away first, the reply channel goes with it.
        pending_.insert_or_assign(id, std::move(call.reply));
        link.send(compact_json(message));
    }

    // Takes its id from the same counter as the calls, because the server sees a single rising
    // sequence.
    void send_ping(WsLink& link) { link.send(compact_json(Json{{"id", next_id_++}, {"type", "ping"}})); }

    // The session's counterpart to report_ha_error: it writes through the shared context and
    // notifies only if update returns true.
    void report(const std::string& error) {
        fmt::print(stderr, "Home Assistant: {}\n", error);
        if (ctx_->update([&](LiveState& s) { note_error(s, version_, error); })) ctx_->notify();
    }

    std::shared_ptr<HaContext> ctx_;
    uint64_t next_id_ = 1;
    uint64_t states_id_ = 0;
    bool authenticated_ = false;
    bool token_refused_ = false;
    std::string version_;
    std::map<uint64_t, ReplySender> pending_;  // calls sent and not yet answered
    uint64_t late_pings_ = 0;                  // ticks that came before authentication
};

}  // namespace

std::string ha_websocket_url(std::string_view base_url) {
    std::string_view text = unicode::trim(base_url);
    while (text.ends_with('/')) text.remove_suffix(1);
    std::string url;
    if (text.starts_with("https://")) {
        url = fmt::format("wss://{}", text.substr(8));
    } else if (text.starts_with("http://")) {
        url = fmt::format("ws://{}", text.substr(7));
    } else {
        url = fmt::format("ws://{}", text);
    }
    return fmt::format("{}/api/websocket", url);
}

TaskHandle ha_connection_loop(boost::asio::io_context& io, std::string url, std::string token,
                              std::shared_ptr<live::SharedLiveState> state, live::Notifier notifier,
                              Receiver<HaCall> calls, HaTimings timings) {
    // Made first because the context's writer and the loop started at the end share this one
    // control.
    auto control = std::make_shared<TaskControl>();
    auto ctx = std::make_shared<HaContext>(HaContext{{std::move(state), std::move(notifier), control},
                                                     std::move(token), std::move(calls)});
    // A shared slot for the session: each hook has its own copy of the outer pointer, so what
    // begin puts in is what end finds.
    auto current = std::make_shared<std::shared_ptr<HaSession>>();
    ConnectionHooks hooks;
    hooks.begin = [ctx, current, url = ha_websocket_url(url), timings] {
        bool changed = false;
        // The result is carried out through changed so that the notifier runs after update, not
        // within it.
        ctx->update([&](LiveState& s) { changed = live::begin_attempt(s.ha_status); });
        if (changed) ctx->notify();
        *current = std::make_shared<HaSession>(ctx);
        WsOptions options{.url = url,
                          .open_timeout = timings.open_timeout,
                          .tick_period = timings.ping_period,
                          .max_message_bytes = kHaMessageMax};
        return WsAttempt{std::move(options), *current};
    };
    hooks.end = [ctx, current, timings](const WsEnd& end) -> std::optional<std::chrono::milliseconds> {
        std::string text = ha_end_text(end);
        // Must be read before the reset below lets go of the session that knows it.
        bool refused = *current && (*current)->token_refused();
        current->reset();  // calls sent and unanswered lose their answer channel
        // The waker belongs to the link that has ended. Calls arriving during the pause only queue
        // up, and the next on_open sets a new waker.
        ctx->calls.set_waker({});
        auto answer_queued = [&] {
            while (auto call = ctx->calls.try_receive()) call->reply.send(fail(std::string(kNotConnected)));
        };
        if (refused) {
            // No further attempt: calls from now on fail at once.
            answer_queued();
            ctx->calls.close();
        }
        bool changed = false;
        ctx->update([&](LiveState& s) {
            live::ServiceStatus failed = status::Failed{text};
            // Compared before the move. A server that stays away with the same error text at each
            // retry thus causes no further notification.
            changed = s.ha_status != failed;
            s.ha_status = std::move(failed);
        });
        if (changed) ctx->notify();
        // After a refused token this is a second pass for whatever is still queued; otherwise it
        // is the only one.
        answer_queued();
        if (refused) return std::nullopt;
        return timings.retry_pause;
    };
    return start_connection_loop(io, std::move(control), std::move(hooks));
}

void report_ha_error(live::SharedLiveState& state, const live::Notifier& notifier, const std::string& version,
                     const std::string& error) {
    fmt::print(stderr, "Home Assistant: {}\n", error);
    {
        // The inner block releases the lock before the notifier is called, so a notifier that
        // reads the live state does not wait for a lock its own caller holds.
        auto lock = live::lock_live_state(state);
        note_error(state.state, version, error);
    }
    if (notifier) notifier();
}

std::vector<live::HaEntity> collect_ha_entities(const std::map<std::string, HaState>& states) {
    std::vector<live::HaEntity> entities;
    entities.reserve(states.size());
    for (const auto& [id, state] : states) {
        const std::string* name = json_text(state.attributes, "friendly_name");
        entities.push_back({id, name ? *name : id});
    }
    // The map is ordered by id already; the names only break ties.
    std::sort(entities.begin(), entities.end(), [](const live::HaEntity& a, const live::HaEntity& b) {
        return std::tie(a.entity_id, a.name) < std::tie(b.entity_id, b.name);
    });
    return entities;
}

void publish_ha_entities(LiveState& state) {
    // A new list takes the place of the old one, which is not altered, so a reader still holding
    // the former pointer keeps a consistent list.
    state.ha_entities = std::make_shared<const std::vector<live::HaEntity>>(collect_ha_entities(state.ha_states));
}

std::string ha_end_text(const WsEnd& end) {
    switch (end.kind) {
        case WsEndKind::OpenTimeout: return "keine Antwort";
        case WsEndKind::StreamEnded:
        case WsEndKind::CloseFrame: return "Verbindung geschlossen";
        case WsEndKind::OpenIo:
        case WsEndKind::OpenOther:
        case WsEndKind::ReadError:
        case WsEndKind::SendError:
        // For ByHandler this is the text the session gave to link.end, such as "beendet".
        case WsEndKind::ByHandler: return end.text;
    }
    return end.text;
}

}  // namespace vestrel::net
