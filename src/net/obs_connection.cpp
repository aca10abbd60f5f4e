/*
 * Keeps one WebSocket connection to OBS running and mirrors OBS's scenes, inputs and outputs into
 * a shared ObsState. obs_configure stops the old loop and starts a new one; the loop's begin hook
 * makes a fresh ObsSession for an attempt, and its end hook discards that session and turns the
 * state to Failed. Inside a session, Hello is answered with Identify, Identified sets off the
 * first queries, and after that both events and query answers write the mirror. Action requests
 * come in through a queue held in the shared context, and the requestId tells their answers apart
 * from those to the session's own queries.
 */
#include "net/obs_connection.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "net/ws_json.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <map>

namespace vestrel::net {

using live::ObsState;
namespace status = live::service_status;

namespace {

constexpr std::string_view kNotConnected = "nicht verbunden";
constexpr std::string_view kLoginRefused = "Anmeldung abgelehnt – stimmt das Passwort?";

// OBS WebSocket op codes.
enum Op : uint64_t {
    kHello = 0,
    kIdentify = 1,
    kIdentified = 2,
    kEvent = 5,
    kRequest = 6,
    kRequestResponse = 7,
    // One past the highest op handled; on_text drops larger values before its switch.
    kOpLimit = 8,
};

// The requests sent after Identified, in this order.
constexpr std::array<std::string_view, 5> kInitialRequests = {
    "GetSceneList", "GetInputList", "GetRecordStatus", "GetStreamStatus", "GetVirtualCamStatus"};

// Hashes the two texts joined without a separator and returns the digest as Base64 text. The
// buffer holds 4 * ((32 + 2) / 3) + 1 = 45 bytes: 44 characters plus the NUL that EVP_EncodeBlock
// writes but leaves out of its return value.
std::string base64_sha256(std::string_view first, std::string_view second) {
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    std::array<char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> out{};
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(), SHA256_DIGEST_LENGTH);
    return std::string(out.data(), static_cast<size_t>(n));
}

std::vector<std::string> name_texts(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(live::obs_name_text(name));
    return out;
}

// What the task and each of its connections share.
struct ObsContext : TaskWriter<SharedObsState> {
    // Kept for the whole task, because each new session may need it again to answer Hello.
    std::string password;
    // Lives here and not in a session, so the queue outlasts a single connection.
    Receiver<ObsRequest> requests;
};

// One connection's protocol.
class ObsSession final : public WsHandler {
public:
    explicit ObsSession(std::shared_ptr<ObsContext> ctx) : ctx_(std::move(ctx)) {}

    // Read by the end hook, which needs it to choose the end text.
    bool identified() const { return identified_; }

    void on_open(WsLink& link) override {
        // The waker is set before the queue is drained, so a request arriving in between still
        // causes a wake; on_wake is then called by hand for requests that were queued earlier.
        ctx_->requests.set_waker(link.waker());
        on_wake(link);
    }

    // Empties the queue on each call, so it does not rely on one wake per request. The check for
    // the end comes after the draining, so requests queued before the sender went away are still
    // taken.
    void on_wake(WsLink& link) override {
        while (auto request = ctx_->requests.try_receive()) send_action_request(link, std::move(*request));
        if (ctx_->requests.is_ended()) link.end("beendet");
    }

    void on_text(WsLink& link, std::string text) override {
        // Text that is not JSON (or nests too deep to be handled) is ignored.
        Result<Json> parsed = read_json(text);
        if (!parsed) return;
        const Json& message = *parsed;
        const Json* op = json_member(message, "op");
        // The op must be an unsigned integer below 8: a missing op, -1, 1.0 or "5" is ignored, as
        // are 1, 3, 4 and 6 in the switch below.
        if (!op || !op->is_number_unsigned() || op->get<uint64_t>() >= kOpLimit) return;
        Json d = json_object_member(message, "d");
        switch (op->get<uint64_t>()) {
            case kHello: return on_hello(link, d);
            case kIdentified: return on_identified(link);
            case kEvent: return on_event(link, d);
            case kRequestResponse: return on_response(link, d);
            default: return;
        }
    }

private:
    void send(WsLink& link, uint64_t op, Json d) {
        // A braced list of pairs that each start with a string becomes a JSON object, here the op
        // and d envelope around each outgoing message.
        link.send(compact_json(Json{{"op", op}, {"d", std::move(d)}}));
    }

