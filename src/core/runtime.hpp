// The program's asynchronous runtime: one Boost.Asio io_context run by a
// fixed number of worker threads (two in every mode), timers, short work, a
// pool of threads for blocking jobs, and an orderly shutdown.
//
// The header keeps Asio out of its includers: `io()` hands the io_context to
// the few translation units that use Asio themselves (the engine's driver,
// the service clients). Everything else posts plain callables.
//
// Shutdown stops the workers and the pool and waits for them; work still
// queued is dropped (destroyed, not run). Whatever may send into a mailbox
// after the runtime has gone must hold only a Sender (see core/mailbox.hpp).
//
// While nothing blocks, one worker waits for timers, I/O and posted work and
// the others stand aside (parked), so that a timer that fires wakes one
// thread, not every worker. Work that blocks a worker for a while (drawing
// and sending key images, local actions) runs in a BlockingSection: while
// it lasts the parked workers run what is queued meanwhile and keep timers
// and I/O going.
#pragma once

#include "core/error.hpp"
#include "core/thread.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace vestrel {

// Worker threads of every runtime the program builds.
inline constexpr size_t kRuntimeWorkers = 2;
// Most threads the pool for blocking jobs grows to.
inline constexpr size_t kBlockingPoolLimit = 8;

class Runtime {
public:
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();

    // Runs short work on a worker thread soon. Dropped after shutdown.
    void spawn(std::function<void()> work);
    // Runs short work on a worker thread once the delay has passed.
    void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> work);
    // Runs a job that may block on a thread of the pool (never on a
    // worker). Fails only when no pool thread exists and none can be
    // started, or after shutdown.
    Status spawn_blocking(std::function<void()> job);

    // Stops the workers and the pool and waits for them; running jobs are
    // waited for, queued work is dropped. Idempotent. Must not be called
    // from one of the runtime's own threads.
    void shutdown();
    bool is_shut_down() const;

    // Whether the calling thread is one of the workers.
    bool on_worker() const;

    // Workers standing aside at the moment (for tests and measurements).
    size_t parked_workers() const;

    struct Impl;

private:
    friend class BlockingSection;
    explicit Runtime(std::unique_ptr<Impl> impl);
    friend Result<std::shared_ptr<Runtime>> build_runtime(size_t workers, size_t stack_size);

    std::unique_ptr<Impl> impl_;
};

// Marks blocking work on a worker for as long as it lives: the parked
// workers come back and run the rest of the runtime's work meanwhile; at the
// end of the last section one worker waits alone again. On a thread that is
// no worker of the runtime (or with no runtime) it does nothing.
class BlockingSection {
public:
    explicit BlockingSection(Runtime* runtime);
    ~BlockingSection();
    BlockingSection(const BlockingSection&) = delete;
    BlockingSection& operator=(const BlockingSection&) = delete;

private:
    Runtime::Impl* impl_ = nullptr;
};

// Builds a runtime with its worker threads running (each with the given
// stack). Fails with "Laufzeitumgebung ließ sich nicht starten" and the
// system's error as its one cause.
Result<std::shared_ptr<Runtime>> build_runtime(size_t workers = kRuntimeWorkers,
                                               size_t stack_size = kThreadStackSize);

}  // namespace vestrel
