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
#include <memory>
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

// A notifier that counts its calls.
struct NotifyCounter {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    live::Notifier notifier() const {
        return [c = count] { ++*c; };
    }
    int value() const { return count->load(); }
    // The count once it has reached `at_least` and then no call came for a
    // while: a state change and its notifier call are not one step, so the
    // calls a test waits for are awaited first.
    int settled(int at_least = 0) const {
        eventually([&] { return value() >= at_least; });
        int last = value();
        for (;;) {
            std::this_thread::sleep_for(30ms);
            int now = value();
            if (now == last) return now;
            last = now;
        }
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
