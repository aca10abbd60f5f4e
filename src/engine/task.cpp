/*
 * Runs the engine as a state machine in which each call to step handles at most one piece of work
 * and next_deadline tells when time alone makes the next one due. The phases lead from Start to a
 * device search, then to Waiting or Connected; a requested disconnect passes through Pausing
 * before the next search, and Stopped is final. While waiting or connected, engine messages,
 * commands and timers compete from a random starting point, joined by device input once connected.
 * Connected handlers mostly just set dirty_, and the next work tick does the drawing. Device
 * errors while connected lead through end_with_error back to Waiting, so the search resumes by
 * itself.
 */
#include "engine/task.hpp"

#include "config/store.hpp"
#include "deck/boot_logo.hpp"
#include "deck/input.hpp"
#include "deck/models.hpp"
#include "engine/commands.hpp"
#include "engine/input.hpp"
#include "engine/saver.hpp"
#include "render/picture_file.hpp"

#include <fmt/format.h>

namespace vestrel::engine {

namespace {

// Sequences wait on the runtime's timers.
class RuntimeScheduler final : public Scheduler {
public:
    explicit RuntimeScheduler(Runtime& runtime) : runtime_(runtime) {}
    void post_after(std::chrono::steady_clock::duration delay, std::function<void()> work) override {
        // Work with no delay, or a negative one, is still spawned and not called here, so
        // post_after never runs it inside the caller.
        if (delay <= std::chrono::steady_clock::duration::zero()) {
            runtime_.spawn(std::move(work));
        } else {
            runtime_.spawn_after(delay, std::move(work));
        }
    }

private:
    Runtime& runtime_;
};

constexpr const char* kNoDeviceText = "Kein AKP03E gefunden – warte, bis es angeschlossen wird …";

// While waiting, these commands start a search at once instead of leaving it to the search timer.
bool asks_for_device(const GuiCommand& command) {
    return std::holds_alternative<command::Connect>(command) || std::holds_alternative<command::Reconnect>(command);
}

}  // namespace

// Keeps ticks on their original grid and drops the missed ones. With due 100, period 50 and now
// 230, missed is 2 and the result is 250. A now exactly on the grid, such as 200, also gives 250,
// so the result is always later than now.
SteadyTime next_skipping(SteadyTime due, SteadyTime now, milliseconds period) {
    if (now <= due) return due + period;
    const auto missed = (now - due) / period;
    return due + period * (missed + 1);
}

// A late tick moves the whole schedule: with due 100, period 50 and now 230 the next is 280, a
// full period after the late one.
SteadyTime next_delaying(SteadyTime due, SteadyTime now, milliseconds period) {
    if (now <= due) return due + period;
    return now + period;
}

// The engine and the default scheduler keep hold of the runtime, so it must outlive this task. A
// scheduler already set in the environment is kept.
EngineTask::EngineTask(Engine engine, CommandReceiver commands, Runtime& runtime)
    : engine_(std::move(engine)), commands_(std::move(commands)), runtime_(runtime) {
    engine_.runtime = &runtime_;
    if (!engine_.env.scheduler) engine_.env.scheduler = std::make_shared<RuntimeScheduler>(runtime_);
}

EngineTask::~EngineTask() {
    drop_connection();
    commands_.close();
    // Empty when start never took the receiver over from the engine.
    if (events_) events_->close();
}

// Until start runs, the event receiver still sits in the engine, so the waker goes to whichever
// place holds it. The copy in waker_ is handed to the input pump when a connection starts.
void EngineTask::set_waker(std::function<void()> waker) {
    waker_ = std::move(waker);
    commands_.set_waker(waker_);
    if (events_) events_->set_waker(waker_);
    else if (engine_.events_rx) engine_.events_rx->set_waker(waker_);
}

EngineTask::Step EngineTask::step() {
    // The time is read once, so all the sources checked in this step are judged against the same
    // moment.
    const SteadyTime t = now(engine_);
    switch (phase_) {
        case Phase::Start:
            start();
            // start ends in Stopped when the engine has no event receiver.
            return phase_ == Phase::Stopped ? Step::Stopped : Step::Handled;
        case Phase::Pausing:
            if (t < pause_until_) return Step::Idle;
            step_r();
            return Step::Handled;
        case Phase::Waiting: return select_waiting(t);
        case Phase::Connected:
            // Must come before the selection: it moves next_fast_ past ticks that had nothing to
            // do, so they are not run late one after another.
            pass_idle_ticks(t);
            return select_connected(t);
        case Phase::Stopped: break;
    }
    return Step::Stopped;
}

// The earliest time at which step has timed work. Start answers with the minimum, so it is due at
// once, and Stopped with the maximum. Messages, commands and device input are not covered here;
// they announce themselves through the waker.
SteadyTime EngineTask::next_deadline() const {
    switch (phase_) {
        case Phase::Start: return SteadyTime::min();
        case Phase::Pausing: return pause_until_;
        case Phase::Waiting: {
            const std::optional<SteadyTime> look = next_file_look(engine_);
            return look ? std::min(search_due_, *look) : search_due_;
        }
        case Phase::Connected: return std::min(next_busy_tick(), next_keepalive_);
        case Phase::Stopped: break;
    }
    return SteadyTime::max();
}

// ---------------------------------------------------------------- start, step R, search

void EngineTask::start() {
    if (!engine_.events_rx) {
        phase_ = Phase::Stopped;
        return;
    }
    // The receiver moves out of the engine, and from here on events_ is the only place to read
    // messages from.
    events_.emplace(std::move(*engine_.events_rx));
    engine_.events_rx.reset();
    // Connections and live sources are set up before step_r takes the first snapshot.
    live::sync_mqtt_servers(runtime_, engine_.mqtt_connections, engine_.config.mqtt.servers,
                            log_sink(engine_, kError));
    live::apply_live_sources(runtime_, engine_.live, engine_.config);
    log_line(engine_, kInfo, fmt::format("Config: {}", config::display_path(engine_.config_path)));
    step_r();
}

// One round of the search: look at the configuration file, publish a snapshot, then search if a
// device is wanted. Without a wanted device it still enters the wait, so the file and the snapshot
// keep being refreshed at the search interval.
void EngineTask::step_r() {
    poll_config_reload(engine_);
    update_snapshot(engine_);
    if (engine_.device_wanted) {
        search();
        return;
    }
    publish_device_status(engine_, device_status::Released{}, std::nullopt);
    enter_wait();
}

void EngineTask::enter_wait() {
    phase_ = Phase::Waiting;
    // Each search round also publishes a snapshot, so this interval sets how often animated values
    // are updated while no device is connected.
    search_due_ = now(engine_) + (animating() ? kFastSearchInterval : kSearchInterval);
}

// Ends in one of two ways: a connection, or enter_wait for another try. A failed or empty search
// is logged once until search_reported_ is cleared, by a device being found or by a command that
// asks for one; the status is published each time.
void EngineTask::search() {
    auto found = deck::find_supported_device(engine_.env.hid);
    if (!found) {
        std::string text = fmt::format("Gerätesuche fehlgeschlagen: {:#}", found.error());
        if (!search_reported_) {
            log_line(engine_, kError, text);
            search_reported_ = true;
        }
        publish_device_status(engine_, device_status::Searching{}, std::move(text));
        enter_wait();
        return;
    }
    if (!found->has_value()) {
        if (!search_reported_) {
            log_text(engine_, kInfo, kNoDeviceText);
            search_reported_ = true;
        }
        // The message already shown is published again, so the reason why the last connection
        // ended stays visible while the search goes on.
        auto message = engine_.shared.with_state([](const SharedState& s) { return s.device_message; });
        publish_device_status(engine_, device_status::Searching{}, std::move(message));
        enter_wait();
        return;
    }
    search_reported_ = false;
    const deck::FoundDevice device = **found;
    // Opening, clearing and drawing all six keys block the worker.
    BlockingSection blocking(&runtime_);
    auto deck = deck::connect_device(device);
    if (!deck) {
        std::string text = fmt::format("Verbindung zum Gerät beendet: {:#}", deck.error());
        log_line(engine_, kError, text);
        publish_device_status(engine_, device_status::Searching{}, std::move(text));
        enter_wait();
        return;
    }
    connection_start(device, std::move(deck).value());
}

// ---------------------------------------------------------------- connection start and end

void EngineTask::connection_start(const deck::FoundDevice& found, deck::Deck deck) {
    // The info is read before the deck is moved into deck_. From then on each error path can use
    // end_with_error, which closes the device again.
    DeviceInfo info = deck::make_device_info(found, deck);
    deck_.emplace(std::move(deck));
    log_line(engine_, kInfo, fmt::format("Verbunden mit {}.", info.model));
    publish_device_status(engine_, device_status::Connected{std::move(info)}, std::nullopt);
    sent_brightness_ = engine_.brightness;
    if (Status s = deck::set_brightness(*deck_, sent_brightness_); !s) return end_with_error(s.error());
    if (Status s = deck::clear_key_images(*deck_); !s) return end_with_error(s.error());
    // The keys were just cleared, so nothing sent earlier counts any more and the refresh below
    // must draw all six.
    sent_faces_.fill(std::nullopt);
    if (Status s = refresh_key_images(*deck_, engine_, sent_faces_); !s) return end_with_error(s.error());
    reader_ = deck_->connection.get_reader(deck::decode_input_report);
    auto pump = InputPump::start(reader_, waker_, delivered_);
    if (!pump) return end_with_error(pump.error());
    pump_ = std::move(pump).value();
    // Gestures, swallowed presses and a boot image left waiting from before do not carry over into
    // the new connection.
    engine_.gestures = GestureDetector{};
    engine_.pending_boot_image.reset();
    engine_.swallowed_presses.clear();
    const SteadyTime t = now(engine_);
    engine_.last_input = t;
    // Both timers are due at once. With tick_count_ at 0, next_busy_tick does not skip the first
    // tick.
    next_fast_ = t;
    next_keepalive_ = t;
    tick_count_ = 0;
    dirty_ = false;
    // Set last, so a start that failed above stays in Waiting, where end_with_error put it.
    phase_ = Phase::Connected;
}

void EngineTask::drop_connection() {
    // The device closes with its last holder, which ends the input thread's
    // read at once; then the thread is joined.
    reader_.reset();
    deck_.reset();
    pump_.reset();
}

// The error must not live inside the deck or the pump, since both are gone before its text is
// formatted.
void EngineTask::end_with_error(const Error& error) {
    drop_connection();
    std::string text = fmt::format("Verbindung zum Gerät beendet: {:#}", error);
    log_line(engine_, kError, text);
    publish_device_status(engine_, device_status::Searching{}, std::move(text));
    enter_wait();
}

void EngineTask::end_on_request() {
    // Needs the open device, so it comes before drop_connection.
    deck::shutdown_device(*deck_);
    drop_connection();
    log_text(engine_, kInfo, "Verbindung getrennt.");
    // Still wanted means a reconnect: after the pause, step_r searches again. Otherwise step_r
    // only reports the device as released.
    if (engine_.device_wanted) {
        publish_device_status(engine_, device_status::Searching{}, std::nullopt);
    } else {
        publish_device_status(engine_, device_status::Released{}, std::nullopt);
    }
    phase_ = Phase::Pausing;
    pause_until_ = now(engine_) + kPauseAfterRelease;
}

void EngineTask::stop() {
    // The MQTT connections wait for their brokers' acknowledgements while the
    // device shuts down; what is still unacknowledged at the deadline is
    // given up and logged.
    const auto mqtt_deadline = live::finish_mqtt_connections(engine_.mqtt_connections);
    // There is no deck when the stop arrives while waiting.
    if (deck_) {
        deck::shutdown_device(*deck_);
        drop_connection();
    }
    {
        BlockingSection blocking(&runtime_);
        live::await_mqtt_connections(engine_.mqtt_connections, mqtt_deadline);
    }
    phase_ = Phase::Stopped;
}

// ---------------------------------------------------------------- waiting

EngineTask::Step EngineTask::select_waiting(SteadyTime t) {
    // A random start keeps one busy source from starving the others. From 2 the order is 2, 0, 1,
    // so each source is checked once per call.
    const size_t first = random_start(3);
    for (size_t i = 0; i < 3; ++i) {
        switch ((first + i) % 3) {
            case 0: {
                if (t >= search_due_) {
                    step_r();
                    return Step::Handled;
                }
                // A changed file looked at again before the next search.
                const std::optional<SteadyTime> look = next_file_look(engine_);
                // This break leaves only the switch; the loop goes on to the next source.
                if (!look || t < *look) break;
                poll_config_reload(engine_);
                update_snapshot(engine_);
                return Step::Handled;
            }
            case 1:
                if (!events_->has_value()) break;
                handle_engine_message(engine_, std::move(*events_->try_receive()));
                return Step::Handled;
            case 2: {
                // A closed and drained command channel counts as ready too: try_receive then gives
                // nothing, and that stops the task.
                if (!commands_.has_value() && !commands_.is_ended()) break;
                auto command = commands_.try_receive();
                if (!command) {
                    stop();
                    return Step::Stopped;
                }
                // Asked before the command is moved away.
                const bool search_now = asks_for_device(*command);
                // Only Stop matters here, because there is no connection that EndConnection could
                // end.
                if (handle_gui_command(engine_, std::move(*command)) == CommandOutcome::Stop) {
                    stop();
                    return Step::Stopped;
                }
                update_snapshot(engine_);
                if (search_now) {
                    // Lets the search the user asked for log its result again, even if an earlier
                    // one was already reported.
                    search_reported_ = false;
                    step_r();
                }
                return Step::Handled;
            }
        }
    }
    return Step::Idle;
}

// ---------------------------------------------------------------- connected

EngineTask::Step EngineTask::select_connected(SteadyTime t) {
    const size_t first = random_start(5);
    for (size_t i = 0; i < 5; ++i) {
        switch ((first + i) % 5) {
            case 0:
                if (!pump_ || !pump_->has_item()) break;
                on_device_input(std::move(*pump_->try_take()));
                return Step::Handled;
            case 1:
                if (!events_->has_value()) break;
                handle_engine_message(engine_, std::move(*events_->try_receive()));
                // The redraw is left to the next work tick, so several messages in a row share one
                // refresh.
                dirty_ = true;
                return Step::Handled;
            case 2: {
                if (!commands_.has_value() && !commands_.is_ended()) break;
                auto command = commands_.try_receive();
                if (!command) {
                    stop();
                    return Step::Stopped;
                }
                on_command_connected(std::move(*command));
                // The command may also have ended the connection; the task then goes on in Pausing
                // and the step counts as handled.
                return phase_ == Phase::Stopped ? Step::Stopped : Step::Handled;
            }
            case 3:
                if (t < next_fast_) break;
                on_work_tick(t);
                return Step::Handled;
            case 4:
                if (t < next_keepalive_) break;
                on_keep_alive(t);
                return Step::Handled;
        }
    }
    return Step::Idle;
}

void EngineTask::on_device_input(InputItem item) {
    if (!item.ok()) {
        // A report that cannot be decoded is dropped and the connection lives on. Any other read
        // error ends it.
        if (item.error().kind() == sorvalix::SorvalixError::Kind::BadData) return;
        end_with_error(Error::msg(item.error().display()));
        return;
    }
    for (const auto& change : *item) {
        // Changes without a matching input event are passed over and cause no redraw.
        if (auto event = input_event_from_device(change)) {
            on_input(engine_, *event);
            dirty_ = true;
        }
    }
}

void EngineTask::on_command_connected(GuiCommand command) {
    // Copied before the command runs, because the command may replace the configuration.
    const auto font = engine_.config.font;
    switch (handle_gui_command(engine_, std::move(command))) {
        case CommandOutcome::GoOn:
            // The font is given to the renderer beside the face, so equal faces can still need new
            // images. Emptying the slots redraws all of them.
            if (engine_.config.font != font) sent_faces_.fill(std::nullopt);
            dirty_ = true;
            break;
        case CommandOutcome::EndConnection: end_on_request(); break;
        case CommandOutcome::Stop: stop(); break;
    }
}

// The first coming tick with something to do, so that next_deadline can sleep through the others.
// A new reason for work in on_work_tick needs its counterpart here, or that work waits until the
// next tenth tick.
SteadyTime EngineTask::next_busy_tick() const {
    // The connection's first tick comes at once: it applies the saver (a
    // locked screen, a state left from the last connection) to the new one.
    if (tick_count_ == 0 || dirty_ || animating() || engine_.pending_boot_image) return next_fast_;
    // The next tenth tick checks the file and redraws in any case.
    const uint32_t to_tenth = kReloadEveryTicks - tick_count_ % kReloadEveryTicks;
    // next_fast_ is itself the first of the coming ticks, hence the minus one. With ten ticks per
    // round and tick_count_ at 13, to_tenth is 7 and the tick six periods after next_fast_ is
    // number 20.
    SteadyTime busy = next_fast_ + kWorkTick * (to_tenth - 1);
    // An earlier moment falls to the first tick at or after it.
    const auto take = [&](std::optional<SteadyTime> at) {
        if (!at || *at >= busy) return;
        if (*at <= next_fast_) {
            busy = next_fast_;
            return;
        }
        // Rounds up to the tick grid. With a tick of 100 ms, a moment 250 ms after next_fast_
        // falls to the tick at 300, and one at exactly 200 stays at 200.
        busy = next_fast_ + kWorkTick * ((*at - next_fast_ + kWorkTick - SteadyTime::duration(1)) / kWorkTick);
    };
    take(next_gesture_due(engine_.gestures, engine_.config, engine_.page));
    take(saver_idle_deadline(engine_));
    take(next_file_look(engine_));
    return busy;
}

// Counts ticks without work as done, without running them, so tick_count_ and next_fast_ end up as
// if each had run and the tenth ticks keep their rhythm.
void EngineTask::pass_idle_ticks(SteadyTime t) {
    // A tick due at t itself is left to select_connected, which takes it in
    // its turn among the other sources ready at t.
    if (t <= next_fast_) return;
    const SteadyTime busy = next_busy_tick();
    const auto idle = static_cast<uint32_t>((busy - next_fast_) / kWorkTick);
    // The number of ticks strictly before t. With a tick of 100 ms and t 250 ms after next_fast_
    // these are the ticks at 0, 100 and 200, so 3; at exactly 200 it is 2.
    const auto passed = static_cast<uint32_t>((t - next_fast_ - SteadyTime::duration(1)) / kWorkTick) + 1;
    // Never goes past the busy tick, which on_work_tick must still run, however late it is.
    const uint32_t n = std::min(idle, passed);
    tick_count_ += n;
    next_fast_ += kWorkTick * n;
}

void EngineTask::on_work_tick(SteadyTime t) {
    // A late tick is not made up for; the next one falls on the grid after t.
    next_fast_ = next_skipping(next_fast_, t, kWorkTick);
    ++tick_count_;
    const bool tenth = tick_count_ % kReloadEveryTicks == 0;
    const std::optional<SteadyTime> look = next_file_look(engine_);
    if (tenth || (look && *look <= t)) {
        const auto font = engine_.config.font;
        poll_config_reload(engine_);
        if (engine_.config.font != font) sent_faces_.fill(std::nullopt);
        // What a look between the tenth ticks loaded is drawn at once.
        if (!tenth) dirty_ = true;
    }
    if (engine_.pending_boot_image) {
        const std::filesystem::path path = std::move(*engine_.pending_boot_image);
        // Taken out before the upload, so a failed image is not tried again at each tick.
        engine_.pending_boot_image.reset();
        upload_boot_image(path);
        // Done whether or not the upload succeeded, so all key images are sent again afterwards.
        sent_faces_.fill(std::nullopt);
        dirty_ = true;
    }
    // Remembered because the calls below can change the saver state, and with it what the keys
    // show.
    const SaverState before = engine_.saver_state;
    const uint8_t brightness = saver_brightness(engine_, t);
    if (brightness != sent_brightness_) {
        sent_brightness_ = brightness;
        // The deck is gone after end_with_error, so the tick must not go on.
        if (Status s = deck::set_brightness(*deck_, brightness); !s) return end_with_error(s.error());
    }
    if (engine_.saver_state != before) dirty_ = true;
    if (gesture_tick(engine_)) dirty_ = true;
    // The tenth tick refreshes even when nothing is marked dirty, which picks up changes that
    // arrive without a message, such as device lists and volumes.
    if (!animating() && !dirty_ && !tenth) return;
    dirty_ = false;
    if (Status s = refresh_key_images(*deck_, engine_, sent_faces_); !s) end_with_error(s.error());
}

// A failure to read or send the picture is only logged and leaves the connection open. Both
// failures put their reason in detail, and only success returns early.
void EngineTask::upload_boot_image(const std::filesystem::path& path) {
    BlockingSection blocking(&runtime_);
    std::string detail;
    auto image = render::read_picture_file_for(path, deck::boot_logo_fill_size);
    if (!image) {
        detail = fmt::format("{} lässt sich nicht als Bild lesen: {}", config::display_path(path),
                             image.error().display());
    } else if (auto sent = deck::set_boot_logo(*deck_, deck::fill_boot_logo(*image)); !sent) {
        detail = fmt::format("{:#}", sent.error());
    } else {
        // The size is rounded up to whole kB: 2049 bytes give 3.
        log_line(engine_, kInfo,
                 fmt::format("Startbild im Gerät gespeichert ({} kB) – es erscheint beim nächsten Einstecken.",
                             (*sent + 1023) / 1024));
        return;
    }
    log_line(engine_, kError, fmt::format("Startbild nicht gespeichert: {}", detail));
}

void EngineTask::on_keep_alive(SteadyTime t) {
    // Counted from t when late, so two keep-alives never follow each other in a burst.
    next_keepalive_ = next_delaying(next_keepalive_, t, kKeepAliveTick);
    if (Status s = deck::keep_alive(*deck_); !s) end_with_error(s.error());
}

}  // namespace vestrel::engine
