// The engine task on a real runtime in real time: a few smoke tests of the
// driver around the engine (wake-ups, timers, the end), and of threads and
// tasks that outlive it.
#include "engine_fixture.hpp"

#include <future>
#include <stdexcept>
#include <thread>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs an engine on its own runtime while the test's thread watches it. The two sides meet in
// three places: commands go in through the channel, state is read from shared, and on_action fills
// actions. That callback keeps this, so the object must outlive the run, and a test waits on ended
// before it leaves.
class RealTimeEngine {
public:
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    vestrel::testing::ScriptDir dir;
    std::shared_ptr<Runtime> runtime;
    Sender<GuiCommand> commands;
    EngineShared shared = engine_shared_new(60);
    // Guards actions, which the engine's side writes while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    Texts actions;
    std::future<void> ended;

    void start(const std::string& config, const std::function<void(EngineEnv&)>& adjust = {}) {
        dir.write("config.toml", config);
        ConfigFileSeen seen;
        auto cfg = load_start_config(dir.path() / "config.toml", seen);
        ASSERT_TRUE(cfg.ok()) << cfg.error().full();
        EngineEnv env = default_engine_env();
        env.hid = sim;
        // In-memory audio keeps the test off the machine's real sound devices.
        env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
        env.print = [](uint8_t, std::string_view) {};
        env.on_action = [this](const std::string& label, const config::Action& a) {
            std::lock_guard lock(mutex);
            actions.push_back(label + " " + std::string(a.type_word()));
            changed.notify_all();
        };
        // Comes last, so a test can replace what was set above.
        if (adjust) adjust(env);
        auto engine =
            engine_new(dir.path() / "config.toml", std::move(cfg).value(), std::move(seen), shared, std::move(env));
        ASSERT_TRUE(engine.ok());
        auto rt = build_runtime();
        ASSERT_TRUE(rt.ok());
        runtime = std::move(rt).value();
        auto [tx, rx] = make_channel<GuiCommand>();
        commands = std::move(tx);
        // A promise can only be moved; the shared_ptr lets the callback that holds it be copied.
        auto done = std::make_shared<std::promise<void>>();
        ended = done->get_future();
        // The Status is dropped: ended tells that the run is over, not how it went.
        spawn_engine(*runtime, std::move(engine).value(), std::move(rx), [done](Status) { done->set_value(); });
    }

