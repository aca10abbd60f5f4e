/*
 * Passes an abort from the owner to its task, and a reply from its receiver to a callback. A task
 * registers an action in TaskControl; abort() raises the flag and runs that action on the calling
 * thread. wait_for_reply builds a ReplyWait whose strand serialises waker, timer and checks, and
 * whichever of value, ended sender or time limit comes first calls the callback.
 */
#include "net/ws_task.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace vestrel::net {

namespace asio = boost::asio;

void TaskControl::set_abort_action(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
}

void TaskControl::abort() {
    // The flag comes before the action, so a task that looks at aborted() stops writing even
    // before its own stop has run.
    aborted_.store(true);
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that a second abort finds nothing, and run after the unlock so that the
        // action may use this control again.
        action.swap(action_);
    }
    if (action) action();
}

namespace {

// One wait: the receiver, the time limit and the callback, all touched on one
// strand only. The receiver's waker holds it weakly, so a wait that the
// runtime drops at its end frees everything.
struct ReplyWait : std::enable_shared_from_this<ReplyWait> {
    ReplyWait(asio::io_context& io, ReplyReceiver r, std::function<void(std::optional<Reply>)> d)
        : strand(asio::make_strand(io)), timer(strand), reply(std::move(r)), done(std::move(d)) {}

    void start(std::chrono::milliseconds timeout) {
        std::weak_ptr<ReplyWait> weak = weak_from_this();
        auto strand_copy = strand;
        reply.set_waker([weak, strand_copy] {
            asio::post(strand_copy, [weak] {
                if (auto self = weak.lock()) self->check();
            });
        });
        timer.expires_after(timeout);
        // This handler is what keeps the wait alive after start() until the timer fires or finish
        // cancels it.
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->finish(std::nullopt);
        });
        // Looks once unprompted, for a reply sent before the waker was set.
        asio::post(strand, [self = shared_from_this()] { self->check(); });
    }

    void check() {
        if (finished) return;
        // A sender may answer and then go; looking for the value first keeps that answer.
        if (auto value = reply.try_receive()) {
            finish(std::move(value));
        } else if (reply.is_ended()) {
            finish(std::nullopt);
        }
    }

    void finish(std::optional<Reply> value) {
        if (finished) return;
        finished = true;
        timer.cancel();
        reply.close();
        auto callback = std::move(done);
        callback(std::move(value));
    }

    asio::strand<asio::io_context::executor_type> strand;
    asio::steady_timer timer;
    ReplyReceiver reply;
    std::function<void(std::optional<Reply>)> done;
    bool finished = false;
};

}  // namespace

void wait_for_reply(asio::io_context& io, ReplyReceiver reply, std::chrono::milliseconds timeout,
                    std::function<void(std::optional<Reply>)> done) {
    auto wait = std::make_shared<ReplyWait>(io, std::move(reply), std::move(done));
    asio::post(wait->strand, [wait, timeout] { wait->start(timeout); });
}

void send_action_result(const ResultTarget& target, std::string short_text, std::string log,
                        bool success) {
    target.events.send(engine::event::ActionResult{
        .label = target.label,
        .short_text = std::move(short_text),
        .log = std::move(log),
        .success = success,
        .control = target.control,
        .quiet_on_success = target.quiet_on_success,
    });
}

}  // namespace vestrel::net
