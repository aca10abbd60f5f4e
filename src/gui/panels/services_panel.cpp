/*
 * Draws the connection forms for Home Assistant, GitLab, OBS, the VPN client and the MQTT servers,
 * and turns the engine's states from the snapshot into status lines. services_panel hands the
 * cards references into w.config, so most fields change the configuration in place. Renaming or
 * removing an MQTT server is instead noted in MqttListRequests while the cards are drawn, and
 * mqtt_list carries it out after its loop, the rename before the removal. The rename session in
 * w.mqtt_rename outlives the frame and refers to its server by index, so it must end when that
 * index stops fitting.
 */
#include "gui/panels/services_panel.hpp"

#include "config/bindings.hpp"
#include "config/store.hpp"
#include "gui/widgets/rename_field.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

constexpr float kPortFieldWidth = 72.0f;

const char* kHaAddressHint = "http://homeassistant.local:8123";
const char* kObsLocalAddress = "localhost:4455";
const char* kMqttHostHint = "z. B. 192.168.1.20 oder broker.local";

// A text field on an optional text: shown empty while unset; an empty text
// unsets it, any other is stored as typed.
bool optional_text_field(RightToLeft& rtl, std::string_view id, std::optional<std::string>& value, float width,
                         std::string_view hint, bool password = false) {
    // The field edits a copy, which is written back on a change alone. A frame without an edit
    // thus leaves an unset value unset instead of turning it into an empty text.
    std::string text = value.value_or("");
    if (!row_text_field(rtl, id, text, width, hint, password)) return false;
    value = optional_from_edit(std::move(text));
    return true;
}

}  // namespace

// Removals leave gaps, so the count alone is not enough: with "Server 1" and "Server 3" in the
// list, n starts at 3, is taken, and the result is "Server 4"; the free 2 is not looked for. The
// loop ends because n grows with each hit and the list is finite.
std::string next_mqtt_server_name(const std::vector<config::MqttServer>& servers) {
    size_t n = servers.size() + 1;
    for (bool taken = true; taken;) {
        taken = false;
        std::string name = fmt::format("Server {}", n);
        for (const auto& s : servers) {
            if (s.name == name) {
                taken = true;
                ++n;
                break;
            }
        }
    }
    return fmt::format("Server {}", n);
}

// Only the default port of the mode being left is replaced: 8883 entered with TLS off stays when
// TLS goes on, and turns into 1883 when it goes off again. A port such as 8884 is kept both ways.
uint16_t tls_port_after_flip(uint16_t port, bool tls_now) {
    if (tls_now && port == kMqttPlainPort) return kMqttTlsPort;
    if (!tls_now && port == kMqttTlsPort) return kMqttPlainPort;
    return port;
}

std::string obs_connected_text(size_t scenes) {
    return fmt::format("Verbunden, {} {}", scenes, scenes == 1 ? "Szene" : "Szenen");
}

StatusText mqtt_server_status(const StatusColours& c, bool list_invalid, const std::optional<live::MqttStatus>& state) {
    namespace ms = live::mqtt_status;
    // Checked first because an invalid list is not sent, so the engine's states belong to an older
    // one. The check covers the whole list, so one bad entry puts every card into this state.
    if (list_invalid) return {"Noch nicht gespeichert", c.off};
    // No entry in the snapshot reads the same as NotConnected: a server just added or renamed,
    // whose name the engine does not report yet, shows as connecting.
    if (!state || std::holds_alternative<ms::NotConnected>(*state)) return {"Verbindet …", c.connecting};
    if (std::holds_alternative<ms::Connected>(*state)) return {"Verbunden", c.connected};
    const auto& failed = std::get<ms::Failed>(*state);
    return {fmt::format("Nicht erreichbar: {}", truncate_chars(failed.error, kServiceErrorChars)), c.failed};
}

std::optional<live::MqttStatus> mqtt_state_of(const Snapshot& snap, const std::string& name) {
    for (const auto& [server, status] : snap.mqtt_statuses) {
        if (server == name) return status;
    }
    return std::nullopt;
}

void ha_section(config::HomeAssistant& ha, const StatusColours& colours, const Snapshot& snap) {
    const Palette& p = current_palette();
    form_row("Adresse", [&](RightToLeft& rtl) { row_text_field(rtl, "ha-url", ha.url, kServiceFieldWidth, kHaAddressHint); });
    separator_line();
    vspace(8.0f);
    described_row("Langzeit-Token",
                  "In Home Assistant: dein Profil → Sicherheit → Langlebige Zugangstoken → Token erstellen.",
                  p.text_secondary,
                  [&](RightToLeft& rtl) { row_text_field(rtl, "ha-token", ha.token, kServiceFieldWidth, {}, true); },
                  kServiceFieldWidth);
    vspace(8.0f);
    separator_line();
    // Without an entity list the count is 0. The text is built whatever the state is and passed on
    // beside ha_status.
    size_t entities = snap.ha_entities ? snap.ha_entities->size() : 0;
    service_status_line(colours, snap.ha_status, fmt::format("Verbunden, {} Entitäten", entities));
}

