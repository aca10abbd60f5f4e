// The services behind the engine's interface: the MQTT map and its publishes
// (handed over without blocking; the wait for the connection is timed on the
// runtime), OBS and Home Assistant requests as tasks on the runtime's
// io_context, and the blocking HTTP and GitLab requests, which the engine runs
// on job threads. The live hub is in live_hub.cpp.
#include "live/live_hub.hpp"
#include "live/services.hpp"

#include "core/runtime.hpp"
#include "net/gitlab.hpp"
#include "net/http.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vestrel::live {

// ---------------------------------------------------------------- MQTT

void sync_mqtt_servers(Runtime&, MqttConnections& connections, const std::vector<config::MqttServer>& servers,
                       const MqttSay& say) {
    // The runtime parameter stays unnamed because the call below does not take it. The empty
    // braces hand over a default-built third argument, so the servers and `say` are all that the
    // engine contributes.
    net::sync_mqtt_servers(connections, servers, {}, say);
}

// First half of quitting: keep the returned time and pass it to await_mqtt_connections, so that
// work done in between counts against the same wait instead of adding to it.
std::chrono::steady_clock::time_point finish_mqtt_connections(MqttConnections& connections) {
    return net::finish_mqtt_connections(connections);
}

// The deadline is a point on the steady clock, so a change of the wall clock during quit neither
// cuts the wait short nor stretches it.
void await_mqtt_connections(MqttConnections& connections, std::chrono::steady_clock::time_point deadline) {
    net::await_mqtt_connections(connections, deadline);
}

std::optional<std::pair<std::string, MqttStatus>> mqtt_status_of(const MqttConnections& connections,
                                                                  const config::MqttServer& server) {
    // The name alone is the key. A record whose other fields were edited but not yet synced still
    // finds the connection running under that name.
    return net::mqtt_status_of(connections, server.name);
}

MqttPublishJob prepare_mqtt_publish(const MqttConnections& connections, const std::string& server,
                                    const std::string& topic, const std::string& message, bool retain,
                                    uint8_t qos) {
    // The map is read here, on the engine task that owns it. mqtt_publish_task gets no map, so the
    // job has to carry everything the publish needs.
    return net::prepare_mqtt_publish(connections, server, topic, message, retain, qos);
}

void mqtt_publish_task(Runtime& runtime, MqttPublishJob job, EventSender events, std::string label,
                       std::optional<ControlId> control, bool quiet_on_success) {
    // Mind the argument order: this call takes the whole runtime and the events last, while the
    // OBS and Home Assistant calls below take the io_context and the events third.
    net::mqtt_publish_task(runtime, job, label, control, quiet_on_success, events);
}

// ---------------------------------------------------------------- OBS

ServiceStatus obs_status(const ObsClient& obs) { return net::obs_status(obs); }

ObsState obs_snapshot(const ObsClient& obs) { return net::obs_snapshot(obs); }

ObsActionJob obs_action_request(const ObsClient& obs, config::ObsCommand command,
                                const std::optional<std::string>& name) {
    // The client is read at this point only; obs_request_task receives just the job.
    return net::obs_action_request(obs, command, name);
}

void obs_request_task(Runtime& runtime, ObsActionJob job, EventSender events, std::string label,
                      std::optional<ControlId> control, bool quiet_on_success) {
    net::obs_request_task(runtime.io(), std::move(job), std::move(events), std::move(label), control,
                          quiet_on_success);
}

// ---------------------------------------------------------------- Home Assistant

HaPrepared check_ha_service(const LiveHub& hub, const std::string& service, const std::string& entity,
                            const std::optional<std::string>& data) {
    // Needs a hub with a non-null `impl`. The hub is const, yet its state is passed on as mutable:
    // constness ends at the unique_ptr, and the check must be able to lock that state.
    return net::check_ha_service(*hub.impl->state, hub.impl->ha_calls, service, entity, data);
}

std::pair<std::string, HaPrepared> ha_adjust_step(const LiveHub& hub, const std::string& entity, int32_t step) {
    net::HaRequest request = net::ha_adjust_step(*hub.impl->state, hub.impl->ha_calls, entity, step);
    // The members are moved explicitly, since members of a local are otherwise copied into the
    // pair. A step of 5 on light.desk gives the description "light.desk +5".
    return {std::move(request.description), std::move(request.call)};
}

void ha_request_task(Runtime& runtime, HaRequest request, EventSender events, std::string label,
                     std::optional<ControlId> control, bool quiet_on_success) {
    // A request that already holds a failure may be passed as well; it is reported as the result
    // without any wait, so callers need not look inside.
    net::ha_request_task(runtime.io(), std::move(request), std::move(events), std::move(label), control,
                         quiet_on_success);
}

// ---------------------------------------------------------------- blocking requests

JobResult run_http_action(const std::string& method, const std::string& url, const std::vector<config::Pair>& query,
                          const std::vector<config::Pair>& headers, const std::optional<std::string>& body) {
    return net::run_http_action(method, url, query, headers, body);
}

Result<nlohmann::json> gitlab_latest_pipeline(const config::Gitlab& gitlab, const std::string& project,
                                              const std::optional<std::string>& branch) {
    // No time limit is given, so the default kGitlabTimeLimit of 10 s applies.
    return net::gitlab_latest_pipeline(gitlab, project, branch);
}

Result<std::string> gitlab_retry_pipeline(const config::Gitlab& gitlab, const std::string& project,
                                          const std::optional<std::string>& branch) {
    // Makes two requests in turn, the lookup and the restart, each with its own 10 s limit, so the
    // job thread may be held for about 20 s.
    return net::gitlab_retry_pipeline(gitlab, project, branch);
}

}  // namespace vestrel::live
