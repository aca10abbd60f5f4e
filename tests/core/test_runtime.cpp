// The runtime: work on the workers, timers, the pool for blocking jobs and
// the orderly shutdown; threads with their own stack size.
#include "core/runtime.hpp"
#include "core/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace vestrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Most tests here build their own runtime, hand it lambdas and get the result back through a
// promise, whose future is waited on with a time limit, so that a lost job shows as a failed check
// and not as an endless wait. The lambdas often capture the test's locals by reference, so a test
// has to see them finish before it returns. The tests on idle workers read parked_workers() and
// first wait for it to settle, since the workers need a moment after the start. The thread tests
// at the end start threads directly, with a good and an impossible stack size.
TEST(Runtime, RunsWorkOnItsWorkers) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    Runtime& r = **rt;
    EXPECT_FALSE(r.on_worker());
    std::promise<bool> on_worker;
    r.spawn([&] { on_worker.set_value(r.on_worker()); });
    // The promise has its shared state from construction, so it does not matter whether the worker
    // sets the value before or after this call.
    auto f = on_worker.get_future();
    ASSERT_EQ(f.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(Runtime, TimersRunAfterTheirDelay) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    // Taken before the timer is armed, so the measured span cannot come out shorter than the
    // delay. Only this lower bound is checked, because a busy machine may fire late.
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
    // A shared future can be copied into every job, so a single set_value() lets all four go on.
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
    // The spawned work may run before all four jobs have started, so their count is polled.
    while (blocked.load() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An EXPECT and no ASSERT: on a failure the test still goes on to release the jobs and shut
    // down.
    EXPECT_EQ(blocked.load(), 4);
    release.set_value();
    (*rt)->shutdown();
}

TEST(Runtime, ShutdownDropsQueuedWorkAndIsFinal) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    // The value shows whether a closure ran, the use count whether a closure still exists.
    auto alive = std::make_shared<int>(0);
    (*rt)->spawn_after(seconds(60), [alive] { ++*alive; });
    (*rt)->shutdown();
    (*rt)->shutdown();
    EXPECT_TRUE((*rt)->is_shut_down());
    (*rt)->spawn([alive] { ++*alive; });
    // A blocking job offered after the shutdown is refused with an error, while the spawn before
    // it has no result that is checked here.
    EXPECT_FALSE((*rt)->spawn_blocking([] {}).ok());
    // Once the runtime is gone, a use count of 1 proves that both closures were destroyed: each
    // one still held would add at least one.
    rt->reset();
    EXPECT_EQ(alive.use_count(), 1) << "queued work is destroyed with the runtime";
    EXPECT_EQ(*alive, 0);
}

// Waits in real time until the condition holds; false after 10 s.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns true without
        // a sleep.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Runs a timer to its end on the runtime.
bool timer_runs(Runtime& rt) {
    // The closure shares ownership of the promise: if the wait below gives up, a timer that fires
    // later still finds it alive.
    auto fired = std::make_shared<std::promise<void>>();
    auto f = fired->get_future();
    rt.spawn_after(milliseconds(2), [fired] { fired->set_value(); });
    return f.wait_for(seconds(10)) == std::future_status::ready;
}

TEST(Runtime, WhileIdleOneWorkerWaitsAndTheOthersStandAside) {
    // With 1, 2 and 3 workers, 0, 1 and 2 of them are expected to be parked.
    for (const size_t workers : {1, 2, 3}) {
        auto rt = build_runtime(workers);
        ASSERT_TRUE(rt.ok());
        EXPECT_TRUE(eventually([&] { return (*rt)->parked_workers() == workers - 1; })) << workers;
        EXPECT_TRUE(timer_runs(**rt)) << workers;
        // Read at once, without eventually(): running a timer must not bring a parked worker out.
        EXPECT_EQ((*rt)->parked_workers(), workers - 1) << workers;
    }
}

