#include "ha_peer.hpp"

#include <utility>

namespace vestrel::net::testing {

HaPeer::HaPeer(HaModel model, PeerOptions options)
    : model_(std::move(model)),
      peer_(
          [&] {
              options.path = "/api/websocket";
              return std::move(options);
          }(),
          PeerHandlers{
              .on_open =
                  [this](PeerConnection& c) {
                      std::lock_guard lock(mutex_);
                      c.send(Json{{"type", "auth_required"}, {"ha_version", model_.version}}.dump());
                  },
              .on_text = [this](PeerConnection& c, std::string text) { on_text(c, text); },
          }) {}

std::vector<Json> HaPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Json> HaPeer::of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& m : received())
        if (m.is_object() && m.value("type", "") == type) out.push_back(m);
    return out;
}

int HaPeer::id_faults() const {
    std::lock_guard lock(mutex_);
    return id_faults_;
}

void HaPeer::state_changed(const std::string& entity, Json new_state) {
    peer_.each([&](PeerConnection& c) {
        std::lock_guard lock(mutex_);
        if (!authenticated_.contains(c.id()) || !subscription_.contains(c.id())) return;
        Json data{{"entity_id", entity}, {"old_state", nullptr}, {"new_state", new_state}};
        c.send(Json{{"id", subscription_[c.id()]},
                    {"type", "event"},
                    {"event", {{"event_type", "state_changed"}, {"data", data}, {"origin", "LOCAL"}}}}
                   .dump());
    });
}

void HaPeer::send_raw(const std::string& text) {
    peer_.each([&](PeerConnection& c) {
        std::lock_guard lock(mutex_);
        if (authenticated_.contains(c.id())) c.send(text);
    });
}

void HaPeer::on_text(PeerConnection& c, const std::string& text) {
    Json m = Json::parse(text, nullptr, false);
    std::lock_guard lock(mutex_);
    received_.push_back(m);
    std::string type = m.is_object() ? m.value("type", "") : "";
    if (type == "auth") {
        if (m.value("access_token", "") == model_.token) {
            authenticated_.insert(c.id());
            c.send(Json{{"type", "auth_ok"}, {"ha_version", model_.version}}.dump());
        } else {
            c.send(Json{{"type", "auth_invalid"}, {"message", "Invalid access token or password"}}.dump());
            c.close(1000);
        }
        return;
    }
    if (!authenticated_.contains(c.id())) return c.close(1008);
    on_command(c, m);
}

void HaPeer::on_command(PeerConnection& c, const Json& m) {
    uint64_t id = m.value("id", uint64_t{0});
    if (id <= last_id_[c.id()]) ++id_faults_;
    last_id_[c.id()] = id;
    std::string type = m.value("type", "");
    auto result = [&](bool success, Json body) {
        Json answer{{"id", id}, {"type", "result"}, {"success", success}};
        if (success) answer["result"] = body;
        else answer["error"] = body;
        c.send(answer.dump());
    };
    if (type == "ping") {
        c.send(Json{{"id", id}, {"type", "pong"}}.dump());
    } else if (type == "get_states") {
        if (model_.refuse_states) result(false, {{"code", "unknown_error"}, {"message", "Datenbank nicht bereit"}});
        else result(true, model_.states);
    } else if (type == "subscribe_events") {
        subscription_[c.id()] = id;
        result(true, nullptr);
    } else if (type == "call_service") {
        if (model_.calls == HaCallMode::Succeed) result(true, {{"context", {{"id", "01HX"}}}});
        else if (model_.calls == HaCallMode::Refuse) result(false, {{"code", "not_found"}, {"message", model_.refusal}});
        else if (model_.calls == HaCallMode::NoVerdict) c.send(Json{{"id", id}, {"type", "result"}, {"result", nullptr}}.dump());
    } else {
        result(false, {{"code", "unknown_command"}, {"message", "Unknown command."}});
    }
}

}  // namespace vestrel::net::testing
