/*
 * Plays the server side of the OBS WebSocket login and answers requests from an in-memory model. A
 * connection gets op 0 when it opens, must send an acceptable op 1 to enter identified_, and from
 * then on its op 6 messages run through on_request and answer, which read or change the model.
 * mutex_ guards the model, the recorded messages and the identified ids, because the test's thread
 * uses them while the peer's callbacks run. It is not recursive, so answer and emit_locked, which
 * are called with it held, must not lock it again.
 */
#include "obs_peer.hpp"

#include <algorithm>
#include <utility>

namespace vestrel::net::testing {

namespace {

Json message(int op, Json d) { return Json{{"op", op}, {"d", std::move(d)}}; }

}  // namespace

// The handlers capture this, and a client may connect as soon as peer_ exists. Members are built
// in the order the class declares them, so the mutex, the model and the records are ready before
// it.
ObsPeer::ObsPeer(ObsModel model, PeerOptions options)
    : model_(std::move(model)),
      peer_(std::move(options), PeerHandlers{
                                    .on_open =
                                        [this](PeerConnection& c) {
                                            Json hello{{"obsWebSocketVersion", "5.4.2"}, {"rpcVersion", 1}};
                                            // Needed for ask_auth, which change() may flip while
                                            // clients connect.
                                            std::lock_guard lock(mutex_);
                                            if (model_.ask_auth)
                                                hello["authentication"] = {{"challenge", kObsExampleChallenge},
                                                                           {"salt", kObsExampleSalt}};
                                            c.send(message(0, hello).dump());
                                        },
                                    .on_text = [this](PeerConnection& c, std::string text) { on_text(c, text); },
                                }) {}

std::vector<Json> ObsPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Json> ObsPeer::requests() const {
    std::vector<Json> out;
    // received() locks and returns a copy, so this loop runs without the mutex.
    for (const Json& m : received())
        if (m.value("op", -1) == 6) out.push_back(m["d"]);
    return out;
}

std::vector<Json> ObsPeer::identifies() const {
    std::vector<Json> out;
    for (const Json& m : received())
        if (m.value("op", -1) == 1) out.push_back(m["d"]);
    return out;
}

void ObsPeer::emit(const std::string& type, Json data) {
    peer_.each([&](PeerConnection& c) {
        // A client that has not finished Identify is skipped. emit_locked takes data by value and
        // moves it into the message, so each client gets its own copy.
        std::lock_guard lock(mutex_);
        if (identified_.contains(c.id())) emit_locked(c, type, data);
    });
}

// The caller must hold mutex_, as emit and answer do.
void ObsPeer::emit_locked(PeerConnection& c, const std::string& type, Json data) {
    c.send(message(5, Json{{"eventType", type}, {"eventIntent", 1}, {"eventData", std::move(data)}}).dump());
}

void ObsPeer::on_text(PeerConnection& c, const std::string& text) {
    // With exceptions off, bad JSON becomes a discarded value. That is no object, so op stays -1
    // and the text is recorded but gets no reply.
    Json m = Json::parse(text, nullptr, false);
    {
        // Recorded before any reply goes out, so a client that has its answer will find its
        // message in received(). The lock ends with this block because on_request takes the same
        // mutex.
        std::lock_guard lock(mutex_);
        received_.push_back(m);
    }
    int op = m.is_object() ? m.value("op", -1) : -1;
    if (op == 1) {
        const Json& d = m["d"];
        bool ask_auth = false;
        {
            std::lock_guard lock(mutex_);
            ask_auth = model_.ask_auth;
        }
        bool auth_ok = !ask_auth || (d.contains("authentication") && d["authentication"] == kObsExampleAuth);
        if (d.value("rpcVersion", 0) != 1 || !auth_ok) {
            c.close(4009);
            return;
        }
        {
            // Marked before op 2 is sent, so emit already reaches a client that has seen that
            // reply.
            std::lock_guard lock(mutex_);
            identified_.insert(c.id());
        }
        c.send(message(2, Json{{"negotiatedRpcVersion", 1}}).dump());
    } else if (op == 6) {
        on_request(c, m["d"]);
    }
}

void ObsPeer::on_request(PeerConnection& c, const Json& d) {
    std::string type = d.value("requestType", "");
    // Held until the response is sent, so change() and emit() on the test's thread cannot come
    // between a change of the model, its event and the response.
    std::lock_guard lock(mutex_);
    // No response goes out here, though on_text has already recorded the request.
    if (!identified_.contains(c.id()) || model_.withheld.contains(type)) return;
    bool ok = true;
    std::string comment;
    Json data = answer(type, d.value("requestData", Json::object()), c, ok, comment);
    Json status{{"result", ok}, {"code", ok ? 100 : 600}};
    if (!ok) status["comment"] = comment;
    Json response{{"requestType", type}, {"requestId", d.value("requestId", "")}, {"requestStatus", status}};
    if (ok && !data.is_null()) response["responseData"] = data;
    c.send(message(7, response).dump());
}

// The model's answer to one request; may emit the events OBS would.
Json ObsPeer::answer(const std::string& type, const Json& data, PeerConnection& c, bool& ok, std::string& comment) {
    ObsModel& m = model_;
    if (type == "GetSceneList") {
        // For scenes A, B, C the loop runs i = 2, 1, 0 and gives C index 0, B index 1 and A index
        // 2. Testing i before lowering it ends the loop at once for an empty list.
        Json scenes = Json::array();
        // OBS lists the bottom scene first, with rising indexes.
        for (size_t i = m.scenes.size(); i-- > 0;)
            scenes.push_back({{"sceneIndex", m.scenes.size() - 1 - i}, {"sceneName", m.scenes[i]}});
        return {{"currentProgramSceneName", m.program_scene}, {"currentPreviewSceneName", nullptr}, {"scenes", scenes}};
    }
    if (type == "GetInputList") {
        Json inputs = Json::array();
        for (const auto& name : m.inputs) inputs.push_back({{"inputName", name}, {"inputKind", "wasapi_input_capture"}});
        return {{"inputs", inputs}};
    }
    std::string input = data.value("inputName", "");
    if (type == "GetInputMute") {
        // Looked up first, as operator[] would add an unknown name to the map.
        if (!m.muted.contains(input)) {
            ok = false;
            comment = "No source was found by the name of `" + input + "`.";
            return nullptr;
        }
        return {{"inputMuted", m.muted[input]}};
    }
    if (type == "GetRecordStatus") return {{"outputActive", m.recording}, {"outputPaused", false}};
    if (type == "GetStreamStatus") return {{"outputActive", m.streaming}, {"outputReconnecting", false}};
    if (type == "GetVirtualCamStatus") return {{"outputActive", m.virtual_cam}};
    if (type == "SetCurrentProgramScene") {
        std::string scene = data.value("sceneName", "");
        if (std::find(m.scenes.begin(), m.scenes.end(), scene) == m.scenes.end()) {
            ok = false;
            comment = "No source was found by the name of `" + scene + "`.";
            return nullptr;
        }
        m.program_scene = scene;
        // The event goes to the asking connection alone, and ahead of the response, which
        // on_request sends after this returns.
        emit_locked(c, "CurrentProgramSceneChanged", {{"sceneName", scene}});
        return nullptr;
    }
    // flag refers to the model's own field, so the event and the response both carry the state
    // after the flip.
    auto toggle = [&](bool& flag, const char* event) -> Json {
        flag = !flag;
        emit_locked(c, event, {{"outputActive", flag}, {"outputState", flag ? "OBS_WEBSOCKET_OUTPUT_STARTED" : "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
        return {{"outputActive", flag}};
    };
    if (type == "ToggleRecord") return toggle(m.recording, "RecordStateChanged");
    if (type == "ToggleStream") return toggle(m.streaming, "StreamStateChanged");
    if (type == "ToggleVirtualCam") return toggle(m.virtual_cam, "VirtualcamStateChanged");
    if (type == "ToggleInputMute") {
        bool now = !m.muted[input];
        m.muted[input] = now;
        emit_locked(c, "InputMuteStateChanged", {{"inputName", input}, {"inputMuted", now}});
        return {{"inputMuted", now}};
    }
    ok = false;
    comment = "Your request type is not valid.";
    return nullptr;
}

}  // namespace vestrel::net::testing
