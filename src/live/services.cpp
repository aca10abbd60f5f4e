// The services before they exist: the hub holds nothing and watches nothing,
// every status is Off, no MQTT connection is made, and every network action
// reports a failure with the texts a service that is not set up gives. The
// services replace this file without touching the engine.
#include "live/services.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vestrel::live {

struct LiveHubImpl {
    EventSender events;
};

LiveHub::LiveHub() = default;
LiveHub::LiveHub(LiveHub&&) noexcept = default;
LiveHub& LiveHub::operator=(LiveHub&&) noexcept = default;
LiveHub::~LiveHub() = default;

namespace {

const HaEntityList& empty_entity_list() {
    static const HaEntityList list = std::make_shared<const std::vector<HaEntity>>();
    return list;
}

void report(const EventSender& events, std::string label, std::optional<ControlId> control, bool quiet,
            const ReadyFailure& failure) {
    events.send(engine::event::ActionResult{std::move(label), failure.short_text, failure.log, false, control,
                                            quiet});
}

}  // namespace

LiveHub live_hub_new(EventSender events) {
    LiveHub hub;
    hub.impl = std::make_unique<LiveHubImpl>(LiveHubImpl{std::move(events)});
    return hub;
}

void apply_live_sources(Runtime&, LiveHub&, const config::Config&) {}

LiveValues collect_live_values(const LiveHub&) { return {}; }

std::optional<std::string> front_app(const LiveHub&) { return std::nullopt; }

bool screen_is_locked(const LiveHub&) { return false; }

ServiceStatus ha_connection_status(const LiveHub&) { return service_status::Off{}; }
ServiceStatus gitlab_account_status(const LiveHub&) { return service_status::Off{}; }
ServiceStatus obs_status(const ObsClient&) { return service_status::Off{}; }
ObsState obs_snapshot(const ObsClient&) { return ObsState{}; }

HaEntityList ha_entity_list(const LiveHub&) { return empty_entity_list(); }

void request_live_refresh(const LiveHub&, const LiveSource&) {}

void sync_mqtt_servers(Runtime&, MqttConnections&, const std::vector<config::MqttServer>&) {}

std::optional<std::pair<std::string, MqttStatus>> mqtt_status_of(const MqttConnections&, const config::MqttServer&) {
    return std::nullopt;
}

MqttPublishJob prepare_mqtt_publish(const MqttConnections&, const std::string& server, const std::string& topic,
                                    const std::string& message, bool retain, uint8_t qos) {
    MqttPublishJob job;
    job.server = server;
    job.topic = topic;
    job.payload = message;
    job.retain = retain;
    job.qos = qos;
    job.client = ReadyFailure{"Fehler", fmt::format("MQTT-Server „{}“ ist nicht eingerichtet", server)};
    return job;
}

void mqtt_publish_task(Runtime&, MqttPublishJob job, EventSender events, std::string label,
                       std::optional<ControlId> control, bool quiet) {
    if (const auto* failure = std::get_if<ReadyFailure>(&job.client)) {
        report(events, std::move(label), control, quiet, *failure);
    }
}

ObsActionJob obs_action_request(const ObsClient&, config::ObsCommand, const std::optional<std::string>&) {
    return ObsActionJob{ReadyFailure{"Kein OBS", "OBS ist nicht eingerichtet (Seite „Dienste“)"}};
}

void obs_request_task(Runtime&, ObsActionJob job, EventSender events, std::string label,
                      std::optional<ControlId> control, bool quiet) {
    if (const auto* failure = std::get_if<ReadyFailure>(&job.request)) {
        report(events, std::move(label), control, quiet, *failure);
    }
}

HaPrepared check_ha_service(const LiveHub&, const std::string&, const std::string&,
                            const std::optional<std::string>&) {
    return ReadyFailure{"Kein HA", "Home Assistant ist nicht eingerichtet (Seite „Dienste“)"};
}

std::pair<std::string, HaPrepared> ha_adjust_step(const LiveHub& hub, const std::string& entity, int32_t step) {
    return {fmt::format("{} {:+}", entity, step), check_ha_service(hub, "homeassistant.update_entity", entity, {})};
}

void ha_request_task(Runtime&, HaRequest request, EventSender events, std::string label,
                     std::optional<ControlId> control, bool quiet) {
    if (const auto* failure = std::get_if<ReadyFailure>(&request.call)) {
        report(events, std::move(label), control, quiet, *failure);
    }
}

JobResult run_http_action(const std::string&, const std::string&, const std::vector<config::Pair>&,
                          const std::vector<config::Pair>&, const std::optional<std::string>&) {
    return JobResult{"Fehler", "HTTP-Anfragen sind in dieser Version nicht verfügbar", false};
}

Result<nlohmann::json> gitlab_latest_pipeline(const config::Gitlab&, const std::string&,
                                              const std::optional<std::string>&) {
    return Error::msg("GitLab ist in dieser Version nicht verfügbar");
}

Result<std::string> gitlab_retry_pipeline(const config::Gitlab&, const std::string&,
                                          const std::optional<std::string>&) {
    return Error::msg("GitLab ist in dieser Version nicht verfügbar");
}

}  // namespace vestrel::live
