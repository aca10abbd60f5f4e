/*
 * Runs posted work on an io_context that a fixed set of threads serves. build_runtime takes out a
 * work guard before it starts the threads, so they stay in run while nothing is queued. Shutdown
 * drops the guard, stops the context and joins the threads.
 */
#include "app/runtime_interim.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vestrel {

struct Runtime::Impl {
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> workers;
    std::mutex mutex;
    bool stopped = false;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::spawn(std::function<void()> work) { boost::asio::post(impl_->io, std::move(work)); }

Status Runtime::spawn_blocking(std::function<void()> job) {
    // The thread is detached, so shutdown does not wait for the job.
    std::thread(std::move(job)).detach();
    return {};
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        // A later call, such as the destructor's after an explicit shutdown, ends here, so no
        // thread is joined twice.
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers) t.join();
}

Result<std::shared_ptr<Runtime>> build_runtime(size_t workers) {
    auto impl = std::make_unique<Runtime::Impl>();
    impl->guard.emplace(impl->io.get_executor());
    for (size_t i = 0; i < workers; ++i) impl->workers.emplace_back([io = &impl->io] { io->run(); });
    return std::shared_ptr<Runtime>(new Runtime(std::move(impl)));
}

}  // namespace vestrel