    void send_request(WsLink& link, std::string_view type, std::string id, Json data = Json::object()) {
        send(link, kRequest, Json{{"requestType", type}, {"requestId", std::move(id)}, {"requestData", std::move(data)}});
    }

    // Both prefixes share one counter: with no action sent yet, the initial queries get auto-1 to
    // auto-5 and the next action call-6. Counter and pending_ belong to the session, so numbering
    // starts again with each connection.
    std::string next_id(std::string_view prefix) { return fmt::format("{}{}", prefix, counter_++); }

    void send_action_request(WsLink& link, ObsRequest request) {
        std::string id = next_id("call-");
        // The reply is filed before the request goes out, so that the answer finds it in pending_.
        pending_.insert_or_assign(id, std::move(request.reply));
        // Data that is not an object is replaced by an empty one, so requestData is an object in
        // each action request.
        Json data = request.request_data.is_object() ? std::move(request.request_data) : Json::object();
        send_request(link, request.request_type, std::move(id), std::move(data));
    }

    // Answers the challenge only when Hello carries both challenge and salt; OBS leaves them out
    // when no password is set, and Identify then goes without authentication. After a wrong
    // password OBS closes the connection before Identified, which obs_end_text turns into the
    // login text.
    void on_hello(WsLink& link, const Json& d) {
        Json identify{{"rpcVersion", kObsRpcVersion}, {"eventSubscriptions", kObsEventSubscriptions}};
        const Json* auth = json_member(d, "authentication");
        const std::string* challenge = auth ? json_text(*auth, "challenge") : nullptr;
        const std::string* salt = auth ? json_text(*auth, "salt") : nullptr;
        if (challenge && salt) identify["authentication"] = obs_auth_string(ctx_->password, *salt, *challenge);
        send(link, kIdentify, std::move(identify));
    }

    void on_identified(WsLink& link) {
        identified_ = true;
        ctx_->update([](ObsState& s) { s.status = status::Connected{""}; });
        // Events report changes only, so the starting values have to be fetched once here; the
        // answers reach the mirror through apply_response.
        for (std::string_view type : kInitialRequests) send_request(link, type, next_id("auto-"));
        ctx_->notify();
    }

    void on_event(WsLink& link, const Json& d) {
        const std::string* type_text = json_text(d, "eventType");
        // Without an eventType the view is empty, matches no branch, and the event is ignored.
        std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();
        Json data = json_object_member(d, "eventData");
        if (type == "SceneCreated" || type == "SceneRemoved" || type == "SceneListChanged" ||
            type == "SceneNameChanged") {
            // The list is fetched anew instead of being patched from the event, so apply_response
            // stays the one place that builds it.
            send_request(link, "GetSceneList", next_id("auto-"));
        } else if (type == "InputCreated" || type == "InputRemoved" || type == "InputNameChanged") {
            // The answer to this query also asks for the mute state of each input, which covers
            // newly created ones.
            send_request(link, "GetInputList", next_id("auto-"));
        } else if (type == "RecordStateChanged") {
            ctx_->update([&](ObsState& s) { s.record_active = json_true(data, "outputActive"); });
        } else if (type == "StreamStateChanged") {
            ctx_->update([&](ObsState& s) { s.stream_active = json_true(data, "outputActive"); });
        } else if (type == "VirtualcamStateChanged") {
            ctx_->update([&](ObsState& s) { s.virtual_cam_active = json_true(data, "outputActive"); });
        } else if (type == "InputMuteStateChanged") {
            if (const std::string* name = json_text(data, "inputName"))
                ctx_->update([&](ObsState& s) { s.input_muted[live::obs_name_text(*name)] = json_true(data, "inputMuted"); });
        } else if (type == "CurrentProgramSceneChanged") {
            const std::string* scene = json_text(data, "sceneName");
            // An event without a scene name clears program_scene instead of leaving the old scene
            // on show.
            ctx_->update([&](ObsState& s) { s.program_scene = scene ? live::obs_name_text(*scene) : std::string(); });
        } else {
            return;
        }
        ctx_->notify();
    }

