// The section "Dienste": the connection settings of Home Assistant, GitLab,
// OBS, the Tailscale VPN client and the MQTT servers, each beside the state
// of the engine's connection to it. The panel edits only the window's
// configuration; the frame sends it when it changed and is valid.
#pragma once

#include "config/records.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"
#include "gui/widgets/value_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui {

inline constexpr float kServicesMaxWidth = 800.0f;
inline constexpr float kServiceFieldWidth = 300.0f;
inline constexpr float kMqttFieldWidth = 240.0f;
inline constexpr uint16_t kMqttPlainPort = 1883;
inline constexpr uint16_t kMqttTlsPort = 8883;

// The name of a server added to the list: "Server {}" with the number of
// servers + 1, counted on while a server has that name (the search starting
// again from the first server each time).
std::string next_mqtt_server_name(const std::vector<config::MqttServer>& servers);

// The port after the user flipped TLS: 1883 becomes 8883 when switched on,
// 8883 becomes 1883 when switched off, any other port stays.
uint16_t tls_port_after_flip(uint16_t port, bool tls_now);

// "Verbunden, {} {}" with the scene count and "Szene" or "Szenen".
std::string obs_connected_text(size_t scenes);

// The status row of a server card: "Noch nicht gespeichert" while the list
// is invalid, else by the engine's state of the server (none: not known yet).
StatusText mqtt_server_status(const StatusColours& colours, bool list_invalid,
                              const std::optional<live::MqttStatus>& state);

// The engine's state of a server: the first entry whose name equals the
// server's byte for byte.
std::optional<live::MqttStatus> mqtt_state_of(const Snapshot& snap, const std::string& name);

// What the MQTT list asks for in one frame, carried out after it is drawn.
struct MqttListRequests {
    std::optional<std::pair<size_t, std::string>> rename;
    std::optional<size_t> remove;
    std::optional<size_t> editing_name;  // the server whose name field has the keyboard focus
};

void services_panel(SettingsWindow& w, const Snapshot& snap);
void ha_section(config::HomeAssistant& ha, const StatusColours& colours, const Snapshot& snap);
void gitlab_section(config::Gitlab& gitlab, const StatusColours& colours, const Snapshot& snap);
void obs_section(config::Obs& obs, const StatusColours& colours, const Snapshot& snap);
void vpn_section(config::Vpn& vpn);
void mqtt_server_form(config::MqttServer& server, size_t index, const std::optional<live::MqttStatus>& state,
                      const std::optional<std::string>& validation, const StatusColours& colours,
                      MqttListRequests& requests);

}  // namespace vestrel::gui
