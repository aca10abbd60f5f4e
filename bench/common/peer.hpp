// What the benchmarks share: running a peer program (a Python script timing
// another library on the same work) and reading its output, a console
// reporter that keeps each benchmark's time, and the figure lines every
// benchmark prints ("name: value unit").
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vestrel::bench {

// A program's standard output and its resource use (ru_maxrss: its peak
// resident memory; a program started by posix_spawn also counts its
// parent's peak until then, so a measuring parent keeps its own small).
struct PeerRun {
    std::string output;
    rusage use{};
};

// Runs a program with its arguments (argv[0] is the program's path) and
// gives its standard output and resource use, or nothing when it could not
// be started or did not end with status 0.
inline std::optional<PeerRun> run_peer_with_use(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    PeerRun run;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    while (::wait4(pid, &status, 0, &run.use) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return run;
}

// Runs a program as run_peer_with_use does; its standard output.
inline std::optional<std::string> run_peer(const std::vector<std::string>& args) {
    auto run = run_peer_with_use(args);
    if (!run) return std::nullopt;
    return std::move(run->output);
}

// The peer's output read as lines "name value [value …]".
inline std::map<std::string, std::vector<double>> peer_figures(const std::string& output) {
    std::map<std::string, std::vector<double>> figures;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        double v = 0;
        auto& values = figures[name];
        while (words >> v) values.push_back(v);
    }
    return figures;
}

// The statistic both sides report: the best of several repetitions, the
// figure least disturbed by other work on the machine.
inline double best_of(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Registers a benchmark for comparison: repeated, with the best repetition
// reported as the aggregate "best" (of the processor time).
inline benchmark::internal::Benchmark* compared(benchmark::internal::Benchmark* b, int repetitions = 7) {
    return b->Repetitions(repetitions)
        ->DisplayAggregatesOnly(true)
        ->ComputeStatistics("best", best_of, benchmark::StatisticUnit::kTime);
}

// Keeps each benchmark's processor time per iteration in microseconds: the
// "best" aggregate of a repeated benchmark, else the single run. Processor
// time, not wall time: the machine is shared, and waiting for a core is no
// work of ours (the peers are timed the same way).
class Recorder : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "best") continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            const double seconds = r.cpu_accumulated_time / static_cast<double>(r.iterations);
            if (aggregate || !us.contains(name)) us[name] = seconds * 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> us;
};

// One figure line: "name: value unit".
inline void print_figure(std::string_view name, double value, std::string_view unit) {
    fmt::print("{}: {:.2f} {}\n", name, value, unit);
}

// How a figure must stand to its goal's limit.
enum class Bound { Under, AtMost };

// One figure line with its goal: "name: value unit (goal: under|at most limit
// unit, met|NOT met)", the value with `decimals` places. True when met.
inline bool print_goal(std::string_view name, double value, std::string_view unit, Bound bound, double limit,
                       int decimals = 2) {
    const bool met = bound == Bound::Under ? value < limit : value <= limit;
    fmt::print("{}: {:.{}f} {} (goal: {} {:g} {}, {})\n", name, value, decimals, unit,
               bound == Bound::Under ? "under" : "at most", limit, unit, met ? "met" : "NOT met");
    return met;
}

// The peak resident memory of a waited-for process in MB (ru_maxrss counts
// kB on Linux, bytes on macOS).
inline double peak_rss_mb(const rusage& use) {
#ifdef __APPLE__
    return double(use.ru_maxrss) / (1024.0 * 1024.0);
#else
    return double(use.ru_maxrss) / 1024.0;
#endif
}

// The ratio line of a goal: "name: ours/theirs ratio (goal: at most limit, met)".
inline bool print_ratio(std::string_view name, double ours, double theirs, double limit) {
    const double ratio = ours / theirs;
    const bool met = ratio <= limit;
    fmt::print("{}: {:.3f} ratio (goal: at most {:.2f}, {})\n", name, ratio, limit, met ? "met" : "NOT met");
    return met;
}

}  // namespace vestrel::bench
