// The scenario file of the test program vestrel-sim: which simulated
// controllers are attached, the audio devices the program sees, and what
// happens at given times (inputs, unplug and replug, failing writes and
// reads). docs/TESTING.md describes the format.
#pragma once

#include "sim_device.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vestrel::sim {

struct AudioDeclaration {
    bool output = true;  // else an input device
    std::string name;
    std::optional<float> volume;  // none: the device has no volume control
    bool is_default = false;
    bool operator==(const AudioDeclaration&) const = default;
};

// A command reaching a device: the count-th whose wire line starts so.
struct WireMark {
    std::string line_start;
    size_t count = 1;
    bool operator==(const WireMark&) const = default;
};

struct ScenarioEvent {
    enum class Kind { Input, Unplug, Replug, FailWrite, FailReads };
    uint32_t at_ms = 0;  // after the first connection to a device was opened
    std::optional<WireMark> after;  // instead of a time: once this command has reached a device
    Kind kind = Kind::Input;
    size_t device = 0;   // index into Scenario::devices (unplug, replug)
    uint8_t code = 0;    // input
    uint8_t state = 1;   // input
    size_t nth = 1;      // fail-write: the n-th write from then on
    bool and_after = false;
    bool operator==(const ScenarioEvent&) const = default;
};

struct Scenario {
    std::vector<SimDevice> devices;
    bool boot_ack = false;
    std::vector<AudioDeclaration> audio;
    std::vector<ScenarioEvent> events;  // the timed ones in order of time (stable), then the others in file order
};

// Reads a scenario; an error names the line: "Zeile 3: …".
std::variant<Scenario, std::string> read_scenario(std::string_view text);

}  // namespace vestrel::sim
