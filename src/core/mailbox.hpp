// Unbounded many-sender, one-receiver channels that outlive their users.
//
// make_channel<T>() gives a Sender (copyable; any thread) and a Receiver
// (move-only; one owner). The queue lives on the heap and is shared, so a
// sender kept by a detached thread stays valid after the receiver, the engine
// and its runtime are gone: its send() then finds the channel closed and
// drops the value. Nothing here depends on an event loop; a receiver that runs
// inside one registers a waker, which every send and the last sender's going
// call. The waker runs on the sender's thread and must return at once (post
// to an executor, notify a condition variable). Closing or replacing the
// waker waits for a waker call in progress, so after close() no waker runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vestrel {

namespace mailbox_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool receiver_closed = false;
    size_t senders = 0;

    std::mutex waker_mutex;  // held while the waker runs and while it is replaced
    std::function<void()> waker;

    void wake() {
        std::lock_guard lock(waker_mutex);
        if (waker) waker();
    }
};

}  // namespace mailbox_detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; false (the value dropped) when the receiver has gone
    // or this sender is empty. Never blocks beyond the queue's lock.
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->receiver_closed) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        shared_->wake();
        return true;
    }

    // Whether the receiver has gone.
    bool is_closed() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_closed;
    }

    explicit operator bool() const { return shared_ != nullptr; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<mailbox_detail::Shared<T>> s) : shared_(std::move(s)) { attach(); }

    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    void detach() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) {
            shared_->ready.notify_all();
            shared_->wake();
        }
        shared_.reset();
    }

    std::shared_ptr<mailbox_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The oldest queued value, if any; never waits.
    std::optional<T> try_receive() {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        return pop_locked();
    }

    // Waits up to timeout for a value; none on timeout or when the channel
    // has ended (every sender gone and nothing queued).
    template <class Rep, class Period>
    std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait_for(lock, timeout,
                                [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop_locked();
    }

    // Whether a value is queued.
    bool has_value() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return !shared_->queue.empty();
    }

    // Every sender has gone and nothing is queued: nothing will ever arrive.
    bool is_ended() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->queue.empty() && shared_->senders == 0;
    }

    // Registers the callable that every send (and the last sender's going)
    // calls; an empty function removes it. Waits for a call in progress.
    void set_waker(std::function<void()> waker) {
        if (!shared_) return;
        std::lock_guard lock(shared_->waker_mutex);
        shared_->waker = std::move(waker);
    }

    // Ends the channel for the senders: later sends fail, queued values are
    // dropped, the waker is removed. Also done when the receiver is destroyed.
    void close() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_closed = true;
            dropped.swap(shared_->queue);
        }
        set_waker({});
        shared_.reset();
    }

    explicit operator bool() const { return shared_ != nullptr; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<mailbox_detail::Shared<T>> s) : shared_(std::move(s)) {}

    std::optional<T> pop_locked() {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return v;
    }

    std::shared_ptr<mailbox_detail::Shared<T>> shared_;
};

// A new channel: its one sender (copy it for more) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<mailbox_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vestrel
