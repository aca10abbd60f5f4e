// vestrel-hidapi-sim: the program's command line on the product's hidapi
// layer, linked against the stand-in hidapi in place of libhidapi, with the
// devices of a scenario file. The engine and the commands meet the layer as
// in the product; the benchmarks time the layer's idle and its writes here.
//
//   vestrel-hidapi-sim [--scenario FILE] [--wire FILE] [--] ARGUMENTS…
//
// The scenario and wire formats are vestrel-sim's (docs/TESTING.md), as far
// as the stand-in goes: `device` lines without `open-error`, and the timed
// events `input` and `unplug`. Anything else ends with status 2.
#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "core/unicode.hpp"
#include "deck/models.hpp"
#include "hidapi_stand_in.hpp"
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
namespace stand_in = hidapi_stand_in;

[[noreturn]] void usage_error(const std::string& text) {
    fmt::print(stderr, "vestrel-hidapi-sim: {}\n", text);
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

// Plays the scenario's timed events, counted from the first opened handle.
void play(std::vector<std::string> paths, std::vector<sim::ScenarioEvent> events) {
    while (stand_in::open_handles() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    for (const auto& e : events) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(e.at_ms));
        if (e.kind == sim::ScenarioEvent::Kind::Input) {
            for (const auto& path : paths) stand_in::push_input(path, sim::input_report(e.code, e.state));
        } else {
            stand_in::unplug(paths.at(e.device));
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
    if (scenario.boot_ack || !scenario.audio.empty()) usage_error("boot-ack und Audiogeräte gibt es hier nicht");
    for (const auto& e : scenario.events) {
        if (e.kind != sim::ScenarioEvent::Kind::Input && e.kind != sim::ScenarioEvent::Kind::Unplug) {
            usage_error("hier gibt es nur die Ereignisse input und unplug");
        }
    }

    if (wire_path) {
        const int fd = ::open(wire_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) usage_error(fmt::format("{} lässt sich nicht öffnen", *wire_path));
        auto decoder = std::make_shared<sim::WireDecoder>();
        stand_in::set_write_observer([fd, decoder](const std::vector<uint8_t>& report) {
            if (auto e = decoder->feed(report)) append_line(fd, sim::wire_line(*e));
        });
    }
    std::vector<std::string> paths;
    for (size_t n = 0; n < scenario.devices.size(); ++n) {
        stand_in::Device d = stand_in_device(scenario.devices[n], n + 1);
        paths.push_back(d.path);
        stand_in::add(std::move(d));
    }
    if (!scenario.events.empty()) std::thread(play, paths, scenario.events).detach();

    auto hw = std::make_shared<audio::InMemoryAudioHardware>();
    app::Platform platform;
    platform.hid = deck::hid_layer();
    platform.audio = [hw]() -> std::unique_ptr<audio::AudioBackend> {
        return std::make_unique<audio::CoreAudioBackend>(hw);
    };
    platform.run_gui = app::window_launcher(platform.hid, platform.audio);
    app::exit_process(app::cli_main(args, platform));
}
