// Before the services exist: an empty hub, statuses Off, and network actions
// that report one failure each through their tasks.
#include "core/runtime.hpp"
#include "live/services.hpp"

#include <gtest/gtest.h>

namespace vestrel::live {
namespace {

TEST(ServicesStub, TheHubHoldsNothingAndEveryTaskReportsOnce) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    auto [tx, rx] = make_channel<engine::EngineEvent>();
    LiveHub hub = live_hub_new(tx);
    EXPECT_TRUE(collect_live_values(hub).empty());
    EXPECT_EQ(front_app(hub), std::nullopt);
    EXPECT_FALSE(screen_is_locked(hub));
    EXPECT_EQ(ha_connection_status(hub), ServiceStatus(service_status::Off{}));
    EXPECT_EQ(ha_entity_list(hub), ha_entity_list(hub)) << "the same list until it changes";
    MqttConnections connections;
    config::MqttServer server;
    server.name = "Haus";
    server.host = "broker";
    sync_mqtt_servers(**rt, connections, {server});
    EXPECT_TRUE(connections.empty());

    mqtt_publish_task(**rt, prepare_mqtt_publish(connections, "Haus", "t", "m", false, 0), tx, "Taste 1",
                      engine::ControlId{}, false);
    auto r = rx.try_receive();
    ASSERT_TRUE(r);
    const auto& result = std::get<engine::event::ActionResult>(*r);
    EXPECT_EQ(result.short_text, "Fehler");
    EXPECT_EQ(result.log, "MQTT-Server „Haus“ ist nicht eingerichtet");
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(rx.try_receive());

    const JobResult http = run_http_action("GET", "https://x.y", {}, {}, std::nullopt);
    EXPECT_FALSE(http.success);
    EXPECT_EQ(http.short_text, "Fehler");
}

}  // namespace
}  // namespace vestrel::live
