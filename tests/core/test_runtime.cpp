// The runtime: work on the workers, timers, the pool for blocking jobs and
// the orderly shutdown; threads with their own stack size.
#include "core/runtime.hpp"
#include "core/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vestrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Runtime, RunsWorkOnItsWorkers) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    Runtime& r = **rt;
    EXPECT_FALSE(r.on_worker());
    std::promise<bool> on_worker;
    r.spawn([&] { on_worker.set_value(r.on_worker()); });
    auto f = on_worker.get_future();
    ASSERT_EQ(f.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(Runtime, TimersRunAfterTheirDelay) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::time_point> fired;
    (*rt)->spawn_after(milliseconds(30), [&] { fired.set_value(std::chrono::steady_clock::now()); });
    auto f = fired.get_future();
    ASSERT_EQ(f.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_GE(f.get() - start, milliseconds(30));
}

TEST(Runtime, BlockingJobsDoNotHoldUpTheWorkers) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE((*rt)->spawn_blocking([released, &blocked] {
            ++blocked;
            released.wait();
        }));
    }
    std::promise<void> ran;
    (*rt)->spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(seconds(10)), std::future_status::ready);
    // All four wait at the same time: none of them queues behind another.
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    while (blocked.load() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(blocked.load(), 4);
    release.set_value();
    (*rt)->shutdown();
}

TEST(Runtime, ShutdownDropsQueuedWorkAndIsFinal) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    auto alive = std::make_shared<int>(0);
    (*rt)->spawn_after(seconds(60), [alive] { ++*alive; });
    (*rt)->shutdown();
    (*rt)->shutdown();
    EXPECT_TRUE((*rt)->is_shut_down());
    (*rt)->spawn([alive] { ++*alive; });
    EXPECT_FALSE((*rt)->spawn_blocking([] {}).ok());
    rt->reset();
    EXPECT_EQ(alive.use_count(), 1) << "queued work is destroyed with the runtime";
    EXPECT_EQ(*alive, 0);
}

TEST(Thread, RunsWithTheStackItAskedFor) {
    std::atomic<bool> ran{false};
    auto t = Thread::start(
        [&] {
            volatile char big[4 * 1024 * 1024];  // more than macOS gives secondary threads by default
            big[0] = 1;
            big[sizeof(big) - 1] = 1;
            ran = true;
        },
        kThreadStackSize);
    ASSERT_TRUE(t.ok());
    t->join();
    EXPECT_TRUE(ran);
}

TEST(Runtime, AWorkerThatCannotStartGivesTheSystemErrorAsTheOneCause) {
    const size_t no_such_stack = size_t{1} << 62;
    auto thread = Thread::start([] {}, no_such_stack);
    ASSERT_FALSE(thread.ok());
    auto rt = build_runtime(kRuntimeWorkers, no_such_stack);
    ASSERT_FALSE(rt.ok());
    EXPECT_EQ(rt.error().chain,
              (std::vector<std::string>{"Laufzeitumgebung ließ sich nicht starten", thread.error().root_cause()}));
}

TEST(Thread, AThreadThatCannotStartIsAnError) {
    auto t = Thread::start([] {}, size_t{1} << 62);  // no such stack
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().outer(), "Thread ließ sich nicht starten");
    EXPECT_FALSE(start_detached_thread([] {}, size_t{1} << 62).ok());
}

}  // namespace
}  // namespace vestrel
