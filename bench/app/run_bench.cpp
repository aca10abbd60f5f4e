// `vestrel run` as a whole program (vestrel-sim with a simulated AKP03E and
// six static keys): the time from starting the process to the sixth key
// image on the wire, and while it idles for 10 s its CPU time, its wake-ups
// over all threads and its peak memory: on Linux the private memory, sampled
// through the start and at the end of the idle time, beside the peak
// resident memory, which counts the shared libraries' pages too. Prints each
// figure as "name: value unit", with its goal and whether it is met where it
// has one. Then the start with a configuration of 300 pages (as the program
// saves it, and as written by hand): the private memory at its peak through
// the start and what stays once it has settled.
#include "common/large_config.hpp"
#include "common/peer.hpp"
#include "program_run.hpp"
#ifdef VESTREL_HIDAPI_SIM_BIN
#include "hidapi_figures.hpp"
#endif
#ifdef VESTREL_MQTT_FIGURES
#include "mqtt_figures.hpp"
#endif

#include "config/writer.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kIdle{10};
constexpr std::chrono::seconds kLimit{30};

using Folder = vestrel::bench::TempFolder;
using vestrel::bench::SimRun;

std::optional<SimRun> start(const Folder& dir) { return vestrel::bench::start_sim_run(VESTREL_SIM_BIN, dir); }

std::optional<std::chrono::microseconds> wait_six_keys(const Folder& dir, const SimRun& r) {
    return vestrel::bench::wait_six_keys(dir, r, kLimit);
}

std::optional<rusage> stop(const SimRun& r) { return vestrel::bench::stop_sim_run(r); }

Folder prepared(const std::string& config = vestrel::bench::kSixStaticKeys) {
    Folder dir("vestrel-bench");
    dir.write("config.toml", config);
    dir.write("scenario.txt", "device akp03e\n");
    return dir;
}

// Raises `peak_private` to the run's private memory now (MiB), where it can
// be read.
void sample_private(const SimRun& r, std::optional<double>& peak_private) {
#ifdef __linux__
    if (const auto mb = vestrel::bench::private_memory_mb(r.pid)) {
        peak_private = std::max(peak_private.value_or(0.0), *mb);
    }
#endif
}