void gitlab_section(config::Gitlab& gitlab, const StatusColours& colours, const Snapshot& snap) {
    const Palette& p = current_palette();
    std::string hint(config::kGitlabDefaultUrl);
    form_row("Adresse", [&](RightToLeft& rtl) { row_text_field(rtl, "gitlab-url", gitlab.url, kServiceFieldWidth, hint); });
    separator_line();
    vspace(8.0f);
    described_row("Zugangstoken",
                  "In GitLab: Einstellungen → Zugangstoken. Zum Anzeigen reicht „read_api“, zum Neustarten von "
                  "Pipelines braucht es „api“.",
                  p.text_secondary,
                  [&](RightToLeft& rtl) { row_text_field(rtl, "gitlab-token", gitlab.token, kServiceFieldWidth, {}, true); },
                  kServiceFieldWidth);
    vspace(8.0f);
    separator_line();
    service_status_line(colours, snap.gitlab_status, "Angemeldet");
}

void obs_section(config::Obs& obs, const StatusColours& colours, const Snapshot& snap) {
    const Palette& p = current_palette();
    vspace(8.0f);
    std::string description = fmt::format(
        "In OBS: Werkzeuge → WebSocket-Servereinstellungen → „WebSocket-Server aktivieren“. Läuft OBS auf diesem "
        "Mac, ist das {}.",
        kObsLocalAddress);
    described_row("Adresse", description, p.text_secondary, [&](RightToLeft& rtl) {
        row_text_field(rtl, "obs-address", obs.address, kServiceFieldWidth, kObsLocalAddress);
    }, kServiceFieldWidth);
    vspace(8.0f);
    separator_line();
    vspace(8.0f);
    described_row("Passwort",
                  "Steht im selben Fenster von OBS unter „Verbindungsinformationen anzeigen“. Leer lassen, wenn dort "
                  "die Authentifizierung aus ist.",
                  p.text_secondary,
                  [&](RightToLeft& rtl) { row_text_field(rtl, "obs-password", obs.password, kServiceFieldWidth, {}, true); },
                  kServiceFieldWidth);
    vspace(8.0f);
    separator_line();
    service_status_line(colours, snap.obs_status, obs_connected_text(snap.obs_state.scenes.size()));
}

void vpn_section(config::Vpn& vpn) {
    const Palette& p = current_palette();
    vspace(8.0f);
    described_row("Tailscale-Programm",
                  "Leer lassen: vestrel findet die Tailscale-App von selbst. Sonst der volle Pfad zum Programm "
                  "„tailscale“.",
                  p.text_secondary, [&](RightToLeft& rtl) {
                      optional_text_field(rtl, "vpn-command", vpn.command, kServiceFieldWidth, "automatisch");
                  },
                  kServiceFieldWidth);
    vspace(8.0f);
}

void mqtt_server_form(config::MqttServer& server, size_t index, const std::optional<live::MqttStatus>& state,
                      const std::optional<std::string>& validation, const StatusColours& colours,
                      MqttListRequests& requests) {
    form_row("Name", [&](RightToLeft& rtl) {
        // The edit goes to a copy. server.name keeps the old text until mqtt_list runs the rename,
        // which has to move the actions naming this server along with it.
        std::string name = server.name;
        rtl.place(ImVec2(kMqttFieldWidth, kMinInteractSize.y));
        Response r = themed_text_edit("mqtt-name", name, field_options("z. B. Zuhause", kMqttFieldWidth));
        if (r.changed) requests.rename = std::make_pair(index, std::move(name));
        if (r.focused) requests.editing_name = index;
    });
    separator_line();
    form_row("Adresse und Port", [&](RightToLeft& rtl) {
        rtl.place(ImVec2(kPortFieldWidth, drop_down_height()));
        int port = server.port;
        if (number_field("mqtt-port", port, 1, 65535, kPortFieldWidth).changed) {
            // The clamp keeps the cast in range whatever the field returns: 65536 would wrap to
            // port 0.
            server.port = uint16_t(std::clamp(port, 1, 65535));
        }
        row_text_field(rtl, "mqtt-host", server.host, kMqttFieldWidth, kMqttHostHint);
    });
    separator_line();
    form_row("Verschlüsselt verbinden (TLS)", [&](RightToLeft& rtl) {
        rtl.place(kToggleSize);
        // By now server.tls holds the flipped value, which is what tls_port_after_flip expects.
        // The port moves in the same frame, so switching TLS on turns 1883 into 8883 at once.
        if (toggle_switch("mqtt-tls", server.tls).changed) server.port = tls_port_after_flip(server.port, server.tls);
    });
    separator_line();
    form_row("Benutzer", [&](RightToLeft& rtl) {
        optional_text_field(rtl, "mqtt-user", server.username, kMqttFieldWidth, "ohne Anmeldung");
    });
    separator_line();
    form_row("Passwort", [&](RightToLeft& rtl) {
        optional_text_field(rtl, "mqtt-password", server.password, kMqttFieldWidth, {}, true);
    });
    separator_line();
    StatusText status = mqtt_server_status(colours, validation.has_value(), state);
    status_dot_row(status.text, status.colour, [&](RightToLeft& rtl) {
        const char* text = "Server entfernen";
        rtl.place(ImVec2(button_width(text), kMinInteractSize.y));
        // Noted, not done: erasing here would destroy the server this form still refers to and
        // shift the ones mqtt_list has yet to draw.
        if (danger_text_button("mqtt-remove", text)) requests.remove = index;
    });
}

