// The figures of an MQTT connection to a local mosquitto broker: `run`
// (vestrel-sim, six static keys) idling with one connected MQTT server, its
// wake-ups per second over all threads and those of the connection's thread
// apart; and how long a message takes from its hand-over to a subscriber
// after the connection idled.
#pragma once

#include <optional>

namespace vestrel::bench {

// Prints the figures as "name: value unit" lines, those with a goal with it
// and whether it is met. Whether every goal is met; none when a figure could
// not be had. sim is the vestrel-sim program.
std::optional<bool> print_mqtt_figures(const char* sim);

}  // namespace vestrel::bench
