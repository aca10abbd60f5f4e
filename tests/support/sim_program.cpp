#include "sim_program.hpp"

#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "wire_log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vestrel::sim {
namespace {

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

std::function<void(const std::vector<uint8_t>&)> wire_log_writer(const char* program, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) sim_usage_error(program, fmt::format("{} lässt sich nicht öffnen", path));
    auto decoder = std::make_shared<WireDecoder>();
    return [fd, decoder](const std::vector<uint8_t>& report) {
        if (auto e = decoder->feed(report)) append_line(fd, wire_line(*e));
    };
}

void run_sim_command_line(const std::vector<std::string>& args, std::shared_ptr<sorvalix::hid::HidBackend> hid,
                          std::shared_ptr<audio::InMemoryAudioHardware> hw) {
    app::Platform platform;
    platform.hid = std::move(hid);
    platform.audio = [hw]() -> std::unique_ptr<audio::AudioBackend> {
        return std::make_unique<audio::CoreAudioBackend>(hw);
    };
    platform.run_gui = app::window_launcher(platform.hid, platform.audio);
    app::exit_process(app::cli_main(args, platform));
}

}  // namespace vestrel::sim
