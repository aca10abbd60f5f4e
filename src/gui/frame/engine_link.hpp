// The window's link to the engine and the engine thread's start.
//
// The window reaches the engine only through the published SharedState and
// the GuiCommand channel. `EngineLink` holds the command sender, the shared
// state and the receiving end of the engine-ended channel (the engine thread
// sends one EngineEnded when it stops). `EngineStarter` is the seam that
// builds the engine and starts the thread "vestrel-engine"; the application
// passes the real one, the tests a fake engine.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "core/mailbox.hpp"
#include "engine/messages.hpp"
#include "engine/shared_state.hpp"
#include "engine/start_config.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vestrel::gui {

struct EngineEnded {};
using EndedSender = Sender<EngineEnded>;
using EndedReceiver = Receiver<EngineEnded>;

// How long quitting waits for the engine thread's end report.
inline constexpr std::chrono::milliseconds kQuitWait{2000};

struct EngineLink {
    engine::CommandSender commands;
    engine::EngineShared shared;
    std::mutex ended_mutex;  // held only while waiting for the end report
    EndedReceiver engine_ended;
    std::chrono::milliseconds quit_wait = kQuitWait;
};

// What the engine thread's start is handed: the engine's inputs (path,
// configuration, what the launcher's read saw of the file, shared state), the
// window's bring-to-front callback for SIGUSR1, the receiving end of the
// command channel and the sending end of the engine-ended channel.
struct EngineThreadStart {
    std::filesystem::path config_path;
    config::Config config;
    engine::ConfigFileSeen config_file;
    engine::EngineShared shared;
    std::function<void()> bring_to_front;
    Receiver<engine::GuiCommand> commands;
    EndedSender ended;
};

// Seam: the engine thread's start.
//   does: build the engine from the path, configuration, what the launcher
//         saw of the file and the shared state (without reading it again), and
//         start the thread "vestrel-engine" (start_engine_thread) with the
//         other parts, sending the end report as the thread's last work
//   does not: wait for the engine, touch the window (it only publishes state)
// The application passes the real engine (engine_new, engine_thread_main);
// tests a fake. An error (the engine cannot be built, the thread cannot be
// started) ends the window's creation; its "{:#}" text becomes the creation
// error's text.
using EngineStarter = std::function<Status(EngineThreadStart)>;

namespace detail {
struct ThreadTask {
    virtual ~ThreadTask() = default;
    virtual void run() = 0;
};
Status start_engine_thread(const std::string& name, std::unique_ptr<ThreadTask> task);
}  // namespace detail

// Starts `body` (any callable, also one holding move-only parts such as the
// engine and the command receiver) on a thread with that name (the system
// shows at most 15 bytes of it) that the caller does not hold: the window's
// end (stop_engine_and_wait) joins it once its end report came, and leaves it
// to the process's end when none comes. The system's error when no thread
// can be made.
template <class F>
Status start_engine_thread(const std::string& name, F body) {
    struct Task final : detail::ThreadTask {
        explicit Task(F f) : body(std::move(f)) {}
        void run() override { body(); }
        F body;
    };
    return detail::start_engine_thread(name, std::make_unique<Task>(std::move(body)));
}

// Joins the threads of start_engine_thread once their bodies have returned,
// waiting up to `limit` for them; those still busy then stay as they are.
// The window's end calls it once the engine reported its end
// (stop_engine_and_wait); so does whoever else waits for that report.
void join_ended_engine_threads(std::chrono::milliseconds limit);

// How many threads of start_engine_thread were not joined yet.
size_t engine_threads_not_joined();

// Queues the command at once; a command for an engine that has gone is
// dropped without a message.
void send_gui_command(const EngineLink& link, engine::GuiCommand command);

// Sends Quit and waits up to `quit_wait` for the end report; the report, a
// closed channel or the deadline all end the wait silently. After a report
// or a closed channel, the engine thread is at its end: it is joined (for at
// most `quit_wait` more), so that none of it runs on when the process ends.
void stop_engine_and_wait(EngineLink& link);

// Flushes standard output and error and ends the process with the status at
// once, without running destructors (the engine thread may still run).
[[noreturn]] void end_process(int status);

// Stops the engine (at most `quit_wait`) and ends the process with status 0
// through `exit_process`.
void quit_from_menu(EngineLink& link, const std::function<void(int)>& exit_process);

}  // namespace vestrel::gui
