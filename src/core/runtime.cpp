#include "core/runtime.hpp"

#include "core/thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vestrel {

namespace asio = boost::asio;

namespace {

// The pool for blocking jobs: grows by one thread whenever a job arrives
// while no thread is idle, up to kBlockingPoolLimit; threads stay until
// shutdown.
class BlockingPool {
public:
    Status submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (stopped_) return fail("Laufzeitumgebung ist beendet");
        queue_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < kBlockingPoolLimit) {
            auto t = Thread::start([this] { work(); });
            if (t.ok()) {
                threads_.push_back(std::move(t).value());
            } else if (threads_.empty()) {
                queue_.pop_back();
                return std::move(t).error();
            }
        }
        lock.unlock();
        ready_.notify_one();
        return {};
    }

    void stop() {
        std::vector<Thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            queue_.clear();
            threads.swap(threads_);
        }
        ready_.notify_all();
        for (auto& t : threads) t.join();
    }

private:
    void work() {
        set_current_thread_name("vestrel-blocking");
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            --idle_;
            if (stopped_) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(job);
            job = nullptr;  // destroyed outside the lock
            lock.lock();
        }
    }

    static void run_guarded(const std::function<void()>& job) {
        try {
            job();
        } catch (const std::exception& e) {
            fmt::print(stderr, "Hinweis: Hintergrundaufgabe abgebrochen: {}\n", e.what());
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<Thread> threads_;
    size_t idle_ = 0;
    bool stopped_ = false;
};

thread_local const Runtime::Impl* current_worker_of = nullptr;

}  // namespace

struct Runtime::Impl {
    asio::io_context io{static_cast<int>(kRuntimeWorkers)};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
    std::vector<Thread> workers;
    BlockingPool pool;
    std::mutex shutdown_mutex;
    std::atomic<bool> shut_down{false};

    void run_worker() {
        set_current_thread_name("vestrel-worker");
        current_worker_of = this;
        // A handler that throws must not end the worker.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                fmt::print(stderr, "Hinweis: Aufgabe abgebrochen: {}\n", e.what());
            }
        }
    }

    void stop() {
        std::lock_guard lock(shutdown_mutex);
        if (shut_down.exchange(true)) return;
        guard.reset();
        io.stop();
        for (auto& w : workers) w.join();
        workers.clear();
        pool.stop();
    }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() { shutdown(); }

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::spawn(std::function<void()> work) {
    if (impl_->shut_down) return;
    asio::post(impl_->io, std::move(work));
}

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> work) {
    if (impl_->shut_down) return;
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& ec) {
        if (!ec) work();
    });
}

Status Runtime::spawn_blocking(std::function<void()> job) { return impl_->pool.submit(std::move(job)); }

void Runtime::shutdown() { impl_->stop(); }

bool Runtime::is_shut_down() const { return impl_->shut_down; }

bool Runtime::on_worker() const { return current_worker_of == impl_.get(); }

Result<std::shared_ptr<Runtime>> build_runtime(size_t workers, size_t stack_size) {
    auto impl = std::make_unique<Runtime::Impl>();
    Runtime::Impl* raw = impl.get();
    std::shared_ptr<Runtime> rt(new Runtime(std::move(impl)));
    for (size_t i = 0; i < workers; ++i) {
        auto t = Thread::start([raw] { raw->run_worker(); }, stack_size);
        if (!t.ok()) {
            rt->shutdown();
            // The system's error is the cause; that it was a thread is no
            // news to the user.
            return Error::msg(t.error().root_cause()).context("Laufzeitumgebung ließ sich nicht starten");
        }
        raw->workers.push_back(std::move(t).value());
    }
    return rt;
}

}  // namespace vestrel