    template <class Pred>
    bool wait_shared(Pred pred) {
        // 2000 tries with 5 ms of sleep give the condition about ten seconds.
        for (int i = 0; i < 2000; ++i) {
            if (shared.with_state([&](const SharedState& s) { return pred(s); })) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    bool wait_action(const std::string& text) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so an action recorded earlier counts at
        // once. The list is not cleared, so a second wait for the same text would return
        // immediately.
        return changed.wait_for(lock, seconds(10), [&] {
            return std::find(actions.begin(), actions.end(), text) != actions.end();
        });
    }
};

TEST(EngineRun, ConnectsRunsAPressAndShutsTheDeviceDownOnQuit) {
    RealTimeEngine r;
    r.sim->add(sim::akp03e_rev2());
    r.start("[keys.1]\naction = { type = \"delay\", ms = 1 }\n");
    // The press has to wait for the connection, so that there is an open device to read it from.
    ASSERT_TRUE(r.wait_shared([](const SharedState& s) { return std::holds_alternative<device_status::Connected>(s.device); }));
    r.sim->push_code(0x01, 1);
    EXPECT_TRUE(r.wait_action("Taste 1 delay"));
    r.commands.send(command::Quit{});
    ASSERT_EQ(r.ended.wait_for(seconds(10)), std::future_status::ready);
    const Texts wire = r.sim->wire(1024).texts();
    // Guards the end() - 2 below against a shorter list.
    ASSERT_GE(wire.size(), 2u);
    // These must be the last two commands, with nothing written after them.
    EXPECT_EQ(Texts(wire.end() - 2, wire.end()), (Texts{"CLE 00 00 44 43", "HAN"}));
    EXPECT_EQ(r.sim->open_connections(), 0u);
}

TEST(EngineRun, EngineRunReturnsWhenTheCommandChannelCloses) {
    auto sim = sim::SimBackend::create();
    vestrel::testing::ScriptDir dir;
    dir.write("config.toml", "");
    EngineEnv env = default_engine_env();
    env.hid = sim;
    env.print = [](uint8_t, std::string_view) {};
    auto engine = engine_new(dir.path() / "config.toml", config::Config{},
                             ConfigFileSeen{.stamp = file_stamp(dir.path() / "config.toml")}, engine_shared_new(60), env);
    ASSERT_TRUE(engine.ok());
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    auto [tx, rx] = make_channel<GuiCommand>();
    // engine_run blocks until the run is over, so it gets a thread of its own. The capture of rx
    // is spelled out because not all compilers let a lambda take a structured binding through a
    // plain [&].
    auto run = std::async(std::launch::async, [&, &rx = rx] { return engine_run(**rt, std::move(engine).value(), std::move(rx)); });
    // Gives the run time to go idle, so that closing the channel has to wake it.
    std::this_thread::sleep_for(milliseconds(50));
    tx = Sender<GuiCommand>();  // the last sender goes
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    // A closed command channel is a normal end, not an error.
    EXPECT_TRUE(run.get().ok());
}

TEST(EngineRun, AFaultInAStepEndsTheRunWithItsError) {
    auto sim = sim::SimBackend::create();
    vestrel::testing::ScriptDir dir;
    EngineEnv env = default_engine_env();
    env.hid = sim;
    env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
    env.print = [](uint8_t, std::string_view) {};
    // Thrown from inside a step, this must not escape engine_run: it comes back as the returned
    // error, with its text behind the engine's own prefix.
    env.on_action = [](const std::string&, const config::Action&) { throw std::runtime_error("kaputt"); };
    auto engine = engine_new(dir.path() / "config.toml", config::Config{},
                             ConfigFileSeen{.stamp = file_stamp(dir.path() / "config.toml")}, engine_shared_new(60), env);
    ASSERT_TRUE(engine.ok());
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    auto [tx, rx] = make_channel<GuiCommand>();
    // Sent before the run begins; the channel holds it until the engine reads it.
    tx.send(command::RunAction{config::Action(config::action::Mute{}), std::nullopt});
    auto run = std::async(std::launch::async, [&, &rx = rx] { return engine_run(**rt, std::move(engine).value(), std::move(rx)); });
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    Status ended = run.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().full(), "der Motor ist abgebrochen: kaputt");
}

TEST(EngineRun, JobThreadsAndSequencesThatOutliveTheEngineAndItsRuntimeFindAClosedChannel) {
    RealTimeEngine r;
    auto thread_ended = std::make_shared<std::promise<void>>();
    auto job_done = thread_ended->get_future();
    r.start("", [&](EngineEnv& env) {
        // The sleep of 0.3 seconds keeps the job at work while the engine ends.
        env.programs.osascript = r.dir.script("osascript", "sleep 0.3");
        env.start_job_thread = [thread_ended](std::function<void()> body) {
            return start_detached_thread([body = std::move(body), thread_ended] {
                body();
                thread_ended->set_value();
            });
        };
    });
    r.commands.send(command::RunAction{config::Action(config::action::Hotkey{"cmd+c"}), ControlId{}});
    config::action::Sequence seq;
    seq.steps = {config::Action(config::action::Delay{200}), config::Action(config::action::Mute{})};
    r.commands.send(command::RunAction{config::Action(std::move(seq)), std::nullopt});
    // Both must have started before Quit is sent, or there would be nothing left to outlive the
    // engine.
    EXPECT_TRUE(r.wait_action("Test hotkey"));
    EXPECT_TRUE(r.wait_action("Test sequence"));
    r.commands.send(command::Quit{});
    ASSERT_EQ(r.ended.wait_for(seconds(10)), std::future_status::ready);
    r.runtime.reset();  // the runtime and its timers are gone
    // The job's thread is detached and does not belong to the runtime, so it goes on and brings
    // its result to a channel that is closed by then.
    ASSERT_EQ(job_done.wait_for(seconds(10)), std::future_status::ready);
    std::lock_guard lock(r.mutex);
    // The mute step was waiting on a timer of the runtime, so dropping the runtime has to drop the
    // step as well.
    EXPECT_EQ(std::count(r.actions.begin(), r.actions.end(), "Test mute"), 0) << "the sequence ended with its runtime";
}

}  // namespace
}  // namespace vestrel::engine
