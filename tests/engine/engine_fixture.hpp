// The engine under test: an EngineTask driven by hand on a clock the test
// sets, with the simulated AKP03E, the in-memory audio hardware, a live hub
// whose answers the test chooses, job threads that run when the test says
// so, and every log line captured.
#pragma once

#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/store.hpp"
#include "core/runtime.hpp"
#include "engine/engine.hpp"
#include "engine/task.hpp"
#include "sim_device.hpp"
#include "system/script_dir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vestrel::engine::testing {

using Texts = std::vector<std::string>;

// Both clocks, moved together by the test.
class ManualClocks final : public Clocks {
public:
    SteadyTime monotonic() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    WallTime wall() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    // Moves both clocks to the monotonic instant t (never backwards).
    void set(SteadyTime t) {
        std::lock_guard lock(mutex_);
        if (t <= steady_) return;
        // The wall clock may count coarser (microseconds on the Mac).
        wall_ += std::chrono::duration_cast<WallTime::duration>(t - steady_);
        steady_ = t;
    }
    void set_wall(WallTime t) {
        std::lock_guard lock(mutex_);
        wall_ = t;
    }

private:
    mutable std::mutex mutex_;
    SteadyTime steady_ = SteadyTime{} + std::chrono::hours(1000);
    WallTime wall_ = WallTime{} + std::chrono::seconds(1'700'000'000);
};

// Runs posted work when the test's clock reaches it.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(std::shared_ptr<ManualClocks> clocks) : clocks_(std::move(clocks)) {}
    void post_after(std::chrono::steady_clock::duration delay, std::function<void()> work) override {
        items_.emplace(std::make_pair(clocks_->monotonic() + delay, next_++), std::move(work));
    }
    // Runs everything due now, also what that posts for now.
    void run_due() {
        while (!items_.empty() && items_.begin()->first.first <= clocks_->monotonic()) {
            auto work = std::move(items_.begin()->second);
            items_.erase(items_.begin());
            work();
        }
    }
    std::optional<SteadyTime> next_due() const {
        if (items_.empty()) return std::nullopt;
        return items_.begin()->first.first;
    }
    size_t pending() const { return items_.size(); }

private:
    std::shared_ptr<ManualClocks> clocks_;
    std::map<std::pair<SteadyTime, uint64_t>, std::function<void()>> items_;
    uint64_t next_ = 0;
};

// The live hub's answers, chosen by the test.
class FakeLive final : public LiveAccess {
public:
    std::optional<std::string> front;
    bool locked = false;
    live::LiveValues values;
    std::vector<live::LiveSource> refreshes;

    std::optional<std::string> front_app(const live::LiveHub&) override { return front; }
    bool screen_is_locked(const live::LiveHub&) override { return locked; }
    live::LiveValues collect_live_values(const live::LiveHub&) override { return values; }
    void request_live_refresh(const live::LiveHub&, const live::LiveSource& source) override {
        refreshes.push_back(source);
    }
};

struct LogLine {
    uint8_t level = 0;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class EngineHarness {
public:
    EngineHarness();
    ~EngineHarness();

    // ---- set-up (before start)
    // Writes the configuration file (a TOML text).
    void write_config(const std::string& toml);
    // Adds a controller to the simulated bus; gives its identity.
    std::string plug(sim::SimDevice device = sim::akp03e_rev2());
    // Builds the engine from the file and the task; runs until idle.
    void start();

    // ---- driving
    SteadyTime now() const { return clocks->monotonic(); }
    // Steps until nothing is ready at the current time.
    void settle();
    // Lets time pass to t: every deadline on the way is handled at its own
    // instant. Each instant the engine asked to be woken at goes into
    // `wakeups`, as its timer on a runtime would fire there.
    void advance_to(SteadyTime t);
    void advance(milliseconds d) { advance_to(now() + d); }
    // Pushes an input report and waits until the input thread has handed it
    // over (it must give a change or an error); does not step.
    void push_report(uint8_t code, uint8_t state = 1);
    // Runs trigger, then waits until the input thread has handed over one
    // more item (a list of changes or a read error); does not step.
    void await_input(const std::function<void()>& trigger);
    // push_report, then settle.
    void input(uint8_t code, uint8_t state = 1);
    void command(GuiCommand c);
    void event(EngineEvent e);
    // For what arrives from threads of the runtime (the live hub's workers):
    // steps, lets one work tick of the engine's clock pass and sleeps a
    // little, until the condition holds or the real-time limit passes; the
    // condition's last value.
    bool run_until(const std::function<bool()>& condition, milliseconds limit = milliseconds(10'000));
    // Runs the job threads started so far on this thread.
    void run_jobs();

    // ---- looking
    Engine& engine() { return task->engine(); }
    SharedState shared() const;
    std::vector<LogLine> log() const;
    Texts log_texts() const;
    // Log texts since the last call.
    Texts new_log();
    // The commands on the wire since the last call (images as their BAT line).
    Texts new_wire();
    // Actions started since the last call, as "label kind" ("Taste 1 (lang) delay").
    Texts new_actions();
    // Key images on the wire since the last call of new_wire, by key index.
    std::vector<uint8_t> keys_sent(const Texts& wire) const;

    system::SystemPrograms programs;
    std::shared_ptr<ManualClocks> clocks = std::make_shared<ManualClocks>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clocks);
    std::shared_ptr<FakeLive> live = std::make_shared<FakeLive>();
    std::shared_ptr<audio::InMemoryAudioHardware> hw = std::make_shared<audio::InMemoryAudioHardware>();
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    vestrel::testing::ScriptDir dir;
    std::filesystem::path config_path;
    // The fair choice: each step takes the next number, 0 when none is left
    // (0 starts at the device input, or at the search timer while waiting).
    std::deque<uint32_t> random;
    bool fail_job_threads = false;
    // The change notifier (none: one that does nothing).
    std::function<void()> notifier;
    std::function<void(EngineEnv&)> adjust_env;
    // Called with the built engine before its task exists (and before the
    // live hub is first applied).
    std::function<void(Engine&)> adjust_engine;

    std::shared_ptr<Runtime> runtime;
    std::unique_ptr<EngineTask> task;
    Sender<GuiCommand> commands;
    std::vector<SteadyTime> wakeups;

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> printed_;
    size_t log_seen_ = 0;
    size_t wire_seen_ = 0;
    std::vector<std::function<void()>> jobs_;
    Texts actions_;
    size_t actions_seen_ = 0;
};

// Key images on a wire list.
size_t count_images(const Texts& wire);
// The wire without the keep-alive commands.
Texts without_keep_alive(Texts wire);

}  // namespace vestrel::engine::testing
