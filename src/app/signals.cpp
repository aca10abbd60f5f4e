#include "app/signals.hpp"

#include "core/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace vestrel::app {

namespace {

extern "C" void ignore_signal(int) {}

}  // namespace

void catch_sigusr1() {
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
}

namespace {

// An io_context that lives as long as the process and never runs. Asio
// carries the signals of every signal set through one pipe, which it opens
// with the first set's service and closes with the last one's; the service
// made here keeps it open, so the signal handler, which may run on any
// thread and reads the pipe's descriptor without a lock, never writes to a
// closed descriptor.
boost::asio::io_context& keeper() {
    static boost::asio::io_context* const io = [] {
        auto* made = new boost::asio::io_context();
        boost::asio::signal_set opener(*made);
        return made;
    }();
    return *io;
}

}  // namespace

void prepare_signals() {
    catch_sigusr1();
    std::signal(SIGPIPE, SIG_IGN);
    (void)keeper();  // before any other thread exists
}

void keep_signal_registered(int signal) {
    // Never destroyed: the registration outlives every listener.
    auto* set = new boost::asio::signal_set(keeper());
    boost::system::error_code ec;
    set->add(signal, ec);
}

void prepare_process() {
    prepare_signals();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void exit_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

struct SignalListener::Impl {
    explicit Impl(boost::asio::io_context& io) : set(io) {}
    boost::asio::signal_set set;
    std::function<void(int)> on_signal;
    std::mutex mutex;
    bool closed = false;
};

namespace {

void wait_next(const std::shared_ptr<SignalListener::Impl>& impl) {
    impl->set.async_wait([weak = std::weak_ptr(impl)](const boost::system::error_code& ec, int signal) {
        auto self = weak.lock();
        if (!self || ec) return;
        {
            std::lock_guard lock(self->mutex);
            if (self->closed) return;
            self->on_signal(signal);
        }
        wait_next(self);
    });
}

}  // namespace

std::unique_ptr<SignalListener> SignalListener::start(Runtime& runtime, std::initializer_list<int> signals,
                                                      std::function<void(int)> on_signal) {
    std::unique_ptr<SignalListener> listener(new SignalListener());
    listener->impl_ = std::make_shared<Impl>(runtime.io());
    listener->impl_->on_signal = std::move(on_signal);
    for (int s : signals) {
        boost::system::error_code ec;
        listener->impl_->set.add(s, ec);
        if (!ec) ++listener->registered_;
    }
    if (listener->registered_ > 0) wait_next(listener->impl_);
    return listener;
}

SignalListener::~SignalListener() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
    }
    boost::system::error_code ec;
    impl_->set.cancel(ec);
    impl_->set.clear(ec);
}

ShutdownSignal::ShutdownSignal(Runtime& runtime) {
    listener_ = SignalListener::start(runtime, {SIGTERM, SIGINT}, [this](int) { fire(); });
    if (listener_->registered() == 0) fire();
}

ShutdownSignal::~ShutdownSignal() { listener_.reset(); }

void ShutdownSignal::fire() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (arrived_.exchange(true)) return;
        callback = std::move(callback_);
    }
    cv_.notify_all();
    if (callback) callback();
}

void ShutdownSignal::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_.load(); });
}

void ShutdownSignal::on_arrival(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!arrived_.load()) {
            callback_ = std::move(callback);
            return;
        }
    }
    callback();
}

}  // namespace vestrel::app
