// The window mode's engine thread: SIGUSR1 brings the window forward while
// the engine runs, Quit ends it, and the end report comes after its runtime
// has gone.
#include "app/cli_main.hpp"
#include "app/headless.hpp"
#include "app/signals.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/store.hpp"
#include "engine/shared_state.hpp"
#include "engine/start_config.hpp"
#include "sim_device.hpp"

#include "app_test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;

// Audio hardware whose every answer is an internal fault: the engine asks it
// at once for its first picture of the state.
class BrokenAudio final : public audio::AudioBackend {
public:
    [[noreturn]] static void fault() { throw std::runtime_error("kaputt"); }
    std::vector<audio::AudioDevice> list_output_devices() override { fault(); }
    std::optional<audio::DeviceId> default_output_device() override { fault(); }
    Status set_default_output_device(audio::DeviceId) override { fault(); }
    std::optional<float> output_volume(audio::DeviceId) override { fault(); }
    Status set_output_volume(audio::DeviceId, float) override { fault(); }
    audio::MuteState output_muted(audio::DeviceId) override { fault(); }
    Status set_output_mute(audio::DeviceId, bool) override { fault(); }
    std::vector<audio::AudioDevice> list_input_devices() override { fault(); }
    std::optional<audio::DeviceId> default_input_device() override { fault(); }
    Status set_default_input_device(audio::DeviceId) override { fault(); }
    std::optional<float> input_volume(audio::DeviceId) override { fault(); }
    Status set_input_volume(audio::DeviceId, float) override { fault(); }
    audio::MuteState input_muted(audio::DeviceId) override { fault(); }
    Status set_input_mute(audio::DeviceId, bool) override { fault(); }
};

// Standard output or error of cli_main, kept in memory.
struct Captured {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* file = ::open_memstream(&buf, &len);
    ~Captured() {
        std::fclose(file);
        std::free(buf);
    }
    std::string text() {
        std::fflush(file);
        return std::string(buf, len);
    }
};

TEST(EngineThread, Sigusr1BringsTheWindowForwardUntilQuit) {
    prepare_signals();  // as every entry does: an early SIGUSR1 is dropped
    vestrel::testing::TempDir dir;
    const auto path = dir.path() / "config.toml";
    vestrel::testing::write_file(path, "brightness = 20\n");
    engine::ConfigFileSeen seen;
    auto cfg = engine::load_start_config(path, seen);
    ASSERT_TRUE(cfg.ok());

    auto sim = sim::SimBackend::create();
    sim->add(sim::akp03e());
    engine::EngineEnv env = engine::default_engine_env();
    env.hid = sim;
    env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
    std::atomic<int> repaints{0};
    auto shared = engine::engine_shared_new_gui(cfg->brightness, [&] { repaints.fetch_add(1); });
    auto engine = engine::engine_new(path, std::move(*cfg), std::move(seen), shared, std::move(env));
    ASSERT_TRUE(engine.ok()) << fmt::format("{:#}", engine.error());

    auto [end_tx, end_rx] = make_channel<EngineThreadEnded>();
    auto [cmd_tx, cmd_rx] = make_channel<engine::GuiCommand>();
    std::atomic<int> fronts{0};
    ASSERT_TRUE(spawn_engine_thread({std::move(end_tx), std::move(*engine), [&] { fronts.fetch_add(1); },
                                     std::move(cmd_rx)})
                    .ok());

    // The listener registers on the thread's own runtime: signal until it
    // answers.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fronts.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        ::kill(::getpid(), SIGUSR1);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(fronts.load(), 0);
    // The engine runs meanwhile: it connects the simulated controller.
    while (sim->opened().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(sim->opened().empty());
    EXPECT_FALSE(end_rx.has_value());

    cmd_tx.send(engine::command::Quit{});
    EXPECT_TRUE(end_rx.receive_for(30s).has_value());
    EXPECT_FALSE(end_rx.receive_for(100ms).has_value());  // exactly one report
    // Reported, it is joined as the window's end joins it.
    gui::join_ended_engine_threads(30s);
    EXPECT_EQ(gui::engine_threads_not_joined(), 0u);
    EXPECT_GT(repaints.load(), 0);
    // After the end SIGUSR1 is dropped again, not fatal.
    ::kill(::getpid(), SIGUSR1);
    const auto texts = sim->wire(1024).texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "CLE 00 00 44 43");
    EXPECT_EQ(texts.back(), "HAN");
}

// `run` whose engine broke off on an internal fault is a failed run: one
// error line, status 1.
TEST(Run, AnEngineThatBrokeOffEndsWithStatusOne) {
    prepare_signals();
    vestrel::testing::TempDir home;
    vestrel::testing::ScopedEnv home_env("HOME", home.path().c_str());
    const auto path = home.path() / "config.toml";
    vestrel::testing::write_file(path, "brightness = 20\n");
    Captured out, err;
    Platform platform;
    platform.hid = sim::SimBackend::create();
    platform.audio = [] { return std::make_unique<BrokenAudio>(); };
    platform.out = out.file;
    platform.err = err.file;
    const std::vector<std::string> args{"run", "--config", path.string()};
    EXPECT_EQ(cli_main(args, platform), 1);
    EXPECT_EQ(err.text(), "Fehler: der Motor ist abgebrochen: kaputt\n");
}

TEST(EngineThread, AnEngineThatBrokeOffIsPrintedAndStillReportsItsEnd) {
    prepare_signals();
    vestrel::testing::TempDir dir;
    engine::EngineEnv env = engine::default_engine_env();
    env.hid = sim::SimBackend::create();
    env.audio = std::make_shared<BrokenAudio>();
    auto shared = engine::engine_shared_new_gui(20, [] {});
    auto engine = engine::engine_new(dir.path() / "config.toml", config::Config{}, {}, shared, std::move(env));
    ASSERT_TRUE(engine.ok()) << fmt::format("{:#}", engine.error());

    auto [end_tx, end_rx] = make_channel<EngineThreadEnded>();
    auto [cmd_tx, cmd_rx] = make_channel<engine::GuiCommand>();
    ::testing::internal::CaptureStderr();
    engine_thread_main({std::move(end_tx), std::move(*engine), [] {}, std::move(cmd_rx)});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, ::testing::HasSubstr("Fehler: der Motor ist abgebrochen: kaputt\n"));
    EXPECT_TRUE(end_rx.receive_for(0ms).has_value());
}

}  // namespace
}  // namespace vestrel::app