    // Looks for a waiting action first and treats the answer as one to the session's own queries
    // otherwise. A missing requestId becomes an empty text, which matches no pending entry since
    // those start with "call-".
    void on_response(WsLink& link, const Json& d) {
        const std::string* id_text = json_text(d, "requestId");
        std::string id = id_text ? *id_text : std::string();
        Json request_status = json_object_member(d, "requestStatus");
        bool ok = json_true(request_status, "result");
        if (auto it = pending_.find(id); it != pending_.end()) {
            // Moved out and erased before sending, so an action is answered once even if OBS
            // repeats the id.
            ReplySender reply = std::move(it->second);
            pending_.erase(it);
            const std::string* comment = json_text(request_status, "comment");
            reply.send(ok ? Reply()
                          : Reply(fail(comment ? unicode::outside_text(*comment, unicode::kOutsideMessageChars)
                                               : std::string("abgelehnt"))));
            return;
        }
        // A refused query of the session itself leaves the mirror as it was.
        if (!ok) return;
        const std::string* type = json_text(d, "requestType");
        if (type && apply_response(link, *type, id, json_object_member(d, "responseData"))) ctx_->notify();
    }

    // Takes the answer to one of the connection's own requests into the
    // state; false when it was not one of them.
    bool apply_response(WsLink& link, std::string_view type, std::string_view id, const Json& data) {
        if (type == "GetSceneList") {
            const std::string* scene = json_text(data, "currentProgramSceneName");
            // A missing "scenes" member yields null, which collect_names turns into an empty list.
            // The names are prepared before update, leaving only the assignments inside it.
            auto names = name_texts(collect_obs_scene_names(data.value("scenes", Json())));
            ctx_->update([&](ObsState& s) {
                s.program_scene = scene ? live::obs_name_text(*scene) : std::string();
                s.scenes = std::move(names);
            });
        } else if (type == "GetInputList") {
            // Asked for by the names as OBS knows them.
            auto names = collect_obs_input_names(data.value("inputs", Json()));
            ctx_->update([&](ObsState& s) { s.inputs = name_texts(names); });
            // GetInputMute answers carry the mute flag but not the input, so OBS's own name
            // travels in the requestId: "mute:Mic" comes back, and substr(5) gives "Mic". Three
            // inputs lead to three requests.
            for (const auto& name : names)
                send_request(link, "GetInputMute", "mute:" + name, Json{{"inputName", name}});
        } else if (type == "GetInputMute") {
            if (!id.starts_with("mute:")) return false;
            // Everything after the prefix is the name, so a name with a colon in it stays whole.
            // It is converted to the form used as key in input_muted.
            std::string name = live::obs_name_text(id.substr(5));
            ctx_->update([&](ObsState& s) { s.input_muted[name] = json_true(data, "inputMuted"); });
        } else if (type == "GetRecordStatus") {
            ctx_->update([&](ObsState& s) { s.record_active = json_true(data, "outputActive"); });
        } else if (type == "GetStreamStatus") {
            ctx_->update([&](ObsState& s) { s.stream_active = json_true(data, "outputActive"); });
        } else if (type == "GetVirtualCamStatus") {
            ctx_->update([&](ObsState& s) { s.virtual_cam_active = json_true(data, "outputActive"); });
        } else {
            // False keeps on_response from notifying when nothing was taken in.
            return false;
        }
        return true;
    }

    std::shared_ptr<ObsContext> ctx_;
    uint64_t counter_ = 1;
    std::map<std::string, ReplySender> pending_;  // action requests by requestId
    // Set once by on_identified and not cleared; a new connection gets a new session.
    bool identified_ = false;
};

// Returns an empty list when the value is not an array. Duplicate names are kept.
std::vector<std::string> collect_names(const Json& array, std::string_view key, bool reverse) {
    std::vector<std::string> names;
    if (!array.is_array()) return names;
    for (const Json& element : array)
        if (const std::string* name = json_text(element, key)) names.push_back(*name);
    if (reverse) std::reverse(names.begin(), names.end());
    return names;
}

}  // namespace

ObsClient obs_client_new() { return ObsClient{}; }

void obs_configure(ObsClient& client, const config::Obs& section, live::Notifier notifier,
                   boost::asio::io_context& io) {
    bool same = section.address == client.address && section.password == client.password;
    bool blank = unicode::trim(section.address).empty();
    // The same address with no task running passes this check when it is not blank, so a loop is
    // then started.
    if (same && (client.task.present() || blank)) return;
    client.address = section.address;
    client.password = section.password;
    // Stopped before the state is reset; the other way round, the old loop could still write its
    // status over the fresh state.
    client.task.abort();
    // An empty sender is what obs_action_request takes as "not set up".
    client.requests = {};
    {
        // The inner block releases the mutex before a new loop is started.
        auto lock = obs_state_lock(*client.state);
        client.state->state = ObsState{};
    }
    if (blank) return;
    auto [sender, receiver] = make_channel<ObsRequest>();
    client.requests = std::move(sender);
    client.task = obs_connection_loop(io, client.address, client.password, client.state, std::move(notifier),
                                      std::move(receiver), client.timings);
}

