/*
 * Builds the engine's record and its default environment, and carries what the engine reports to
 * the terminal and the window. Log lines from the engine and from other threads meet in one
 * helper, which prints, appends to the shared ring and then notifies. Device status takes the same
 * shared state but notifies only on a change. Shared state is altered inside with_state, and
 * notify_change is called after that has returned.
 */
#include "engine/engine.hpp"

#include "audio/core_audio_backend.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "core/file_write.hpp"
#include "core/thread.hpp"

#include "deck/models.hpp"

#include <fmt/format.h>

#include <random>

#include <unistd.h>

namespace vestrel::engine {

namespace {

void print_line(uint8_t level, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // One write: a line of the log reaches the terminal in one piece even
    // when other threads print. Nothing is done when it cannot be written.
    (void)write_all(level == kError ? STDERR_FILENO : STDOUT_FILENO, line);
}

// The generator and its mutex sit behind shared pointers because a std::function can be copied:
// all copies draw from one sequence, one at a time.
std::function<uint32_t()> system_random() {
    auto gen = std::make_shared<std::mt19937>(std::random_device{}());
    auto mutex = std::make_shared<std::mutex>();
    return [gen, mutex] {
        std::lock_guard lock(*mutex);
        return static_cast<uint32_t>((*gen)());
    };
}

bool same_status(const DeviceStatus& a, const DeviceStatus& b) { return a == b; }

}  // namespace

EngineEnv default_engine_env() {
    EngineEnv env;
    env.clocks = system_clocks();
    env.random = system_random();
    env.hid = deck::hid_layer();
    env.audio = audio::platform_audio_backend();
    env.start_job_thread = [](std::function<void()> body) { return start_detached_thread(std::move(body)); };
    env.print = print_line;
    env.load_font = [](const std::optional<std::filesystem::path>& path) { return render::load_label_font(path); };
    env.live_access = std::make_shared<LiveAccess>();
    return env;
}

// Several fields are read from config and env before these are moved into the engine, so the order
// of the lines matters: brightness before config; programs and clocks before env.
Result<Engine> engine_new(std::filesystem::path config_path, config::Config config, ConfigFileSeen seen,
                          EngineShared shared, EngineEnv env) {
    // Done first, so a font that cannot be loaded returns before any channel or live hub is made.
    auto font = env.load_font(config.font);
    if (!font) return std::move(font).error();
    Engine e;
    e.label_font = std::make_shared<const render::LabelFont>(std::move(font).value());
    auto [tx, rx] = make_channel<EngineEvent>();
    e.events_tx = std::move(tx);
    e.events_rx.emplace(std::move(rx));
    e.live = live::live_hub_new(e.events_tx, env.programs);
    e.last_input = env.clocks->monotonic();
    e.config_stamp = seen.stamp;
    e.file_base = seen.base;
    e.config_error = std::move(seen.error);
    e.brightness = config.brightness;
    e.config_path = std::move(config_path);
    e.config = std::move(config);
    e.shared = std::move(shared);
    e.env = std::move(env);
    return e;
}

namespace {

void add_log_line(const EngineShared& shared, const Clocks& clocks,
                  const std::function<void(uint8_t, std::string_view)>& print, uint8_t level, std::string text) {
    // Printed before the text is moved into the ring entry.
    print(level, text);
    const TimeStamp t = to_time_stamp(clocks.wall());
    shared.with_state([&](SharedState& s) {
        while (s.log_ring.size() >= kLogRingSize) s.log_ring.pop_front();
        s.log_ring.push_back(LogEntry{std::move(text), t.sec, static_cast<uint32_t>(t.nsec), level});
    });
    shared.notify_change();
}

}  // namespace

void log_line(Engine& e, uint8_t level, std::string text) {
    add_log_line(e.shared, *e.env.clocks, e.env.print, level, std::move(text));
}

std::function<void(std::string)> log_sink(const Engine& e, uint8_t level) {
    // Captures the shared state, clocks and printer by value and not the engine, so no reference
    // to the Engine is left in the sink.
    return [shared = e.shared, clocks = e.env.clocks, print = e.env.print, level](std::string text) {
        add_log_line(shared, *clocks, print, level, std::move(text));
    };
}

void log_text(Engine& e, uint8_t level, std::string_view text) { log_line(e, level, std::string(text)); }

void publish_device_status(Engine& e, DeviceStatus status, std::optional<std::string> message) {
    const bool changed = e.shared.with_state([&](SharedState& s) {
        // Compared and replaced within one with_state call, so no other change can come between.
        // An equal status with a different message still counts as a change and clears the pressed
        // controls.
        if (same_status(s.device, status) && s.device_message == message) return false;
        s.device = std::move(status);
        s.device_message = std::move(message);
        s.pressed.clear();
        return true;
    });
    if (changed) e.shared.notify_change();
}

}  // namespace vestrel::engine
