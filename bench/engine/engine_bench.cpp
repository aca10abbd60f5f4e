// The engine's two latencies, printed as "name: value unit":
// - input to action: from an input report reaching the simulated controller
//   to the start of a short-only binding's action, through the input thread,
//   the mailbox and the engine task on a real runtime (goal: p99 under 1 ms);
// - idle tick: one key refresh in which nothing changed — snapshot, six faces
//   computed and compared, nothing sent (goal: under 50 µs).
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/store.hpp"
#include "core/runtime.hpp"
#include "deck/models.hpp"
#include "engine/snapshot.hpp"
#include "engine/start_config.hpp"
#include "engine/task.hpp"
#include "sim_device.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ratio>
#include <thread>
#include <vector>

namespace vestrel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Key 1 is the only key with an action, so on_action in input_to_action can only report that key's
// binding.
const char* const kConfig = R"(
brightness = 60
[keys.1]
label = "Lautsprecher"
symbol = "speaker-high"
action = { type = "delay", ms = 1 }
[keys.2]
show = "volume"
[keys.3]
show = "output"
[keys.4]
label = "Mikro"
symbol = "microphone"
[keys.5]
label = "Nächste Seite"
[keys.6]
show = "mic"
)";

[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

// Each call writes the same path with the same text. The stream is a temporary that closes with
// its statement, so the file is complete when the caller loads it.
std::filesystem::path write_config() {
    const auto path = std::filesystem::temp_directory_path() / "vestrel-engine-bench.toml";
    std::ofstream(path) << kConfig;
    return path;
}

// Device 1 has only an output stream and device 2 only an input stream, and each is made the
// default of its side, so the keys showing volume, output and microphone have something to read.
std::shared_ptr<audio::AudioBackend> audio_with_devices() {
    auto hw = std::make_shared<audio::InMemoryAudioHardware>();
    namespace scope = audio::scope;
    hw->add_device(1, "MacBook Pro-Lautsprecher");
    hw->set_streams(1, scope::kOutput, 1);
    hw->set_main_volume(1, scope::kOutput, 0.5f);
    hw->set_mute(1, scope::kOutput, 0, false);
    hw->add_device(2, "MacBook Pro-Mikrofon");
    hw->set_streams(2, scope::kInput, 1);
    hw->set_main_volume(2, scope::kInput, 0.8f);
    hw->set_mute(2, scope::kInput, 0, false);
    hw->set_default(audio::selector::kDefaultOutput, 1);
    hw->set_default(audio::selector::kDefaultInput, 2);
    return std::make_shared<audio::CoreAudioBackend>(hw);
}

Engine make_engine(const std::filesystem::path& path, EngineEnv env) {
    ConfigFileSeen seen;
    // load_start_config fills in `seen`, which then goes to engine_new together with the
    // configuration it belongs to, so the load has to come first.
    auto cfg = load_start_config(path, seen);
    if (!cfg) die(cfg.error().full());
    auto engine = engine_new(path, std::move(cfg).value(), std::move(seen), engine_shared_new(60), std::move(env));
    if (!engine) die(engine.error().full());
    return std::move(engine).value();
}

// Starts from the default environment and replaces the device backend, the audio backend and the
// printer; messages are dropped so that they do not mix with the printed figures. on_action is
// left for the caller to set.
EngineEnv quiet_env(std::shared_ptr<sim::SimBackend> sim) {
    EngineEnv env = default_engine_env();
    env.hid = std::move(sim);
    env.audio = audio_with_devices();
    env.print = [](uint8_t, std::string_view) {};
    return env;
}

// Takes a copy because it sorts, then picks the nearest rank: for 1000 values and p = 0.99, 0.99 *
// 999 + 0.5 = 989.51 gives index 989, which leaves ten larger values. The vector must not be
// empty, since size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// ---------------------------------------------------------------- input to action

void input_to_action(int samples) {
    auto sim = sim::SimBackend::create();
    sim->add(sim::akp03e());  // press and release in one report
    const auto path = write_config();
    std::mutex m;
    std::condition_variable cv;
    std::optional<Clock::time_point> started;
    EngineEnv env = quiet_env(sim);
    env.on_action = [&](const std::string&, const config::Action&) {
        // Read before taking the lock, so that waiting for the mutex does not count as latency.
        const auto t = Clock::now();
        std::lock_guard lock(m);
        started = t;
        cv.notify_all();
    };
    EngineShared shared = engine_shared_new(60);
    Engine engine = make_engine(path, std::move(env));
    // Replaces the state that make_engine created with the one kept here, which the connection
    // poll below reads. It has to happen before the engine is moved into spawn_engine.
    engine.shared = shared;
    auto rt = build_runtime();
    if (!rt) die(rt.error().full());
    auto [tx, rx] = make_channel<GuiCommand>();
    std::promise<void> ended;
    spawn_engine(**rt, std::move(engine), std::move(rx), [&](Status) { ended.set_value(); });
    // Polls up to 2000 times, 5 ms apart, so about ten seconds, to keep connecting out of the
    // samples.
    for (int i = 0; i < 2000; ++i) {
        const bool connected =
            shared.with_state([](const SharedState& s) { return std::holds_alternative<device_status::Connected>(s.device); });
        if (connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(samples));
    for (int i = 0; i < samples + 20; ++i) {
        {
            // Clears the previous sample's time before the push, or the wait below would be
            // satisfied at once by the old value. The lock is released before the push so that the
            // callback can take it.
            std::lock_guard lock(m);
            started.reset();
        }
        const auto pushed = Clock::now();
        sim->push_code(0x01);
        std::unique_lock lock(m);
        // The predicate also covers an action that started before this wait began, whose
        // notification nobody was waiting for.
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return started.has_value(); })) die("no action started");
        // The first 20 presses are a warm-up and are not recorded: 1000 samples take 1020 presses.
        if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(*started - pushed).count());
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // presses come one at a time
    }
    tx.send(command::Quit{});
    // The callbacks refer to the mutex, condition variable and promise on this stack, so the
    // function must not return before the engine has ended.
    ended.get_future().wait();
    fmt::print("input to action median: {:.3f} ms\n", percentile(ms, 0.5));
    fmt::print("input to action p99: {:.3f} ms\n", percentile(ms, 0.99));
}

