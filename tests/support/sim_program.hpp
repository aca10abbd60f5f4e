// The part the simulation programs (vestrel-sim, vestrel-hidapi-sim) share:
// their own options, the scenario file, the wire log and the hand-over to the
// program's command line.
//
//   PROGRAM [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
#pragma once

#include "sim_scenario.hpp"

#include <sorvalix/hid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::audio {
class InMemoryAudioHardware;
}

namespace vestrel::sim {

struct SimCommandLine {
    std::optional<std::string> wire_path;
    Scenario scenario;               // empty without --scenario
    std::vector<std::string> args;   // the program's own arguments
};

// Ends the process with status 2 after "PROGRAM: TEXT" on standard error.
[[noreturn]] void sim_usage_error(const char* program, const std::string& text);

// Reads the options and the scenario file; a fault in either is a usage
// error.
SimCommandLine read_sim_command_line(const char* program, int argc, char** argv);

// An observer of the written reports that appends each decoded command to
// the wire file as one line, as it arrives; a file that cannot be opened is
// a usage error.
std::function<void(const std::vector<uint8_t>&)> wire_log_writer(const char* program, const std::string& path);

// Runs the program's command line on these devices and this audio model and
// ends the process with its status.
[[noreturn]] void run_sim_command_line(const std::vector<std::string>& args,
                                       std::shared_ptr<sorvalix::hid::HidBackend> hid,
                                       std::shared_ptr<audio::InMemoryAudioHardware> hw);

}  // namespace vestrel::sim
