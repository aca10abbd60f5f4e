// What the control engine asks of the services and the live hub: the hub of
// live values (LiveHub, with its OBS client), the MQTT connection map, the
// network actions prepared on the engine task and run as tasks on the
// runtime (MQTT, OBS, Home Assistant), and the blocking requests that run on
// job threads (HTTP, GitLab).
//
// Does: declares every operation the engine calls, over the services' own
// types (net/*.hpp). Does not: say how a service works inside; the hub lives
// in live_hub.cpp (its inside in live_hub.hpp), the rest in services.cpp.
//
// Threads: the hub and the map belong to the engine task. MQTT publishes are
// handed over without blocking any thread (the wait for the connection is
// timed on the runtime), OBS and Home Assistant requests run as tasks on its
// io_context, the poller's fetches on the pool for blocking jobs; all of them
// hold only shared handles and senders, so they may outlive the engine.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "net/ha_actions.hpp"
#include "net/mqtt.hpp"
#include "net/obs_connection.hpp"
#include "net/obs_requests.hpp"
#include "system/programs.hpp"
#include "vocab/engine_events.hpp"
#include "vocab/live_source.hpp"
#include "vocab/live_value.hpp"
#include "vocab/service_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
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
using ReadyFailure = net::ActionFailure;

// ---------------------------------------------------------------- live hub

// The OBS client: its connection task and mirrored state.
using ObsClient = net::ObsClient;

// The hub of live values; owned by the engine task alone. Destroying it
// stops everything it started (poller, Home Assistant and OBS tasks).
struct LiveHubImpl;
struct LiveHub {
    // A hub whose notifier goes nowhere; live_hub_new gives the real one.
    LiveHub();
    LiveHub(LiveHub&&) noexcept;
    LiveHub& operator=(LiveHub&&) noexcept;
    ~LiveHub();

    std::unique_ptr<LiveHubImpl> impl;
    ObsClient obs;
};

// A hub whose notifier sends EngineEvent Refresh on events (dropped when the
// channel is closed); its poller reads the front application, the screen
// lock, the VPN and the music player with these programs. Starts nothing.
// Never fails.
LiveHub live_hub_new(EventSender events, const system::SystemPrograms& programs = {});

// Brings the hub in line with the configuration: wanted live sources, the
// front-application and screen-lock watchers, OBS settings, the Home
// Assistant connection; starts the poller on the runtime the first time.
// Reports no failure.
void apply_live_sources(Runtime& runtime, LiveHub& hub, const config::Config& config);

// The live values by source, copied under the hub's lock.
LiveValues collect_live_values(const LiveHub& hub);

// The front application as last seen; none before the first sighting or
// while not watched.
std::optional<std::string> front_app(const LiveHub& hub);

// Whether the last check said locked; false while not watched or unknown.
bool screen_is_locked(const LiveHub& hub);

ServiceStatus ha_connection_status(const LiveHub& hub);
ServiceStatus gitlab_account_status(const LiveHub& hub);
ServiceStatus obs_status(const ObsClient& obs);
// Every field of the OBS state (the window reads all but its status).
ObsState obs_snapshot(const ObsClient& obs);

// The shared entity list as last published (compared by identity).
HaEntityList ha_entity_list(const LiveHub& hub);

// Marks the source for an immediate refetch; returns at once.
void request_live_refresh(const LiveHub& hub, const LiveSource& source);

// ---------------------------------------------------------------- MQTT

// The engine's connections by server name; each runs a thread of its own.
using MqttConnection = net::MqttConnection;
using MqttConnections = net::MqttConnections;

// Says a line about MQTT messages given up; from any thread.
using MqttSay = net::MqttSay;

// Drops connections whose server was removed or changed and connects new
// ones; a new connection to the same broker (host and port) as a dropped one
// inherits the messages it kept unacknowledged. What is given up is said
// through `say`. Reports no failure.
void sync_mqtt_servers(Runtime& runtime, MqttConnections& connections,
                       const std::vector<config::MqttServer>& servers, const MqttSay& say = {});

// At quit: every connection goes on until its broker acknowledged what it
// keeps, for at most net::kMqttQuitWait (1 s) from now; returns at once with
// the deadline. await_mqtt_connections then blocks until they are done or
// the deadline passed, gives up what is left (said as at a change) and
// empties the map.
std::chrono::steady_clock::time_point finish_mqtt_connections(MqttConnections& connections);
void await_mqtt_connections(MqttConnections& connections, std::chrono::steady_clock::time_point deadline);

// The server's name and status, or none when the map has no connection for it.
std::optional<std::pair<std::string, MqttStatus>> mqtt_status_of(const MqttConnections& connections,
                                                                  const config::MqttServer& server);

// What prepare_mqtt_publish hands to mqtt_publish_task.
using MqttPublishJob = net::MqttPublishJob;

// Never blocks, never fails: failures travel inside the job.
MqttPublishJob prepare_mqtt_publish(const MqttConnections& connections, const std::string& server,
                                    const std::string& topic, const std::string& message, bool retain,
                                    uint8_t qos);

// Hands the message to its connection (3 s limit until the connection's
// client takes it, timed on the runtime) and sends exactly one ActionResult
// with the label, control and quiet flag. Never blocks and never waits on the
// pool for blocking jobs, which polled fetches may fill; a refused job
// reports at once, a message on a live connection as soon as its thread
// woke and took it.
void mqtt_publish_task(Runtime& runtime, MqttPublishJob job, EventSender events, std::string label,
                       std::optional<ControlId> control, bool quiet_on_success);

// ---------------------------------------------------------------- OBS

using ObsActionJob = net::ObsActionJob;

ObsActionJob obs_action_request(const ObsClient& obs, config::ObsCommand command,
                                const std::optional<std::string>& name);

// A task that sends the request (8 s limit) and sends exactly one ActionResult.
void obs_request_task(Runtime& runtime, ObsActionJob job, EventSender events, std::string label,
                      std::optional<ControlId> control, bool quiet_on_success);

// ---------------------------------------------------------------- Home Assistant

// A service call ready for the running connection, or why it cannot be made.
using HaPrepared = net::PreparedHaCall;

// What ha_request_task gets: the description (the "{}" of its log texts) and
// the prepared call.
using HaRequest = net::HaRequest;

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
