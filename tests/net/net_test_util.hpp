// What the network service tests share: a runtime with two workers like the
// engine's, waiting for a condition with a limit, a counting notifier and the
// engine's event channel. The limits of the waits only end a test that has
// failed: they are far above what a loaded machine under the sanitizers
// needs.
#pragma once

#include "vocab/engine_events.hpp"
#include "vocab/live_state.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vestrel::net::testing {

using namespace std::chrono_literals;

// An io_context run by two threads until the fixture ends.
class Runtime {
public:
    Runtime() : guard_(io.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
    }
    ~Runtime() {
        guard_.reset();
        io.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context io;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// A wait's limit where nothing but a failure stops the awaited event.
inline constexpr std::chrono::milliseconds kWaitLimit = 30s;

// Polls until the condition holds or the limit passes; the last result.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A notifier that counts its calls. A connection calls its notifier after
// it wrote the change, on the one thread of its task, so a call is not one
// step with the state it announces. To count what a run of events caused,
// a test sends one more event whose effect the state shows (the mark) after
// them: every call those events make comes before the mark's own call, and
// the count of calls before the first call that sees the mark in the state
// is exactly theirs, late calls included.
struct NotifyCounter {
    struct Calls {
        std::mutex mutex;
        int count = 0;
        std::function<bool()> mark;
        std::optional<int> before_mark;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    live::Notifier notifier() const {
        return [c = calls] {
            std::lock_guard lock(c->mutex);
            ++c->count;
            if (c->mark && c->mark()) {
                c->before_mark = c->count - 1;
                c->mark = nullptr;
            }
        };
    }
    int value() const {
        std::lock_guard lock(calls->mutex);
        return calls->count;
    }
    // Before the mark's event is sent: how the state shows it.
    void mark_when(std::function<bool()> seen) {
        std::lock_guard lock(calls->mutex);
        calls->mark = std::move(seen);
        calls->before_mark.reset();
    }
    // The calls before the first one that saw the mark, once it came.
    std::optional<int> calls_before_mark() const {
        std::optional<int> found;
        eventually([&] {
            std::lock_guard lock(calls->mutex);
            found = calls->before_mark;
            return found.has_value();
        });
        return found;
    }
};

// The engine's event channel: the sender for the tasks, the results they sent.
struct EngineEvents {
    EngineEvents() {
        auto [tx, rx] = make_channel<engine::EngineEvent>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    std::optional<engine::event::ActionResult> next_result(std::chrono::milliseconds limit = kWaitLimit) {
        auto event = receiver.receive_for(limit);
        if (!event) return std::nullopt;
        if (auto* result = std::get_if<engine::event::ActionResult>(&*event)) return *result;
        return std::nullopt;
    }
    engine::EventSender sender;
    Receiver<engine::EngineEvent> receiver;
};

}  // namespace vestrel::net::testing
