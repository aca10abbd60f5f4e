// The engine task on the runtime: one strand runs EngineTask::step until
// nothing is ready, then sleeps on one timer until the next deadline or
// until a mailbox push wakes it.
#include "engine/task.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <future>

namespace vestrel::engine {

namespace asio = boost::asio;

namespace {

// Steps handled before the strand is given up for a moment.
constexpr int kStepsPerTurn = 64;

// Owned by its own pending handlers: each posted run and each timer wait holds a shared_ptr, and
// when none is left the driver is freed. The task is touched only on the strand, which is why it
// needs no lock.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    Driver(Runtime& runtime, Engine engine, CommandReceiver commands, std::function<void(Status)> on_end)
        : strand_(asio::make_strand(runtime.io())),
          timer_(strand_),
          task_(std::make_unique<EngineTask>(std::move(engine), std::move(commands), runtime)),
          on_end_(std::move(on_end)) {}

    void start() {
        // Weak, because the driver owns the task and the task keeps the waker; a strong pointer
        // would keep both alive for good.
        std::weak_ptr<Driver> weak = weak_from_this();
        task_->set_waker([weak] {
            if (auto self = weak.lock()) self->wake();
        });
        asio::post(strand_, [self = shared_from_this()] { self->run(); });
    }

private:
    // From any thread: run the task soon.
    void wake() {
        // Many pushes in a row post a single run; only the caller that turns the flag from false
        // to true posts.
        if (wake_posted_.exchange(true)) return;
        asio::post(strand_, [self = shared_from_this()] {
            // Cleared before the run, so a push that arrives while steps are being handled posts
            // another run and is not missed.
            self->wake_posted_ = false;
            self->run();
        });
    }

    void run() {
        // A wake or timer handler queued before finish may still arrive afterwards.
        if (!task_) return;
        try {
            for (int i = 0; i < kStepsPerTurn; ++i) {
                switch (task_->step()) {
                    case EngineTask::Step::Stopped: finish({}); return;
                    case EngineTask::Step::Idle: sleep(); return;
                    case EngineTask::Step::Handled: break;
                }
            }
        } catch (const std::exception& e) {
            finish(Error::msg(e.what()).context("der Motor ist abgebrochen"));
            return;
        }
        // The turn is used up with work possibly left, so the driver queues itself behind the
        // other handlers.
        asio::post(strand_, [self = shared_from_this()] { self->run(); });
    }

    void sleep() {
        // Setting the expiry cancels an earlier wait, whose handler then gets an error code and
        // does nothing.
        timer_.expires_at(task_->next_deadline());
        timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->run();
        }));
    }

    void finish(Status result) {
        timer_.cancel();
        task_.reset();  // the engine, its connection and its channels end here
        // Called after the task is destroyed, so whoever waits for the end finds the engine
        // already gone.
        if (auto end = std::move(on_end_)) end(std::move(result));
    }

    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer timer_;
    std::unique_ptr<EngineTask> task_;
    std::function<void(Status)> on_end_;
    std::atomic<bool> wake_posted_{false};
};

}  // namespace

void spawn_engine(Runtime& runtime, Engine engine, CommandReceiver commands, std::function<void(Status)> on_end) {
    auto driver = std::make_shared<Driver>(runtime, std::move(engine), std::move(commands), std::move(on_end));
    driver->start();
}

// Blocks the calling thread until the engine ends, so it must not take a thread the runtime needs
// to run the strand. The callback may refer to the local promise because get() waits for its
// value.
Status engine_run(Runtime& runtime, Engine engine, CommandReceiver commands) {
    std::promise<Status> ended;
    auto done = ended.get_future();
    spawn_engine(runtime, std::move(engine), std::move(commands),
                 [&ended](Status result) { ended.set_value(std::move(result)); });
    return done.get();
}

}  // namespace vestrel::engine
