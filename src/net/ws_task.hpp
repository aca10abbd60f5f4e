// Tasks of the network services on the runtime: the handle that owns and
// aborts a long-running task, the one-shot answer to a request (Reply) and
// the wait for it with a time limit, and the failure texts of an action that
// was refused before anything was sent.
//
// Does: abort from any thread; a reply wait that ends exactly once.
// Does not: join a task (an aborted task winds down on the runtime by itself).
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "core/mailbox.hpp"
#include "vocab/engine_events.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace vestrel::net {

// The answer to one request: success, or a failure whose outer() is the
// error text shown to the user.
using Reply = Result<void>;
using ReplySender = Sender<Reply>;
using ReplyReceiver = Receiver<Reply>;

// Shared by a task and the handle that owns it. The handle sets `aborted`
// once; the task reads it under the lock of every state it writes, so that
// nothing it writes lands after its owner has reset that state.
class TaskControl {
public:
    bool aborted() const { return aborted_.load(); }

    // What the task's side of an abort does (typically: post its own stop to
    // its executor). Set by the task when it starts.
    void set_abort_action(std::function<void()> action);

    // Marks the task aborted and runs the abort action once.
    void abort();

private:
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    std::function<void()> action_;
};

// A task's writes to a state it shares with others (a struct with `mutex`
// and `state`): under the lock, only while the task is not aborted, and the
// notifier after the lock is released.
template <class Shared>
struct TaskWriter {
    std::shared_ptr<Shared> shared;
    std::function<void()> notifier;
    std::shared_ptr<TaskControl> control;

    // Changes the state unless the task was aborted; true when done.
    template <class Change>
    bool update(Change&& change) {
        std::lock_guard lock(shared->mutex);
        if (control->aborted()) return false;
        change(shared->state);
        return true;
    }

    void notify() const {
        if (notifier && !control->aborted()) notifier();
    }
};

// Owns one running task. abort() (also run on destruction and when another
// task is assigned) stops it: from then on it changes no shared state and
// calls no notifier, and it releases its channels on the runtime shortly.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskControl> control) : control_(std::move(control)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            abort();
            control_ = std::move(other.control_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { abort(); }

    void abort() {
        if (control_) control_->abort();
        control_.reset();
    }
    // A task is attached (it may have stopped on its own since).
    bool present() const { return control_ != nullptr; }

private:
    std::shared_ptr<TaskControl> control_;
};

// Waits on the runtime up to `timeout` for the one value of `reply`, then
// calls `done` exactly once (on a worker of the runtime): with the value, or
// with none when the time ran out or the sender went without answering.
void wait_for_reply(boost::asio::io_context& io, ReplyReceiver reply,
                    std::chrono::milliseconds timeout,
                    std::function<void(std::optional<Reply>)> done);

// An action refused before anything was sent: the short text for the key and
// the log text.
struct ActionFailure {
    std::string short_text;
    std::string log;
    bool operator==(const ActionFailure&) const = default;
};

// Where an action's one ActionResult goes, with the engine's label, control
// and quiet flag.
struct ResultTarget {
    engine::EventSender events;
    std::string label;
    std::optional<config::ControlId> control;
    bool quiet_on_success = false;
};

// Sends the ActionResult; dropped when the engine has gone.
void send_action_result(const ResultTarget& target, std::string short_text, std::string log,
                        bool success);

}  // namespace vestrel::net
