// vestrel-hidapi-sim: the program's command line on the product's hidapi
// layer, linked against the stand-in hidapi in place of libhidapi, with the
// devices of a scenario file. The engine and the commands meet the layer as
// in the product; the benchmarks time the layer's idle and its writes here.
//
//   vestrel-hidapi-sim [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
//
// The scenario and wire formats are vestrel-sim's (docs/TESTING.md), as far
// as the stand-in goes: `device` lines without `open-error`, and the events
// `input` and `unplug`, timed or after a command. Anything else ends with
// status 2.
#include "app/signals.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "core/unicode.hpp"
#include "deck/models.hpp"
#include "hidapi_stand_in.hpp"
#include "sim_program.hpp"
#include "sim_scenario.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vestrel;
namespace stand_in = hidapi_stand_in;

[[noreturn]] void usage_error(const std::string& text) { sim::sim_usage_error("vestrel-hidapi-sim", text); }

std::wstring wide(std::string_view text) {
    std::wstring out;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = unicode::next_code_point(text, pos);
        out.push_back(static_cast<wchar_t>(cp.value_or(U'\uFFFD')));
    }
    return out;
}

// The stand-in's form of a scenario device, or why it has none.
stand_in::Device stand_in_device(const sim::SimDevice& d, size_t number) {
    if (d.open_error || d.feature_error || d.lookup != sim::Lookup::Normal) {
        usage_error("Geräte mit open-error gibt es hier nicht");
    }
    stand_in::Device s;
    s.path = fmt::format("stand-in:{}", number);
    s.product = wide(d.name);
    if (d.serial_number) {
        s.serial = wide(*d.serial_number);
    } else {
        s.serial.reset();
    }
    s.vendor_id = d.vendor_id;
    s.product_id = d.product_id;
    s.usage_page = d.usage_page;
    s.usage = d.usage;
    s.feature_report = d.feature_report;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    app::prepare_process();
    sim::SimCommandLine line = sim::read_sim_command_line("vestrel-hidapi-sim", argc, argv);
    const sim::Scenario& scenario = line.scenario;
    if (scenario.boot_ack || !scenario.audio.empty()) usage_error("boot-ack und Audiogeräte gibt es hier nicht");
    for (const auto& e : scenario.events) {
        if (e.kind != sim::ScenarioEvent::Kind::Input && e.kind != sim::ScenarioEvent::Kind::Unplug) {
            usage_error("hier gibt es nur die Ereignisse input und unplug");
        }
    }

    auto watch = sim::wire_watch_for(scenario);
    if (line.wire_path || watch) stand_in::set_write_observer(sim::wire_observer("vestrel-hidapi-sim", line.wire_path, watch));
    std::vector<std::string> paths;
    for (size_t n = 0; n < scenario.devices.size(); ++n) {
        stand_in::Device d = stand_in_device(scenario.devices[n], n + 1);
        paths.push_back(d.path);
        stand_in::add(std::move(d));
    }
    sim::play_scenario(
        scenario.events,
        [] {
            while (stand_in::open_handles() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        watch,
        [paths](const sim::ScenarioEvent& e) {
            if (e.kind == sim::ScenarioEvent::Kind::Input) {
                for (const auto& path : paths) stand_in::push_input(path, sim::input_report(e.code, e.state));
            } else {
                stand_in::unplug(paths.at(e.device));
            }
        });

    sim::run_sim_command_line(line.args, deck::hid_layer(), std::make_shared<audio::InMemoryAudioHardware>());
}