namespace {

void mqtt_list(SettingsWindow& w, const Snapshot& snap, const StatusColours& colours) {
    const Palette& p = current_palette();
    auto& servers = w.config.mqtt.servers;
    label("Server, an die die Aktion „MQTT-Nachricht“ senden kann. vestrel hält die Verbindung offen, damit ein "
          "Tastendruck sofort rausgeht.",
          kBody, p.text_secondary, area_width());
    vspace(4.0f);
    // Judged before the cards are drawn, so an edit made in this frame shows in the message and
    // the status rows on the next one.
    std::optional<std::string> validation = config::check_mqtt_servers(servers);
    if (validation) label(fmt::format("{} – solange wird nichts gespeichert.", *validation), kBody, p.red, area_width());
    if (servers.empty()) card_body([] { form_row("Noch kein Server eingerichtet.", {}); });
    MqttListRequests requests;
    for (size_t i = 0; i < servers.size(); ++i) {
        std::optional<live::MqttStatus> state = mqtt_state_of(snap, servers[i].name);
        ImGui::PushID("mqtt");
        // The cards share widget ids such as "mqtt-name"; the index on the ID stack keeps them
        // apart. Without it ImGui would mix up the fields of two servers.
        ImGui::PushID(int(i));
        card_body([&] { mqtt_server_form(servers[i], i, state, validation, colours, requests); });
        ImGui::PopID();
        ImGui::PopID();
        vspace(6.0f);
    }
    // A rename moves exactly the actions that named the server when its name
    // field began to be edited.
    if (requests.rename) {
        rename_in_session(w.config, w.mqtt_rename, config::RenameKind::MqttServer, requests.rename->first,
                          std::move(requests.rename->second));
    }
    // An optional without a value differs from every index, so the session also ends when no name
    // field has the focus, not just when another one takes it.
    if (w.mqtt_rename && requests.editing_name != w.mqtt_rename->index) w.mqtt_rename.reset();
    if (requests.remove && *requests.remove < servers.size()) {
        servers.erase(servers.begin() + ptrdiff_t(*requests.remove));
        // Indices behind the removed server drop by one: after removing 1 of 0, 1 and 2, the old 2
        // is the new 1. A session kept open could go on with the wrong server.
        w.mqtt_rename.reset();
    }
    if (text_button("mqtt-add", "MQTT-Server hinzufügen").clicked) {
        // The name is the one field set here; the others keep the defaults of MqttServer.
        // Appending waits for the end of the loop because push_back can move the servers the cards
        // refer to.
        config::MqttServer added;
        added.name = next_mqtt_server_name(servers);
        servers.push_back(std::move(added));
    }
    vspace(6.0f);
    help_text("Tokens und Passwörter stehen im Klartext in der Config-Datei auf diesem Mac.");
}

}  // namespace

void services_panel(SettingsWindow& w, const Snapshot& snap) {
    ScopedMaxWidth max_width(kServicesMaxWidth);
    StatusColours colours = status_colours(current_palette());
    page_heading("Dienste");
    config_error_frame(w);
    // Called with false as well, since EndDisabled has to match it either way; an early return in
    // between would unbalance ImGui's stack. config_error_frame is drawn before the block and so
    // is not disabled by it.
    ImGui::BeginDisabled(w.config_error.has_value());
    section_header("Home Assistant");
    card_body([&] { ha_section(w.config.homeassistant, colours, snap); });
    section_header("GitLab");
    card_body([&] { gitlab_section(w.config.gitlab, colours, snap); });
    section_header("OBS");
    card_body([&] { obs_section(w.config.obs, colours, snap); });
    section_header("VPN");
    card_body([&] { vpn_section(w.config.vpn); });
    section_header("MQTT-Server");
    mqtt_list(w, snap, colours);
    ImGui::EndDisabled();
}

}  // namespace vestrel::gui
