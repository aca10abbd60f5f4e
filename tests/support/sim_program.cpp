/*
 * Carries a simulation program from its command line to a running session. read_sim_command_line
 * strips the simulation's own options and loads the scenario. Each written report then passes
 * through the observer's decoder; a finished command becomes one text line, which goes to the wire
 * file and to WireWatch, where it can release an event waiting in a play_scenario thread.
 * run_sim_command_line has to come last, as it does not return.
 */
#include "sim_program.hpp"

#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "wire_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vestrel::sim {
namespace {

// Loops because write may take only part of the text or be interrupted by a signal. Any other
// error drops the rest of the line silently, and the simulation carries on.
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

}  // namespace

void sim_usage_error(const char* program, const std::string& text) {
    fmt::print(stderr, "{}: {}\n", program, text);
    app::exit_process(2);
}

SimCommandLine read_sim_command_line(const char* program, int argc, char** argv) {
    SimCommandLine line;
    std::optional<std::string> scenario_path;
    int i = 1;
    // The first word that is neither option ends the loop and stays in args; "--" ends it too but
    // is skipped. So "--wire w.log -- --scenario x" passes on "--scenario" and "x".
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" || arg == "--wire") {
            if (i + 1 >= argc) sim_usage_error(program, arg + " braucht einen Dateipfad");
            (arg == "--scenario" ? scenario_path : line.wire_path) = argv[++i];
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            break;
        }
    }
    line.args.assign(argv + i, argv + argc);

    if (scenario_path) {
        std::ifstream in(*scenario_path, std::ios::binary);
        if (!in) sim_usage_error(program, fmt::format("{} lässt sich nicht lesen", *scenario_path));
        std::stringstream ss;
        ss << in.rdbuf();
        auto read = read_scenario(ss.str());
        if (auto* err = std::get_if<std::string>(&read)) {
            sim_usage_error(program, fmt::format("{}: {}", *scenario_path, *err));
        }
        line.scenario = std::move(std::get<Scenario>(read));
    }
    return line;
}

void WireWatch::seen(std::string line) {
    {
        std::lock_guard lock(mutex_);
        // Lines are kept because a mark may ask for a command that arrived before its wait began.
        lines_.push_back(std::move(line));
    }
    cv_.notify_all();
}

void WireWatch::wait_for(const WireMark& mark) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] {
        // Counts from the first line ever seen: "DIS" with count 2 is met at once if two such
        // lines are already there. There is no time limit.
        const auto n = std::count_if(lines_.begin(), lines_.end(),
                                     [&](const std::string& l) { return l.starts_with(mark.line_start); });
        return size_t(n) >= mark.count;
    });
}

std::shared_ptr<WireWatch> wire_watch_for(const Scenario& scenario) {
    const bool marked = std::any_of(scenario.events.begin(), scenario.events.end(),
                                    [](const ScenarioEvent& e) { return e.after.has_value(); });
    return marked ? std::make_shared<WireWatch>() : nullptr;
}

std::function<void(const std::vector<uint8_t>&)> wire_observer(const char* program,
                                                               const std::optional<std::string>& path,
                                                               std::shared_ptr<WireWatch> watch) {
    int fd = -1;
    if (path) {
        fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) sim_usage_error(program, fmt::format("{} lässt sich nicht öffnen", *path));
    }
    // Copies of the returned std::function must share one decoder state, as an image spans several
    // reports. Nothing locks it here, so calls must come one at a time.
    auto decoder = std::make_shared<WireDecoder>();
    return [fd, decoder, watch = std::move(watch)](const std::vector<uint8_t>& report) {
        auto e = decoder->feed(report);
        if (!e) return;
        std::string line = wire_line(*e);
        // The file is written before the watch can release an event; the move comes last because
        // it gives the line away.
        if (fd >= 0) append_line(fd, line);
        if (watch) watch->seen(std::move(line));
    };
}

void play_scenario(const std::vector<ScenarioEvent>& events, std::function<void()> await_first_open,
                   std::shared_ptr<WireWatch> watch, std::function<void(const ScenarioEvent&)> act) {
    std::vector<ScenarioEvent> timed;
    std::vector<ScenarioEvent> marked;
    for (const auto& e : events) (e.after ? marked : timed).push_back(e);
    if (!timed.empty()) {
        // The detached threads outlive this call, so they hold copies. With both kinds of event,
        // act may run on two threads at once.
        std::thread([timed, await_first_open, act] {
            await_first_open();
            // Sleeps count from this one start, so time spent in act does not add up. The list
            // must be in ascending time, as read_scenario leaves it.
            const auto start = std::chrono::steady_clock::now();
            for (const auto& e : timed) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(e.at_ms));
                act(e);
            }
        }).detach();
    }
    if (!marked.empty()) {
        std::thread([marked, watch, act] {
            // Marks are awaited one after another, so an event never overtakes an earlier one
            // whose command is still to come.
            for (const auto& e : marked) {
                watch->wait_for(*e.after);
                act(e);
            }
        }).detach();
    }
}

void run_sim_command_line(const std::vector<std::string>& args, std::shared_ptr<sorvalix::hid::HidBackend> hid,
                          std::shared_ptr<audio::InMemoryAudioHardware> hw) {
    app::Platform platform;
    platform.hid = std::move(hid);
    platform.audio = [hw]() -> std::unique_ptr<audio::AudioBackend> {
        return std::make_unique<audio::CoreAudioBackend>(hw);
    };
    // Uses platform.hid because the hid parameter has already been moved from.
    platform.run_gui = app::window_launcher(platform.hid, platform.audio);
    app::exit_process(app::cli_main(args, platform));
}

}  // namespace vestrel::sim
