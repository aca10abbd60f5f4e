// The part the simulation programs (vestrel-sim, vestrel-hidapi-sim) share:
// their own options, the scenario file, the wire log and the hand-over to the
// program's command line.
//
//   PROGRAM [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
#pragma once

#include "sim_scenario.hpp"

#include <sorvalix/hid.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The commands that reached the devices, as wire lines, for the events that
// wait for one.
class WireWatch {
public:
    void seen(std::string line);
    // Returns once the marked command has reached a device.
    void wait_for(const WireMark& mark);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// A watch where the scenario has events after a command, else none.
std::shared_ptr<WireWatch> wire_watch_for(const Scenario& scenario);

// An observer of the written reports that decodes each command: the wire
// file (when given) gets it as one line as it arrives, the watch (when
// given) sees it. A file that cannot be opened is a usage error.
std::function<void(const std::vector<uint8_t>&)> wire_observer(const char* program,
                                                               const std::optional<std::string>& path,
                                                               std::shared_ptr<WireWatch> watch);

// Plays the scenario's events on threads of their own and returns: the
// timed ones once `await_first_open` has returned, counted from then; the
// others, in file order, each once its command has reached a device (seen
// by `watch`). `act` carries an event out.
void play_scenario(const std::vector<ScenarioEvent>& events, std::function<void()> await_first_open,
                   std::shared_ptr<WireWatch> watch, std::function<void(const ScenarioEvent&)> act);

// Runs the program's command line on these devices and this audio model and
// ends the process with its status.
[[noreturn]] void run_sim_command_line(const std::vector<std::string>& args,
                                       std::shared_ptr<sorvalix::hid::HidBackend> hid,
                                       std::shared_ptr<audio::InMemoryAudioHardware> hw);

}  // namespace vestrel::sim