TaskHandle obs_connection_loop(boost::asio::io_context& io, std::string address, std::string password,
                               std::shared_ptr<SharedObsState> state, live::Notifier notifier,
                               Receiver<ObsRequest> requests, ObsTimings timings) {
    auto control = std::make_shared<TaskControl>();
    auto ctx = std::make_shared<ObsContext>(ObsContext{{std::move(state), std::move(notifier), control},
                                                       std::move(password), std::move(requests)});
    // A shared slot for the session: both hooks hold the same one, so the end hook sees the
    // session that the latest begin hook put there.
    auto current = std::make_shared<std::shared_ptr<ObsSession>>();
    ConnectionHooks hooks;
    // The address is fixed for the life of the loop, so the URL is worked out once, when the hook
    // is made.
    hooks.begin = [ctx, current, url = obs_url(address), timings] {
        bool changed = false;
        ctx->update([&](ObsState& s) { changed = live::begin_attempt(s.status); });
        if (changed) ctx->notify();
        *current = std::make_shared<ObsSession>(ctx);
        WsOptions options;
        options.url = url;
        options.open_timeout = timings.open_timeout;
        return WsAttempt{std::move(options), *current};
    };
    hooks.end = [ctx, current, timings](const WsEnd& end) -> std::optional<std::chrono::milliseconds> {
        // Must come before the reset below, which drops the session and its identified flag.
        std::string text = obs_end_text(end, *current && (*current)->identified());
        current->reset();  // pending actions see their answer channel close
        ctx->requests.set_waker({});
        // Starts from a blank ObsState, so scenes, mute flags and output flags vanish together
        // with the connection.
        ObsState failed;
        failed.status = status::Failed{text};
        bool changed = false;
        ctx->update([&](ObsState& s) {
            // Compared before the move empties failed. While OBS stays closed, the second refused
            // attempt produces the same state as the first, and the notifier is not called again.
            changed = s != failed;
            s = std::move(failed);
        });
        if (changed) ctx->notify();
        while (auto request = ctx->requests.try_receive()) request->reply.send(fail(std::string(kNotConnected)));
        // Requests still queued were refused just above, so they do not wait out the pause, 5
        // seconds by default. A refused login is retried after the same pause.
        return timings.retry_pause;
    };
    return start_connection_loop(io, std::move(control), std::move(hooks));
}

std::string obs_url(std::string_view address) {
    std::string_view rest = unicode::trim(address);
    if (rest.starts_with("ws://")) rest.remove_prefix(5);
    if (rest.find(':') != std::string_view::npos) return fmt::format("ws://{}", rest);
    return fmt::format("ws://{}:{}", rest, kObsDefaultPort);
}

std::string obs_auth_string(std::string_view password, std::string_view salt, std::string_view challenge) {
    // The challenge is appended to the 44-character Base64 text of the first hash, not to its raw
    // bytes.
    return base64_sha256(base64_sha256(password, salt), challenge);
}

std::vector<std::string> collect_obs_scene_names(const Json& scenes) {
    // Reversed: an answer listing A, B, C gives C, B, A.
    return collect_names(scenes, "sceneName", true);
}

std::vector<std::string> collect_obs_input_names(const Json& inputs) {
    return collect_names(inputs, "inputName", false);
}

// The flag matters for three kinds of end only: a closed stream, a close frame and a read error
// before Identified are all put down to the login. Failures to open and the handler's own text
// read the same either way.
std::string obs_end_text(const WsEnd& end, bool identified) {
    switch (end.kind) {
        case WsEndKind::OpenTimeout: return "keine Antwort";
        case WsEndKind::OpenIo: return "OBS läuft nicht oder der WebSocket-Server ist aus";
        case WsEndKind::StreamEnded: return identified ? "Verbindung geschlossen" : std::string(kLoginRefused);
        case WsEndKind::CloseFrame: return identified ? "OBS hat die Verbindung beendet" : std::string(kLoginRefused);
        case WsEndKind::ReadError: return identified ? end.text : std::string(kLoginRefused);
        case WsEndKind::OpenOther:
        case WsEndKind::SendError:
        case WsEndKind::ByHandler: return end.text;
    }
    return end.text;
}

}  // namespace vestrel::net
