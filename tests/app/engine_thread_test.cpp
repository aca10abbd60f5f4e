// The window mode's engine thread: SIGUSR1 brings the window forward while
// the engine runs, Quit ends it, and the end report comes after its runtime
// has gone.
#include "app/headless.hpp"
#include "app/signals.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/store.hpp"
#include "engine/shared_state.hpp"
#include "sim_device.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;

TEST(EngineThread, Sigusr1BringsTheWindowForwardUntilQuit) {
    prepare_signals();  // as every entry does: an early SIGUSR1 is dropped
    vestrel::testing::TempDir dir;
    const auto path = dir.path() / "config.toml";
    vestrel::testing::write_file(path, "brightness = 20\n");
    auto cfg = config::load_config(path);
    ASSERT_TRUE(cfg.ok());

    auto sim = sim::SimBackend::create();
    sim->add(sim::akp03e());
    engine::EngineEnv env = engine::default_engine_env();
    env.hid = sim;
    env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
    std::atomic<int> repaints{0};
    auto shared = engine::engine_shared_new_gui(cfg->brightness, [&] { repaints.fetch_add(1); });
    auto engine = engine::engine_new(path, std::move(*cfg), shared, std::move(env));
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
    EXPECT_GT(repaints.load(), 0);
    // After the end SIGUSR1 is dropped again, not fatal.
    ::kill(::getpid(), SIGUSR1);
    const auto texts = sim->wire(1024).texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "CLE 00 00 44 43");
    EXPECT_EQ(texts.back(), "HAN");
}

}  // namespace
}  // namespace vestrel::app
