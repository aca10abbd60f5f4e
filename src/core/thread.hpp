// Threads with an explicit stack size: Thread (joinable, owned) and
// start_detached_thread. macOS gives secondary threads 512 KiB by default,
// which the renderer and the image codec may exceed, so every thread the
// program starts asks for kThreadStackSize. Starting fails as a value
// ("Thread ließ sich nicht starten" with the system's text), never by an
// exception.
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

#include <pthread.h>

namespace vestrel {

// Stack of every thread the program starts (bytes).
inline constexpr size_t kThreadStackSize = size_t{8} * 1024 * 1024;

class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Joins a thread that was neither joined nor detached.
    ~Thread();

    // Starts body on a new thread.
    static Result<Thread> start(std::function<void()> body, size_t stack_size = kThreadStackSize);

    bool joinable() const { return started_; }
    void join();
    void detach();

private:
    pthread_t id_{};
    bool started_ = false;
};

// Starts body on a new thread that nobody joins.
Status start_detached_thread(std::function<void()> body, size_t stack_size = kThreadStackSize);

// Names the calling thread for debuggers and crash reports (at most 15
// bytes are kept on Linux). Does nothing where naming is not supported.
void set_current_thread_name(std::string_view name);

}  // namespace vestrel
