// vestrel-sim: the program's command line with a simulated AKP03E and a
// declared audio model in place of the real HID layer and audio devices.
//
//   vestrel-sim [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
//
// ARGUMENTS are the program's own (`probe`, `run --config …`). What reached
// the simulated devices goes to the wire file, one decoded command per line,
// written as it arrives. docs/TESTING.md describes the options, the scenario
// format and the wire log.
#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "audio/audio_objects.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "app/window_launcher.hpp"
#include "sim_device.hpp"
#include "sim_scenario.hpp"
#include "wire_log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vestrel;
using Clock = std::chrono::steady_clock;

[[noreturn]] void usage_error(const std::string& text) {
    fmt::print(stderr, "vestrel-sim: {}\n", text);
    app::exit_process(2);
}

void append_line(int fd, const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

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

// Plays the scenario's timed events, counted from the first opened
// connection.
void play(std::shared_ptr<sim::SimBackend> sim, std::vector<std::string> ids, std::vector<sim::ScenarioEvent> events) {
    while (sim->opened().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    for (const auto& e : events) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(e.at_ms));
        switch (e.kind) {
            case sim::ScenarioEvent::Kind::Input: sim->push_code(e.code, e.state); break;
            case sim::ScenarioEvent::Kind::Unplug: sim->unplug(ids.at(e.device)); break;
            case sim::ScenarioEvent::Kind::Replug: sim->replug(ids.at(e.device)); break;
            case sim::ScenarioEvent::Kind::FailWrite: sim->fail_write_at(e.nth, e.and_after); break;
            case sim::ScenarioEvent::Kind::FailReads: sim->fail_reads(); break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    app::prepare_process();

    std::optional<std::string> scenario_path;
    std::optional<std::string> wire_path;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" || arg == "--wire") {
            if (i + 1 >= argc) usage_error(arg + " braucht einen Dateipfad");
            (arg == "--scenario" ? scenario_path : wire_path) = argv[++i];
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            break;
        }
    }
    const std::vector<std::string> args(argv + i, argv + argc);

    sim::Scenario scenario;
    if (scenario_path) {
        std::ifstream in(*scenario_path, std::ios::binary);
        if (!in) usage_error(fmt::format("{} lässt sich nicht lesen", *scenario_path));
        std::stringstream ss;
        ss << in.rdbuf();
        auto read = sim::read_scenario(ss.str());
        if (auto* err = std::get_if<std::string>(&read)) usage_error(fmt::format("{}: {}", *scenario_path, *err));
        scenario = std::move(std::get<sim::Scenario>(read));
    }

    auto sim = sim::SimBackend::create();
    std::vector<std::string> ids;
    for (auto& d : scenario.devices) ids.push_back(sim->add(d));
    sim->set_boot_ack(scenario.boot_ack);

    if (wire_path) {
        const int fd = ::open(wire_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) usage_error(fmt::format("{} lässt sich nicht öffnen", *wire_path));
        auto decoder = std::make_shared<sim::WireDecoder>();
        sim->set_write_observer([fd, decoder](const std::vector<uint8_t>& report) {
            if (auto e = decoder->feed(report)) append_line(fd, sim::wire_line(*e));
        });
    }

    if (!scenario.events.empty()) {
        std::thread(play, sim, ids, scenario.events).detach();
    }

    auto hw = audio_model(scenario.audio);
    app::Platform platform;
    platform.hid = sim;
    platform.audio = [hw]() -> std::unique_ptr<audio::AudioBackend> {
        return std::make_unique<audio::CoreAudioBackend>(hw);
    };
    platform.run_gui = app::window_launcher(platform.hid, platform.audio);
    app::exit_process(app::cli_main(args, platform));
}
