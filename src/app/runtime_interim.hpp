// Stand-in for the program's runtime until the engine's runtime is merged:
// the same interface subset (io, spawn, spawn_blocking, shutdown).
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace vestrel {

inline constexpr size_t kRuntimeWorkers = 2;

class Runtime {
public:
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();
    void spawn(std::function<void()> work);
    Status spawn_blocking(std::function<void()> job);
    void shutdown();

    struct Impl;

private:
    explicit Runtime(std::unique_ptr<Impl> impl);
    friend Result<std::shared_ptr<Runtime>> build_runtime(size_t workers);
    std::unique_ptr<Impl> impl_;
};

Result<std::shared_ptr<Runtime>> build_runtime(size_t workers = kRuntimeWorkers);

}  // namespace vestrel