// The largest private memory sampled every 5 ms through the start of a run
// until its six key images and one second after; false when the six key
// images never came.
bool watch_start(const Folder& dir, const SimRun& r, std::optional<double>& peak_private) {
    const auto sample = [&] { sample_private(r, peak_private); };
    bool six = false;
    while (!six && Clock::now() - r.started < kLimit) {
        sample();
        six = vestrel::bench::key_images(vestrel::bench::slurp(dir.path / "wire.txt")) >= 6;
        if (!six) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!six) return false;
    for (const auto settled = Clock::now() + std::chrono::seconds(1); Clock::now() < settled;) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The pages of the large configuration whose start must stay small.
constexpr size_t kManyPages = 300;
constexpr double kStartGoalMiB = 25.0;

// `run` started with the configuration of kManyPages pages in a file with
// this text: the peak of its private memory through the start, and its
// private memory two seconds after the six key images; beside them the peak
// resident memory of the whole run, which is no sample (shared library pages
// included). True when both private figures stay under the goal; nothing
// where the private memory cannot be read.
std::optional<bool> print_large_start(const std::string& name, const std::string& text) {
    Folder dir = prepared(text);
    const auto started = start(dir);
    if (!started) {
        fmt::print("start with {} pages {}: failed (the program could not be started)\n", kManyPages, name);
        return false;
    }
    std::optional<double> peak;
    const bool six = watch_start(dir, *started, peak);
    std::optional<double> after;
#ifdef __linux__
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after = vestrel::bench::private_memory_mb(started->pid);
#endif
    const auto use = stop(*started);
    if (!six || !use) {
        fmt::print("start with {} pages {}: failed (no six key images within {} s)\n", kManyPages, name,
                   kLimit.count());
        return false;
    }
    vestrel::bench::print_figure(
        fmt::format("peak rss (with shared library pages), {} pages {}", kManyPages, name),
        vestrel::bench::peak_rss_mb(*use), "MiB");
    if (!peak || !after) return std::nullopt;
    using vestrel::bench::Bound;
    bool met = vestrel::bench::print_goal(fmt::format("start peak private memory, {} pages {}", kManyPages, name),
                                          *peak, "MiB", Bound::Under, kStartGoalMiB);
    met = vestrel::bench::print_goal(fmt::format("private memory after the start, {} pages {}", kManyPages, name),
                                     *after, "MiB", Bound::Under, kStartGoalMiB) && met;
    return met;
}

void BM_StartToSixKeys(benchmark::State& state) {
    for (auto _ : state) {
        Folder dir = prepared();
        const auto r = start(dir);
        if (!r) {
            state.SkipWithError("the program could not be started");
            return;
        }
        const auto took = wait_six_keys(dir, *r);
        stop(*r);
        if (!took) {
            state.SkipWithError("the six key images never came");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
}
BENCHMARK(BM_StartToSixKeys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

#ifdef __linux__
using vestrel::bench::cpu_seconds;
using vestrel::bench::IdleUse;
using vestrel::bench::idle_use;
using vestrel::bench::thread_use;

#endif

#ifdef __linux__
// True when both goals are met.
bool print_idle_use(const IdleUse& idle) {
    using vestrel::bench::Bound;
    fmt::print("\nGoals while idle: wake-ups (context switches of all threads) at most 5 per s, "
               "cpu from schedstat under 0.03 % of one core\n");
    bool met = vestrel::bench::print_goal("idle wakeups", idle.wakeups, "per s", Bound::AtMost, 5);
    met = vestrel::bench::print_goal("idle cpu (schedstat)", idle.cpu_percent, "%", Bound::Under, 0.03, 4) && met;
    for (const auto& [name, wakeups] : idle.wakeups_by_name) {
        fmt::print("idle wakeups of {}: {:.2f} per s\n", name, wakeups);
    }
    return met;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The start, once more outside the framework for the printed figure (the
    // best of five, so that a busy machine weighs less).
    double best_ms = 1e9;
    for (int i = 0; i < 5; ++i) {
        Folder dir = prepared();
        const auto r = start(dir);
        if (!r) {
            fmt::print("start to six keys: failed (the program could not be started)\n");
            return 1;
        }
        const auto took = wait_six_keys(dir, *r);
        stop(*r);
        if (!took) {
            fmt::print("start to six keys: failed (no six key images within {} s)\n", kLimit.count());
            return 1;
        }
        best_ms = std::min(best_ms, double(took->count()) / 1000.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Idle: six static keys, nothing happens for 10 s. The private memory is
    // sampled every 5 ms through the start and the second after it, and once
    // more at the end of the idle time; not during it, where reading it
    // could delay the program.
    Folder dir = prepared();
    const auto started = start(dir);
    if (!started) {
        fmt::print("idle: failed (the program could not be started)\n");
        return 1;
    }
    const SimRun& r = *started;
    std::optional<double> peak_private;
    if (!watch_start(dir, r, peak_private)) {
        stop(r);
        fmt::print("idle: failed (no six key images within {} s)\n", kLimit.count());
        return 1;
    }
    std::optional<double> idle_cpu;
#ifdef __linux__
    const auto before = cpu_seconds(r.pid);
    const auto threads_before = thread_use(r.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kIdle);
    const auto after = cpu_seconds(r.pid);
    const auto threads_after = thread_use(r.pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (before && after) idle_cpu = (*after - *before) / wall * 100.0;
    const IdleUse idle = idle_use(threads_before, threads_after, wall);
#else
    std::this_thread::sleep_for(kIdle);
#endif
    sample_private(r, peak_private);
    const auto use = stop(r);
    if (!use) return 1;
    const double peak_mb = vestrel::bench::peak_rss_mb(*use);
    if (!idle_cpu) {
        // Without a per-process clock: the whole run's CPU time over the idle time.
        const double total = double(use->ru_utime.tv_sec + use->ru_stime.tv_sec) +
                             double(use->ru_utime.tv_usec + use->ru_stime.tv_usec) / 1e6;
        idle_cpu = total / double(kIdle.count()) * 100.0;
    }

    using vestrel::bench::Bound;
    using vestrel::bench::print_goal;
    fmt::print("\nGoals: start to six keys under 100 ms, idle cpu under 0.1 % of one core, peak private memory "
               "under 15 MB\n");
    bool met = print_goal("start to six keys", best_ms, "ms", Bound::Under, 100);
    met = print_goal("idle cpu", *idle_cpu, "%", Bound::Under, 0.1, 3) && met;
    if (peak_private) {
        met = print_goal("peak private memory", *peak_private, "MB", Bound::Under, 15) && met;
        vestrel::bench::print_figure("peak rss (with shared library pages)", peak_mb, "MB");
    } else {
        // Without a private figure the resident memory, shared library pages
        // included, stands in as an upper bound.
        met = print_goal("peak rss (with shared library pages; no private memory figure here)", peak_mb, "MB",
                         Bound::Under, 15) && met;
    }
#ifdef __linux__
    met = print_idle_use(idle) && met;
#endif
    fmt::print("\nStart with a configuration of {} pages, every action kind and service (goals: the peak of the "
               "private memory and what stays after the start under {:g} MiB):\n",
               kManyPages, kStartGoalMiB);
    auto written_by_hand = vestrel::config::serialize_config(vestrel::bench::large_config(kManyPages),
                                                             vestrel::config::WriterSettings{.pretty = false});
    if (!written_by_hand) {
        fmt::print("start with {} pages: failed ({})\n", kManyPages, written_by_hand.error().full());
        return 1;
    }
    const std::vector<std::pair<std::string, std::string>> large_files = {
        {"saved by the program", vestrel::bench::saved_config_file(kManyPages)},
        {"written by hand", std::move(written_by_hand).value()}};
    for (const auto& [name, text] : large_files) {
        const auto large = print_large_start(name, text);
        if (!large) {
            fmt::print("start with {} pages {}: no private memory figure here\n", kManyPages, name);
        } else {
            met = *large && met;
        }
    }
#ifdef VESTREL_HIDAPI_SIM_BIN
    const auto hidapi = vestrel::bench::print_hidapi_figures(VESTREL_HIDAPI_SIM_BIN);
    if (!hidapi) return 1;
    met = *hidapi && met;
#endif
#ifdef VESTREL_MQTT_FIGURES
    const auto mqtt = vestrel::bench::print_mqtt_figures(VESTREL_SIM_BIN);
    if (!mqtt) return 1;
    met = *mqtt && met;
#endif
    fmt::print("{}\n", met ? "goal met" : "goal NOT met");
    return 0;
}
