/*
 * Drives an engine by hand on the test's thread, so that time passes and jobs run when a test says
 * so. start fills the environment with the harness's fakes and hands the engine to a task. After
 * that, commands, events and input go in through channels, and settle steps the task until it is
 * idle. The callbacks collect log lines, actions and job bodies in lists under mutex_, and the
 * new_ methods move a cursor to return what was added since their last call. start has to come
 * before the methods that use the task.
 */
#include "engine_fixture.hpp"

#include <fmt/format.h>

#include <thread>

namespace vestrel::engine::testing {

EngineHarness::EngineHarness() {
    config_path = dir.path() / "config.toml";
    // An empty file lets start work in tests that write no configuration.
    dir.write("config.toml", "");
}

EngineHarness::~EngineHarness() {
    // The task was built on the runtime, so it goes first. The runtime is null when start was not
    // called or gave up early.
    task.reset();
    if (runtime) runtime->shutdown();
}

void EngineHarness::write_config(const std::string& toml) { dir.write("config.toml", toml); }

std::string EngineHarness::plug(sim::SimDevice device) { return sim->add(std::move(device)); }

void EngineHarness::start() {
    ConfigFileSeen seen;
    auto cfg = load_start_config(config_path, seen);
    ASSERT_TRUE(cfg.ok()) << cfg.error().full();
    EngineEnv env;
    env.clocks = clocks;
    // The queue is read on each call, so a test can add numbers after start too.
    env.random = [this] {
        if (random.empty()) return uint32_t{0};
        const uint32_t r = random.front();
        random.pop_front();
        return r;
    };
    env.hid = sim;
    env.audio = std::make_shared<audio::CoreAudioBackend>(hw);
    env.programs = programs;
    env.start_job_thread = [this](std::function<void()> body) -> Status {
        if (fail_job_threads) return Error{{"Thread ließ sich nicht starten", "Resource temporarily unavailable"}};
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(body));
        return {};
    };
    env.print = [this](uint8_t level, std::string_view text) {
        std::lock_guard lock(mutex_);
        printed_.push_back(LogLine{level, std::string(text)});
    };
    env.load_font = [](const std::optional<std::filesystem::path>& p) { return render::load_label_font(p); };
    env.live_access = live;
    env.scheduler = scheduler;
    env.on_action = [this](const std::string& label, const config::Action& a) {
        std::lock_guard lock(mutex_);
        actions_.push_back(fmt::format("{} {}", label, a.type_word()));
    };
    // Comes after the defaults, so a test can wrap them as well as replace them.
    if (adjust_env) adjust_env(env);
    // Taken now because cfg is moved into the engine below.
    const uint8_t brightness = cfg->brightness;
    EngineShared shared = notifier ? engine_shared_new_gui(brightness, notifier) : engine_shared_new(brightness);
    auto engine =
        engine_new(config_path, std::move(cfg).value(), std::move(seen), std::move(shared), std::move(env));
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    if (adjust_engine) adjust_engine(*engine);
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    runtime = std::move(rt).value();
    auto [tx, rx] = make_channel<GuiCommand>();
    commands = std::move(tx);
    task = std::make_unique<EngineTask>(std::move(engine).value(), std::move(rx), *runtime);
    settle();
}

void EngineHarness::settle() {
    // The limit turns an engine that keeps finding work into a failed test instead of an endless
    // loop.
    for (int i = 0; i < 100'000; ++i) {
        if (task->step() != EngineTask::Step::Handled) {
            // Work posted for now (a sequence's first step) may bring more.
            const auto due = scheduler->next_due();
            if (!due || *due > now() || task->stopped()) return;
            scheduler->run_due();
        }
    }
    ADD_FAILURE() << "the engine never became idle";
}

void EngineHarness::advance_to(SteadyTime t) {
    for (;;) {
        SteadyTime due = task->next_deadline();
        bool engine_due = true;
        // The scheduler must be strictly earlier: on a tie the engine's deadline wins and is
        // recorded as a wake-up. With t 100 ms ahead, an engine deadline at 40 and a scheduler
        // item at 60, the clock stops at 40, 60 and 100. Both are asked again in each round, since
        // settle can set new timers.
        if (auto s = scheduler->next_due(); s && *s < due) {
            due = *s;
            engine_due = false;
        }
        if (due > t || task->stopped()) break;
        if (engine_due) wakeups.push_back(due);
        clocks->set(due);
        scheduler->run_due();
        settle();
    }
    clocks->set(t);
    scheduler->run_due();
    settle();
}

