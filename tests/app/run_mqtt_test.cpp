// `run` as the command line starts it, in this process, with the simulated
// controller and a mosquitto broker on loopback: key 1 publishes at least
// once; the broker stalls before the second press, then SIGTERM asks the
// program to stop. The program waits for the broker's acknowledgement, at
// most 1 s, and says what it gives up.
#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "net/mqtt.hpp"
#include "peer_support.hpp"
#include "sim_device.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sends what the process writes to a descriptor into a file, for the life
// of the object.
class OutputToFile {
public:
    OutputToFile(int fd, const fs::path& file) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(nullptr);
        const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(to, fd_);
        ::close(to);
    }
    ~OutputToFile() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;

private:
    int fd_;
    int saved_;
};

struct BrokerCase {
    const char* name;
    std::optional<std::chrono::milliseconds> acknowledges_after;  // none: never
};

void PrintTo(const BrokerCase& c, std::ostream* os) { *os << c.name; }

class RunWithMqtt : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(RunWithMqtt, SigtermWaitsForTheBrokerAtMostTheBound) {
    prepare_signals();
    vestrel::testing::TempDir home;
    vestrel::testing::ScopedEnv home_env("HOME", home.path().c_str());
    test::TempDir broker_dir;
    test::TestCerts certs = test::make_test_certs(broker_dir);
    test::MosquittoBroker broker(broker_dir, certs);
    const fs::path config = home.path() / "config.toml";
    vestrel::testing::write_file(config, test::mqtt_key_config(broker.anonymous_port()));
    auto sim = sim::SimBackend::create();
    sim->add(sim::akp03e_rev2());
    Platform platform;
    platform.hid = sim;
    platform.audio = [] {
        return std::make_unique<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
    };
    const fs::path out_file = home.path() / "out.txt";
    const fs::path err_file = home.path() / "err.txt";
    const std::string client = "vestrel-" + std::to_string(::getpid()) + "-Haus";
    const std::string sent = "Taste 1 → MQTT Haus: vestrel/licht ← an\n";
    const auto press = [&] {
        sim->push_code(0x01, 1);
        sim->push_code(0x01, 0);
    };

    std::optional<std::chrono::steady_clock::duration> took;
    int status = -1;
    {
        OutputToFile out(STDOUT_FILENO, out_file);
        OutputToFile err(STDERR_FILENO, err_file);
        const std::vector<std::string> args{"run", "--config", config.string()};
        std::thread program([&] { status = cli_main(args, platform); });
        // Each press ends in one line: handed to the client on standard
        // output, refused (not connected yet) on standard error.
        const auto results = [&] {
            return std::make_pair(test::occurrences(vestrel::testing::slurp(out_file), sent),
                                  test::occurrences(vestrel::testing::slurp(err_file), "Taste 1 ✗"));
        };
        const auto press_and_wait = [&] {
            const auto before = results();
            press();
            return test::eventually([&] { return results() != before; }, 30s) && results().first > before.first;
        };
        // Once acknowledged while the broker is there, once while it stalls.
        bool first = test::eventually([&] { return !sim->opened().empty(); }, 30s);
        for (int i = 0; first && i < 50 && !press_and_wait(); ++i) std::this_thread::sleep_for(50ms);
        first = first && results().first == 1;
        const bool acknowledged = first && broker.wait_for_log("Sending PUBACK to " + client, 10s);
        if (acknowledged) broker.stall();
        const bool second = acknowledged && press_and_wait();

        const auto stop = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
        std::thread resume;
        if (GetParam().acknowledges_after) {
            resume = std::thread([&] {
                std::this_thread::sleep_for(*GetParam().acknowledges_after);
                broker.resume();
            });
        }
        program.join();
        took = std::chrono::steady_clock::now() - stop;
        if (resume.joinable()) resume.join();
        ASSERT_TRUE(second) << vestrel::testing::slurp(out_file) << vestrel::testing::slurp(err_file);
    }
    EXPECT_EQ(status, 0) << vestrel::testing::slurp(err_file);
    const std::string errors = vestrel::testing::slurp(err_file);
    const std::string lost = "MQTT Haus: 1 Nachricht ohne Bestätigung des Servers verworfen\n";
    // Within the window's 2 s wait for the engine, which also shuts the
    // device down.
    EXPECT_LT(*took, 2s);
    if (const auto after = GetParam().acknowledges_after) {
        EXPECT_GE(*took, *after) << "stopped before the acknowledgement";
        EXPECT_LT(*took, net::kMqttQuitWait) << "ends as soon as it came";
        EXPECT_EQ(test::occurrences(errors, lost), 0u) << errors;
        EXPECT_EQ(broker.count_in_log("Sending PUBACK to " + client), 2u) << broker.log();
    } else {
        EXPECT_GE(*took, net::kMqttQuitWait);
        EXPECT_EQ(test::occurrences(errors, lost), 1u) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Brokers, RunWithMqtt,
                         ::testing::Values(BrokerCase{"slow", 200ms}, BrokerCase{"silent", std::nullopt}),
                         [](const ::testing::TestParamInfo<BrokerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vestrel::app
