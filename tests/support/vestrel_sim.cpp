// vestrel-sim: the program's command line with a simulated AKP03E and a
// declared audio model in place of the real HID layer and audio devices.
//
//   vestrel-sim [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
//
// ARGUMENTS are the program's own (`probe`, `run --config …`). What reached
// the simulated devices goes to the wire file, one decoded command per line,
// written as it arrives. docs/TESTING.md describes the options, the scenario
// format and the wire log.
#include "app/signals.hpp"
#include "audio/audio_objects.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "sim_device.hpp"
#include "sim_program.hpp"
#include "sim_scenario.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vestrel;

std::shared_ptr<audio::InMemoryAudioHardware> audio_model(const std::vector<sim::AudioDeclaration>& decls) {
    auto hw = std::make_shared<audio::InMemoryAudioHardware>();
    uint32_t id = 100;
    for (const auto& d : decls) {
        ++id;
        const uint32_t scope = d.output ? audio::scope::kOutput : audio::scope::kInput;
        hw->add_device(id, d.name);
        hw->set_streams(id, scope, 1);
        if (d.volume) hw->set_main_volume(id, scope, *d.volume);
        if (d.is_default) {
            hw->set_default(d.output ? audio::selector::kDefaultOutput : audio::selector::kDefaultInput, id);
        }
    }
    return hw;
}

}  // namespace

int main(int argc, char** argv) {
    app::prepare_process();
    sim::SimCommandLine line = sim::read_sim_command_line("vestrel-sim", argc, argv);
    const sim::Scenario& scenario = line.scenario;

    auto sim = sim::SimBackend::create();
    std::vector<std::string> ids;
    for (auto& d : scenario.devices) ids.push_back(sim->add(d));
    sim->set_boot_ack(scenario.boot_ack);

    auto watch = sim::wire_watch_for(scenario);
    if (line.wire_path || watch) sim->set_write_observer(sim::wire_observer("vestrel-sim", line.wire_path, watch));

    sim::play_scenario(
        scenario.events,
        [sim] {
            while (sim->opened().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        watch,
        [sim, ids](const sim::ScenarioEvent& e) {
            switch (e.kind) {
                case sim::ScenarioEvent::Kind::Input: sim->push_code(e.code, e.state); break;
                case sim::ScenarioEvent::Kind::Unplug: sim->unplug(ids.at(e.device)); break;
                case sim::ScenarioEvent::Kind::Replug: sim->replug(ids.at(e.device)); break;
                case sim::ScenarioEvent::Kind::FailWrite: sim->fail_write_at(e.nth, e.and_after); break;
                case sim::ScenarioEvent::Kind::FailReads: sim->fail_reads(); break;
            }
        });

    sim::run_sim_command_line(line.args, sim, audio_model(scenario.audio));
}