void EngineHarness::push_report(uint8_t code, uint8_t state) {
    await_input([&] { sim->push_code(code, state); });
}

void EngineHarness::await_input(const std::function<void()>& trigger) {
    // Counted before the trigger, or an item delivered quickly would already be in the count and
    // the wait would miss it.
    const uint64_t expected = task->input_items_delivered() + 1;
    trigger();
    // 5000 sleeps of 200 µs allow at least one second of real time.
    for (int i = 0; i < 5000 && task->input_items_delivered() < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(task->input_items_delivered(), expected) << "the input thread never handed anything over";
}

void EngineHarness::input(uint8_t code, uint8_t state) {
    push_report(code, state);
    settle();
}

void EngineHarness::command(GuiCommand c) {
    commands.send(std::move(c));
    settle();
}

void EngineHarness::event(EngineEvent e) {
    engine().events_tx.send(std::move(e));
    settle();
}

bool EngineHarness::run_until(const std::function<bool()>& condition, milliseconds limit) {
    // The limit is in real time, while advance moves the test's clock by one work tick per round.
    // The condition is checked before the limit, so it gets one try even with a limit of 0.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        settle();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(5));
        advance(kWorkTick);
    }
}

void EngineHarness::run_jobs() {
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        // The bodies are taken out under the lock and run without it, because a job that starts
        // another would lock mutex_ again and hang. Such a new job waits for the next call.
        jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
}

SharedState EngineHarness::shared() const {
    return task->engine().shared.with_state([](const SharedState& s) { return s; });
}

std::vector<LogLine> EngineHarness::log() const {
    std::lock_guard lock(mutex_);
    return printed_;
}

Texts EngineHarness::log_texts() const {
    Texts out;
    for (const auto& l : log()) out.push_back(l.text);
    return out;
}

Texts EngineHarness::new_log() {
    Texts all = log_texts();
    Texts out(all.begin() + std::ptrdiff_t(std::min(log_seen_, all.size())), all.end());
    log_seen_ = all.size();
    return out;
}

Texts EngineHarness::new_wire() {
    const sim::WireLog wire = sim->wire(1024);
    EXPECT_TRUE(wire.problems.empty()) << ::testing::PrintToString(wire.problems);
    Texts out;
    for (size_t i = wire_seen_; i < wire.events.size(); ++i) {
        const auto& e = wire.events[i];
        if (e.kind == sim::WireEvent::Kind::KeyImage) {
            // The key byte counts from 1 and the text from 0: byte 3 becomes IMG 2.
            out.push_back(fmt::format("IMG {}", e.key_byte - 1));
        } else if (e.kind == sim::WireEvent::Kind::BootImage) {
            out.push_back("BOOT");
        } else {
            out.push_back(e.text);
        }
    }
    wire_seen_ = wire.events.size();
    return out;
}

std::vector<uint8_t> EngineHarness::keys_sent(const Texts& wire) const {
    std::vector<uint8_t> keys;
    for (const auto& t : wire) {
        // The number starts after the four characters of the prefix, so IMG 2 gives 2.
        if (t.starts_with("IMG ")) keys.push_back(static_cast<uint8_t>(std::stoi(t.substr(4))));
    }
    return keys;
}

Texts EngineHarness::new_actions() {
    std::lock_guard lock(mutex_);
    Texts out(actions_.begin() + std::ptrdiff_t(actions_seen_), actions_.end());
    actions_seen_ = actions_.size();
    return out;
}

size_t count_images(const Texts& wire) {
    size_t n = 0;
    // The bool adds 1 for an image and 0 for other lines.
    for (const auto& t : wire) n += t.starts_with("IMG ");
    return n;
}

}  // namespace vestrel::engine::testing

namespace vestrel::engine::testing {

Texts without_keep_alive(Texts wire) {
    // Removes exact matches and keeps the order of the rest.
    std::erase(wire, std::string("CONNECT"));
    return wire;
}

}  // namespace vestrel::engine::testing
