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

    // Standing aside. Asio hands a timer's or an I/O event's handler to one
    // worker and wakes another to wait on in its place; with a single worker
    // waiting nobody is woken for that. So all workers but one wait in
    // park(), a handler of ours, until a blocking section calls them back.
    std::mutex park_mutex;
    std::condition_variable park_cv;
    size_t worker_count = 0;  // once all are running
    size_t parked = 0;        // workers waiting in park()
    size_t parks_posted = 0;  // park() handlers queued, not yet running
    size_t sections = 0;      // blocking sections under way
    bool stopping = false;

    // With park_mutex held: queue park() handlers until all workers but one
    // stand aside, unless blocking work is under way.
    void park_idle_workers() {
        if (stopping || sections > 0) return;
        while (worker_count > 1 && parked + parks_posted < worker_count - 1) {
            ++parks_posted;
            asio::post(io, [this] { park(); });
        }
    }

    void park() {
        std::unique_lock lock(park_mutex);
        --parks_posted;
        if (stopping || sections > 0 || parked + 1 >= worker_count) return;
        ++parked;
        park_cv.wait(lock, [&] { return stopping || sections > 0; });
        --parked;
    }

    void enter_section() {
        std::lock_guard lock(park_mutex);
        ++sections;
        park_cv.notify_all();
    }

    void leave_section() {
        std::lock_guard lock(park_mutex);
        --sections;
        park_idle_workers();
    }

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
        {
            std::lock_guard park_lock(park_mutex);
            stopping = true;
        }
        park_cv.notify_all();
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

size_t Runtime::parked_workers() const {
    std::lock_guard lock(impl_->park_mutex);
    return impl_->parked;
}

BlockingSection::BlockingSection(Runtime* runtime) {
    if (!runtime || !runtime->on_worker()) return;
    impl_ = runtime->impl_.get();
    impl_->enter_section();
}

BlockingSection::~BlockingSection() {
    if (impl_) impl_->leave_section();
}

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
    {
        std::lock_guard lock(raw->park_mutex);
        raw->worker_count = workers;
        raw->park_idle_workers();
    }
    return rt;
}

}  // namespace vestrel
