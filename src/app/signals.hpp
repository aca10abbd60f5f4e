// Signals and the process around the commands.
//
// prepare_process runs first in every entry: standard output becomes
// line-buffered (pipes read `run` and `probe` while they run), SIGPIPE is
// ignored (a closed pipe or a reset socket ends nothing), and SIGUSR1 is
// caught and dropped (a second window start sends it; until a listener
// brings the window forward, it must not end the process).
//
// SignalListener registers signals with a runtime for as long as it lives
// and calls a callback for each one that arrives. Registrations are kept for
// a whole command: when the last registration of a signal goes away, the
// default action comes back.
#pragma once

#include "core/error.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace vestrel {
class Runtime;
}

namespace vestrel::app {

void prepare_process();

// The signal part of prepare_process (for programs that keep their own
// standard output): SIGPIPE ignored, SIGUSR1 caught, Asio's signal pipe
// opened for the life of the process.
void prepare_signals();

// Registers the signal with Asio for the rest of the process (on a context
// that never runs, so what arrives there is dropped): while it lasts, the end
// of a listener's registration never gives the signal its default action
// back. Asio's handler does not restart interrupted system calls.
void keep_signal_registered(int signal);

// Catches SIGUSR1 with a handler that does nothing (a caught signal, unlike
// an ignored one, gets its default action back in started programs).
void catch_sigusr1();

// Flushes the standard streams and ends the process at once, without static
// destructors (detached threads may still run).
[[noreturn]] void exit_process(int status);

class SignalListener {
public:
    ~SignalListener();
    SignalListener(const SignalListener&) = delete;
    SignalListener& operator=(const SignalListener&) = delete;

    // Registers the signals on the runtime. `on_signal` runs on a runtime
    // worker thread for every signal that arrives until the listener is
    // destroyed. Gives how many of the signals could be registered through
    // `registered`; a listener with none never calls back.
    static std::unique_ptr<SignalListener> start(Runtime& runtime, std::initializer_list<int> signals,
                                                 std::function<void(int)> on_signal);

    size_t registered() const { return registered_; }

    struct Impl;

private:
    SignalListener() = default;
    std::shared_ptr<Impl> impl_;
    size_t registered_ = 0;
};

// The first SIGTERM or SIGINT, registered for the whole command. When
// neither signal can be registered the wait counts as over at once.
class ShutdownSignal {
public:
    explicit ShutdownSignal(Runtime& runtime);
    ~ShutdownSignal();

    // Whether a shutdown signal has arrived.
    bool arrived() const { return arrived_.load(); }
    // Waits until one arrives.
    void wait();
    // Calls `callback` once when the first one arrives (at once when one
    // has already arrived); from a runtime worker or the calling thread.
    void on_arrival(std::function<void()> callback);

private:
    void fire();

    std::atomic<bool> arrived_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> callback_;
    std::unique_ptr<SignalListener> listener_;
};

}  // namespace vestrel::app
