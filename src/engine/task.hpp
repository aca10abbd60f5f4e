// The engine task: the one owner of the Engine and, while a controller is
// attached, of the device connection. It searches for a supported device,
// connects and initialises it, waits on its sources (device input, events,
// commands, the 50 ms work tick and the 10 s keep-alive tick), ends the
// connection on request or on a device error, and stops on Quit.
//
// EngineTask is the task as a state machine driven from outside: step()
// handles at most one ready source (chosen fairly, starting at a random
// one) at the time of the engine's clock, and next_deadline() says when the
// next timed source falls due. engine_run drives it on a runtime; tests
// drive it by hand with their own clock.
//
// The 50 ms work tick is a grid of instants, counted from the connection's
// start. A tick that can do nothing (no tenth tick, nothing drawn, nothing
// due) is not waited for: next_deadline() names the next tick that can do
// something (the first one, a tenth tick, a dirty or animating redraw, a
// long press, the end of a double-press window, the saver's moment, a boot
// image, a changed file to look at again) or the keep-alive, and the ticks
// passed over on the way are counted as they pass. So an idle connection
// wakes twice a second, for the file check.
//
// The file is looked at on every tenth tick of a connection and after every
// wait of the search; a change seen is looked at again kFileStill later
// (commands.hpp), on the first tick from then or, while searching, before
// the next search.
#pragma once

#include "core/runtime.hpp"
#include "deck/deck.hpp"
#include "engine/engine.hpp"
#include "engine/input_pump.hpp"
#include "engine/snapshot.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace vestrel::engine {

using CommandReceiver = Receiver<GuiCommand>;

// Periods and pauses of the task.
inline constexpr milliseconds kWorkTick{50};
inline constexpr milliseconds kKeepAliveTick{10'000};
inline constexpr uint32_t kReloadEveryTicks = 10;  // the file is checked every 10th work tick
inline constexpr milliseconds kSearchInterval{1000};
inline constexpr milliseconds kFastSearchInterval{200};  // while an overlay shows or a value blinks
inline constexpr milliseconds kPauseAfterRelease{400};

// A periodic deadline's next due time after it fired at `now`: a skipped
// late tick is due at the next multiple of the period after now, a delayed
// late tick one full period after now; a tick on time one period later.
SteadyTime next_skipping(SteadyTime due, SteadyTime now, milliseconds period);
SteadyTime next_delaying(SteadyTime due, SteadyTime now, milliseconds period);

class EngineTask {
public:
    enum class Step : uint8_t { Handled, Idle, Stopped };

    // The engine runs its service tasks on the runtime (and its sequences,
    // unless the engine's environment brings a scheduler).
    EngineTask(Engine engine, CommandReceiver commands, Runtime& runtime);
    // Drops a connection still open without a shutdown command.
    ~EngineTask();
    EngineTask(const EngineTask&) = delete;
    EngineTask& operator=(const EngineTask&) = delete;

    // Handles at most one ready source.
    Step step();
    // When nothing is ready: the instant at which a timed source falls due.
    SteadyTime next_deadline() const;
    bool stopped() const { return phase_ == Phase::Stopped; }

    // Called from any thread whenever a command, an event or device input
    // arrives; must return at once.
    void set_waker(std::function<void()> waker);

    Engine& engine() { return engine_; }
    const Engine& engine() const { return engine_; }

    // For tests and measurements.
    bool connected() const { return deck_.has_value(); }
    const SentFaces& sent_faces() const { return sent_faces_; }
    uint64_t input_items_delivered() const { return delivered_->load(); }
    uint32_t tick_count() const { return tick_count_; }
    SteadyTime next_work_tick() const { return next_fast_; }
    SteadyTime next_keep_alive() const { return next_keepalive_; }

private:
    enum class Phase : uint8_t { Start, Waiting, Connected, Pausing, Stopped };

    void start();
    void step_r();
    void search();
    void connection_start(const deck::FoundDevice& found, deck::Deck deck);
    void enter_wait();
    void drop_connection();
    void end_with_error(const Error& error);
    void end_on_request();
    // Quit: shuts a connected device down and lets the MQTT connections
    // wait for their acknowledgements meanwhile (at most 1 s).
    void stop();

    Step select_waiting(SteadyTime now);
    Step select_connected(SteadyTime now);
    void on_device_input(InputItem item);
    void on_command_connected(GuiCommand command);
    void on_work_tick(SteadyTime now);
    void upload_boot_image(const std::filesystem::path& path);
    void on_keep_alive(SteadyTime now);

    bool animating() const { return !engine_.overlays.empty() || engine_.blink; }
    // The first work tick from next_fast_ on that can do something.
    SteadyTime next_busy_tick() const;
    // Counts the ticks before the next busy one that passed before t.
    void pass_idle_ticks(SteadyTime t);
    size_t random_start(size_t n) { return engine_.env.random() % n; }

    Engine engine_;
    CommandReceiver commands_;
    std::optional<Receiver<EngineEvent>> events_;  // taken from the engine at the start
    Runtime& runtime_;
    std::function<void()> waker_;
    Phase phase_ = Phase::Start;

    bool search_reported_ = false;
    SteadyTime search_due_{};
    SteadyTime pause_until_{};

    std::optional<deck::Deck> deck_;
    // The input side of deck_, read by pump_, which holds it weakly.
    std::shared_ptr<sorvalix::state::InputStateReader> reader_;
    std::unique_ptr<InputPump> pump_;
    std::shared_ptr<std::atomic<uint64_t>> delivered_ = std::make_shared<std::atomic<uint64_t>>(0);
    SteadyTime next_fast_{};
    SteadyTime next_keepalive_{};
    uint32_t tick_count_ = 0;
    bool dirty_ = false;
    uint8_t sent_brightness_ = 0;
    SentFaces sent_faces_;
};

// Runs the engine task on the runtime until Quit arrives or the command
// channel closes, then returns; the engine is destroyed on the runtime before
// this returns. An engine that broke off on an internal fault (an exception
// out of a step) ends with the error "der Motor ist abgebrochen" and the
// fault's text. Must not be called from one of the runtime's workers.
Status engine_run(Runtime& runtime, Engine engine, CommandReceiver commands);

// The same without waiting: `on_end` is called (on a worker) with that result
// once the engine task has returned and the engine is destroyed.
void spawn_engine(Runtime& runtime, Engine engine, CommandReceiver commands, std::function<void(Status)> on_end);

}  // namespace vestrel::engine