TEST(Runtime, DuringABlockingSectionTheOtherWorkerRunsTimersAndWork) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    Runtime& r = **rt;
    ASSERT_TRUE(eventually([&] { return r.parked_workers() == 1; }));
    std::promise<bool> ran_meanwhile;
    r.spawn([&] {
        // The section lasts until the lambda returns, so it still covers the wait inside
        // timer_runs().
        BlockingSection blocking(&r);
        // This worker blocks until the timer has run elsewhere.
        ran_meanwhile.set_value(timer_runs(r));
    });
    auto f = ran_meanwhile.get_future();
    // Longer than the 10 s that timer_runs() may take, so its own false arrives here before this
    // wait gives up.
    ASSERT_EQ(f.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f.get());
    // The value is set before the section's destructor runs, so the count may lag a little and has
    // to be polled.
    EXPECT_TRUE(eventually([&] { return r.parked_workers() == 1; })) << "after the section one stands aside again";
}

TEST(Runtime, ABlockingSectionOffTheWorkersChangesNothing) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    ASSERT_TRUE(eventually([&] { return (*rt)->parked_workers() == 1; }));
    {
        // The test's own thread is no worker, and a null runtime is accepted as well; neither may
        // call a parked worker out.
        BlockingSection blocking(rt->get());
        BlockingSection none(nullptr);
        // Gives a worker that was wrongly woken the time to show up in the count.
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ((*rt)->parked_workers(), 1u);
    }
    EXPECT_EQ((*rt)->parked_workers(), 1u);
}

#ifdef __linux__
// Voluntary context switches of this process's runtime workers, summed: a
// thread counts one each time it goes to sleep.
uint64_t worker_sleeps() {
    uint64_t sum = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread that ends during the walk leaves an unreadable file and an empty name, and is
        // skipped.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name; these 14 fit, so the whole name can
        // be compared.
        if (name != "vestrel-worker") continue;
        std::ifstream status(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            // Matching at the line's start leaves out the nonvoluntary counter, whose name
            // contains this key. stoull skips the white space before the number.
            if (line.starts_with(key)) sum += std::stoull(line.substr(key.size()));
        }
    }
    return sum;
}

TEST(Runtime, ATimerThatFiresWakesOneWorker) {
    auto rt = build_runtime();
    ASSERT_TRUE(rt.ok());
    Runtime& r = **rt;
    ASSERT_TRUE(eventually([&] { return r.parked_workers() == 1; }));
    constexpr int kTimers = 40;
    std::promise<void> done;
    // A plain int is enough: each firing arms the next timer as its last step, so no two of them
    // count at the same time.
    int fired = 0;
    // The lambda names itself through this variable, which therefore has to live until the last
    // timer has fired.
    std::function<void()> next = [&] {
        if (++fired == kTimers) {
            done.set_value();
        } else {
            r.spawn_after(milliseconds(2), next);  // armed on the worker: no other wake-up
        }
    };
    const uint64_t before = worker_sleeps();
    r.spawn_after(milliseconds(2), next);
    ASSERT_EQ(done.get_future().wait_for(seconds(20)), std::future_status::ready);
    const uint64_t sleeps = worker_sleeps() - before;
    // One sleep for each of the 40 timers and 10 to spare make 50; waking a second worker every
    // time would come to about 80.
    EXPECT_LE(sleeps, uint64_t{kTimers + kTimers / 4}) << "a worker was woken besides the one that waits";
}
#endif

TEST(Thread, RunsWithTheStackItAskedFor) {
    std::atomic<bool> ran{false};
    auto t = Thread::start(
        [&] {
            // Volatile keeps the writes to both ends of the array, so the thread really touches
            // the whole span of its stack.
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
    // 2^62 bytes are more than any address space can give, so the start fails on every platform.
    const size_t no_such_stack = size_t{1} << 62;
    auto thread = Thread::start([] {}, no_such_stack);
    ASSERT_FALSE(thread.ok());
    auto rt = build_runtime(kRuntimeWorkers, no_such_stack);
    ASSERT_FALSE(rt.ok());
    // The system's text is taken from a direct start with the same size, so it need not be spelled
    // out per platform. The chain has just two entries: the thread layer's own message is left out
    // between them.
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
