// The service states the engine publishes for the window: the state of a
// service connection (ServiceStatus), of one MQTT connection (MqttStatus),
// the mirror of OBS's state (ObsState) and the Home Assistant entity list.
#pragma once

#include "core/unicode.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vestrel::live {

// The state of the Home Assistant connection, the GitLab account or the OBS
// connection: Off (not set up), Connecting, Connected (a text: the Home
// Assistant version, the GitLab user name, empty for OBS), Failed (the error).
namespace service_status {
struct Off { bool operator==(const Off&) const = default; };
struct Connecting { bool operator==(const Connecting&) const = default; };
struct Connected { std::string text; bool operator==(const Connected&) const = default; };
struct Failed { std::string error; bool operator==(const Failed&) const = default; };
}  // namespace service_status
using ServiceStatus = std::variant<service_status::Off, service_status::Connecting,
                                   service_status::Connected, service_status::Failed>;

// A connection attempt begins: the status becomes Connecting, except that a
// retry keeps the last failure on show until the attempt ends itself, so a
// peer that stays unreachable changes nothing and wakes nobody. True when the
// status changed.
inline bool begin_attempt(ServiceStatus& status) {
    if (std::holds_alternative<service_status::Failed>(status) ||
        std::holds_alternative<service_status::Connecting>(status)) {
        return false;
    }
    status = service_status::Connecting{};
    return true;
}

// The state of one MQTT connection.
namespace mqtt_status {
struct NotConnected { bool operator==(const NotConnected&) const = default; };
struct Connected { bool operator==(const Connected&) const = default; };
struct Failed { std::string error; bool operator==(const Failed&) const = default; };
}  // namespace mqtt_status
using MqttStatus = std::variant<mqtt_status::NotConnected, mqtt_status::Connected, mqtt_status::Failed>;

// What the OBS connection mirrors of OBS's state.
struct ObsState {
    ServiceStatus status;                 // Off while no address is set
    std::string program_scene;            // current program scene name
    std::vector<std::string> scenes;      // scene names
    std::vector<std::string> inputs;      // input names
    std::map<std::string, bool> input_muted;  // input name -> muted, for inputs whose state is known
    bool record_active = false;
    bool stream_active = false;
    bool virtual_cam_active = false;
    bool operator==(const ObsState&) const = default;
};

// A name of OBS (a scene, an input) as the state mirrors it, and the form in
// which a configured name is compared with the mirrored ones: control
// characters replaced, cut to the length of a name from outside.
inline std::string obs_name_text(std::string_view name) {
    return unicode::outside_text(name, unicode::kOutsideNameChars);
}

// One entry of the Home Assistant entity list: the entity id and its
// "friendly_name" (the id when it has none).
struct HaEntity {
    std::string entity_id;
    std::string name;
    bool operator==(const HaEntity&) const = default;
};

// The published entity list: replaced whole, never changed in place, and
// compared by identity.
using HaEntityList = std::shared_ptr<const std::vector<HaEntity>>;

}  // namespace vestrel::live