// ---------------------------------------------------------------- idle tick

struct IdleSetup {
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    std::optional<deck::Deck> deck;
    std::optional<Engine> engine;
    SentFaces sent;

    IdleSetup() {
        sim->add(sim::akp03e_rev2());
        engine.emplace(make_engine(write_config(), quiet_env(sim)));
        auto found = deck::find_supported_device(sim);
        if (!found || !*found) die("no simulated controller");
        auto d = deck::connect_device(**found);
        if (!d) die(d.error().full());
        deck.emplace(std::move(d).value());
        // This first refresh fills `sent`, the state that later ticks compare with; without it the
        // first measured tick would send all the faces.
        if (!refresh_key_images(*deck, *engine, sent)) die("first refresh failed");
    }
};

IdleSetup& idle_setup() {
    // Created once and never deleted, so the benchmark and print_idle_tick continue with the same
    // `sent`, and no teardown runs at exit.
    static IdleSetup* s = new IdleSetup();
    return *s;
}

void idle_tick(benchmark::State& state) {
    IdleSetup& s = idle_setup();
    const size_t writes = s.sim->write_attempts();
    for (auto _ : state) {
        Status r = refresh_key_images(*s.deck, *s.engine, s.sent);
        benchmark::DoNotOptimize(r);
    }
    // Checks the premise of the measurement: a changed write count means that some tick did more
    // than compare faces.
    if (s.sim->write_attempts() != writes) state.SkipWithError("an idle tick sent something");
}
BENCHMARK(idle_tick)->Unit(benchmark::kMicrosecond);

// Times each refresh by itself because percentiles need the single values. The end time is read
// before push_back runs, so growth of the vector is not counted.
void print_idle_tick(int rounds) {
    IdleSetup& s = idle_setup();
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto t = Clock::now();
        Status r = refresh_key_images(*s.deck, *s.engine, s.sent);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        benchmark::DoNotOptimize(r);
    }
    fmt::print("idle tick median: {:.1f} µs\n", percentile(us, 0.5));
    fmt::print("idle tick p99: {:.1f} µs\n", percentile(us, 0.99));
}

}  // namespace
}  // namespace vestrel::engine

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs before input_to_action, so no engine task of that measurement is active while idle
    // ticks are timed.
    vestrel::engine::print_idle_tick(5000);
    vestrel::engine::input_to_action(1000);
    return 0;
}
