// What the control engine asks of the services and the live hub: the hub of
// live values (LiveHub, with its OBS client), the MQTT connection map, the
// network actions prepared on the engine task and run as tasks on the
// runtime (MQTT, OBS, Home Assistant), and the blocking requests that run on
// job threads (HTTP, GitLab).
//
// Does: declares every type and operation the engine calls, with the
// signatures the services keep. Does not: say how a service works inside;
// the bodies live in their own files (services_stub.cpp until the services
// exist: an empty hub, statuses Off, no MQTT connections, network actions
// that report failure).
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "engine/messages.hpp"
#include "live/live_source.hpp"
#include "live/live_value.hpp"
#include "live/service_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel {
class Runtime;
}

namespace vestrel::live {

using engine::ControlId;
using engine::EventSender;
using engine::JobResult;

// A request that cannot be made: the short word for the key and the log text.
struct ReadyFailure {
    std::string short_text;
    std::string log;
    bool operator==(const ReadyFailure&) const = default;
};

// ---------------------------------------------------------------- live hub

// The OBS client: its connection task and mirrored state (services).
struct ObsClientState;
struct ObsClient {
    std::shared_ptr<ObsClientState> state;
};

// The hub of live values; owned by the engine task alone.
struct LiveHubImpl;
struct LiveHub {
    LiveHub();
    LiveHub(LiveHub&&) noexcept;
    LiveHub& operator=(LiveHub&&) noexcept;
    ~LiveHub();

    std::unique_ptr<LiveHubImpl> impl;
    ObsClient obs;
};

// A hub whose notifier sends EngineEvent Refresh on events (dropped when the
// channel is closed). Starts nothing. Never fails.
LiveHub live_hub_new(EventSender events);

// Brings the hub in line with the configuration: wanted live sources, the
// front-application and screen-lock watchers, OBS settings, the Home
// Assistant connection. Reports no failure.
void apply_live_sources(Runtime& runtime, LiveHub& hub, const config::Config& config);

// The live values by source, copied under the hub's lock.
LiveValues collect_live_values(const LiveHub& hub);

// The front application as last seen; none before the first sighting or
// while not watched.
std::optional<std::string> front_app(const LiveHub& hub);

// Whether the last check said locked; false while not watched.
bool screen_is_locked(const LiveHub& hub);

ServiceStatus ha_connection_status(const LiveHub& hub);
ServiceStatus gitlab_account_status(const LiveHub& hub);
ServiceStatus obs_status(const ObsClient& obs);
// Every field of the OBS state except its status.
ObsState obs_snapshot(const ObsClient& obs);

// The shared entity list as last published (compared by identity).
HaEntityList ha_entity_list(const LiveHub& hub);

// Marks the source for an immediate refetch; returns at once.
void request_live_refresh(const LiveHub& hub, const LiveSource& source);

// ---------------------------------------------------------------- MQTT

struct MqttConnectionState;
// One connection of the engine's map: its task, client and status.
struct MqttConnection {
    std::shared_ptr<MqttConnectionState> state;
};
using MqttConnections = std::map<std::string, MqttConnection>;

// Drops connections whose server was removed or changed and connects new
// ones. Reports no failure.
void sync_mqtt_servers(Runtime& runtime, MqttConnections& connections,
                       const std::vector<config::MqttServer>& servers);

// The server's name and status, or none when the map has no connection for it.
std::optional<std::pair<std::string, MqttStatus>> mqtt_status_of(const MqttConnections& connections,
                                                                  const config::MqttServer& server);

// What prepare_mqtt_publish hands to mqtt_publish_task.
struct MqttClientHandle;
struct MqttPublishJob {
    std::string server;
    std::string topic;    // trimmed
    std::string payload;  // the message's bytes
    bool retain = false;
    uint8_t qos = 0;
    std::variant<std::shared_ptr<MqttClientHandle>, ReadyFailure> client;
};

// Never blocks, never fails: failures travel inside the job.
MqttPublishJob prepare_mqtt_publish(const MqttConnections& connections, const std::string& server,
                                    const std::string& topic, const std::string& message, bool retain,
                                    uint8_t qos);

// A task on the runtime that publishes (3 s limit) and sends exactly one
// ActionResult with the label, control and quiet flag.
void mqtt_publish_task(Runtime& runtime, MqttPublishJob job, EventSender events, std::string label,
                       std::optional<ControlId> control, bool quiet_on_success);

// ---------------------------------------------------------------- OBS

struct ObsRequestQueue;
struct ObsRequest {
    std::string request_type;
    std::string request_data;  // a JSON object as text
    std::shared_ptr<ObsRequestQueue> queue;
};
struct ObsActionJob {
    std::variant<ObsRequest, ReadyFailure> request;
};

ObsActionJob obs_action_request(const ObsClient& obs, config::ObsCommand command,
                                const std::optional<std::string>& name);

// A task that sends the request (8 s limit) and sends exactly one ActionResult.
void obs_request_task(Runtime& runtime, ObsActionJob job, EventSender events, std::string label,
                      std::optional<ControlId> control, bool quiet_on_success);

// ---------------------------------------------------------------- Home Assistant

struct HaCallChannel;
// A service call ready for the running connection.
struct HaCall {
    std::string domain;
    std::string service;
    std::string entity;
    std::string data;  // the service data, a JSON object as text
    std::shared_ptr<HaCallChannel> channel;
};
using HaPrepared = std::variant<HaCall, ReadyFailure>;

// What ha_request_task gets: the description (the "{}" of its log texts) and
// the prepared call.
struct HaRequest {
    std::string description;
    HaPrepared call;
};

HaPrepared check_ha_service(const LiveHub& hub, const std::string& service, const std::string& entity,
                            const std::optional<std::string>& data);

// The description ("{entity} {step:+}") and the call that moves the entity.
std::pair<std::string, HaPrepared> ha_adjust_step(const LiveHub& hub, const std::string& entity, int32_t step);

// A task that sends the call (8 s limit) and sends exactly one ActionResult.
void ha_request_task(Runtime& runtime, HaRequest request, EventSender events, std::string label,
                     std::optional<ControlId> control, bool quiet_on_success);

// ---------------------------------------------------------------- blocking requests

// The `http` action: checks, sends with a 10 s limit and sums up the answer.
// Blocks; never fails otherwise.
JobResult run_http_action(const std::string& method, const std::string& url,
                          const std::vector<config::Pair>& query, const std::vector<config::Pair>& headers,
                          const std::optional<std::string>& body);

// The latest pipeline of the project (and branch) as a JSON object. Blocks.
Result<nlohmann::json> gitlab_latest_pipeline(const config::Gitlab& gitlab, const std::string& project,
                                              const std::optional<std::string>& branch);

// Restarts the latest pipeline; a text naming it. Blocks.
Result<std::string> gitlab_retry_pipeline(const config::Gitlab& gitlab, const std::string& project,
                                          const std::optional<std::string>& branch);

}  // namespace vestrel::live
