// The hidapi layer's figures (see hidapi_figures.hpp). The write wait is
// measured in this process, on the layer linked against the stand-in hidapi;
// the idle figures come from /proc and are Linux's alone.
#include "hidapi_figures.hpp"

#include "common/peer.hpp"
#include "program_run.hpp"
#include "hidapi_stand_in.hpp"

#include <sorvalix/hidapi.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace stand_in = hidapi_stand_in;

constexpr int kWrites = 300;
constexpr std::chrono::seconds kLimit{30};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Milliseconds each of kWrites output reports took, written one by one with
// idle pauses of 20 to 40 ms between them, while the layer's reader waits.
std::optional<std::vector<double>> write_waits() {
    stand_in::reset();
    stand_in::add({.path = "stand-in:bench"});
    // Declared before the layer, so it is destroyed after it.
    std::shared_mutex exec_lock;
    const auto layer = sorvalix::hid::hidapi_backend(exec_lock);
    auto listing = layer->list_devices();
    if (!listing.ok() || listing->empty()) return std::nullopt;
    auto opened = layer->open(std::get<sorvalix::hid::HidDeviceInfo>(listing->front()));
    if (!opened.ok()) return std::nullopt;
    const auto connection = *opened;
    // Timing starts from an idle connection: without this the first write could run before the
    // reader has settled into its read.
    stand_in::wait_for_waiting_read("stand-in:bench");

    std::vector<uint8_t> report(1025, 0x00);
    // The fixed seed repeats the same pauses from run to run. At 30 ms on average, 300 of them
    // make the series last about 9 s.
    std::mt19937 chance(24);
    std::uniform_int_distribution<int> pause_us(20'000, 40'000);
    std::vector<double> ms;
    for (int i = 0; i < kWrites; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(chance)));
        const auto t0 = Clock::now();
        // One failed write drops the whole series, so a returned vector holds exactly kWrites
        // values and is never empty for percentile().
        if (!connection->write_report(report).ok()) return std::nullopt;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    connection->close();
    stand_in::wait_for_open_handles(0, kLimit);
    return ms;
}

#ifdef __linux__
constexpr std::chrono::seconds kIdle{20};
constexpr const char* kIoThread = "sorvalix-hid";

// `run` on the hidapi layer with six static keys, idle for kIdle.
std::optional<IdleFigures> idle_run(const char* hidapi_sim) {
    TempFolder folder("vestrel-hidapi-bench");
    folder.write("scenario.txt", "device akp03e\n");
    folder.write("config.toml", "[keys.1]\nlabel = \"Eins\"\n[keys.2]\nlabel = \"Zwei\"\n"
                                "[keys.3]\nlabel = \"Drei\"\n[keys.4]\nsymbol = \"globe\"\n"
                                "[keys.5]\nlabel = \"Fünf\"\n[keys.6]\nsymbol = \"power\"\n");
    const auto run = start_sim_run(hidapi_sim, folder);
    if (!run) return std::nullopt;
    std::optional<IdleFigures> figures;
    // The watch begins only after the six keys are there, which keeps the start-up work out of the
    // idle figures. If they don't come within kLimit, figures stays empty.
    if (wait_six_keys(folder, *run, kLimit)) figures = watch_idle(run->pid, kIdle, kIoThread);
    // Reached on both outcomes, and before folder goes out of scope, so the program is stopped
    // while its files still exist.
    stop_sim_run(*run);
    return figures;
}
#endif

}  // namespace

std::optional<bool> print_hidapi_figures(const char* hidapi_sim) {
    // ok tells whether the figures could be had, met whether their goals were reached.
    bool ok = true, met = true;
    fmt::print("\nhidapi layer over the stand-in hidapi\n");
    fmt::print("Goals: a write while idle waits under 2 ms (p99); idle run: the layer's I/O thread wakes at most "
               "once a second\n");
    if (const auto waits = write_waits()) {
        print_figure("hidapi write wait median", percentile(*waits, 0.5), "ms");
        // print_goal stands left of && so that its line is printed whatever met already holds.
        met = print_goal("hidapi write wait p99", percentile(*waits, 0.99), "ms", Bound::Under, 2) && met;
        print_figure("hidapi write wait max", percentile(*waits, 1.0), "ms");
    } else {
        fmt::print("hidapi write wait: failed (the stand-in device did not open or take the writes)\n");
        ok = false;
    }
#ifdef __linux__
    if (const auto idle = idle_run(hidapi_sim)) {
        print_figure("hidapi idle wakeups", idle->wakeups, "/s");
        met = print_goal("hidapi idle wakeups of the I/O thread", idle->thread_wakeups, "/s", Bound::AtMost, 1) && met;
        print_figure("hidapi idle cpu", idle->cpu, "%");
    } else {
        fmt::print("hidapi idle: failed (not started, or no six key images within {} s)\n", kLimit.count());
        ok = false;
    }
#else
    (void)hidapi_sim;
    fmt::print("hidapi idle: measured on Linux only\n");
#endif
    // A missing figure outranks a missed goal: the caller gets none, even if the other goals were
    // met.
    if (!ok) return std::nullopt;
    return met;
}

}  // namespace vestrel::bench
