// What the whole-program benchmarks share: the six-key configuration they
// run, a temporary home, starting a program quietly (`run` under vestrel-sim
// up to its six key images) and reading what it wrote and how much CPU time,
// memory and how many wake-ups it took.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::bench {

// Six keys with labels, symbols and colours, and nothing that changes.
extern const char* const kSixStaticKeys;

// The six static keys, key 1 with the picture file when one is given.
std::string six_keys_with_picture(const std::string& picture);

// A fresh folder below /tmp, removed with everything in it.
struct TempFolder {
    std::filesystem::path path;
    // `prefix` names the folder, e.g. "vestrel-bench".
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept : path(std::exchange(other.path, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    void write(const std::string& name, const std::string& text) const;
};

// A file's whole text; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Key image lines on a wire log so far.
size_t key_images(const std::string& wire);

// Starts args[0] with these arguments and its standard streams on
// /dev/null, with this process's environment and HOME set to `home`.
// Returns the child's id, or -1 when it could not be forked (never hand
// that to kill or waitpid: -1 names every process of the user).
pid_t start_program(const std::vector<std::string>& args, const std::string& home);

// The same with exactly these environment entries ("NAME=value").
pid_t start_program_with_environment(const std::vector<std::string>& args, const std::vector<std::string>& env);

// `run` under a vestrel-sim (the path `sim`) in a prepared folder: the folder
// holds config.toml and scenario.txt and is the program's home; the wire log
// goes to wire.txt there. None when the program could not be started.
struct SimRun {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};
std::optional<SimRun> start_sim_run(const std::string& sim, const TempFolder& dir);

// Waits until six key images reached the device, at most `limit`; the time
// since the start.
std::optional<std::chrono::microseconds> wait_six_keys(const TempFolder& dir, const SimRun& run,
                                                       std::chrono::seconds limit);

// Ends the run (SIGTERM) and waits for it; its resource use, whose
// ru_maxrss is the peak resident memory over its whole life. None for a run
// without a process.
std::optional<rusage> stop_sim_run(const SimRun& run);

// Ends a started program with `signal` and waits for it; nothing for an id
// that names no started program (0 or less).
void stop_program(pid_t pid, int signal);

#ifdef __linux__
// User and system CPU time of a process so far, in seconds.
std::optional<double> cpu_seconds(pid_t pid);

// The memory a process has to itself, in MB: the pages it wrote
// (Private_Dirty of /proc/<pid>/smaps_rollup: heap, stacks and the written
// pages of its libraries), without the libraries' pages it only reads, which
// other processes share.
std::optional<double> private_memory_mb(pid_t pid);

// One look at every thread of a process. Wake-ups are counted as context
// switches, voluntary and involuntary (/proc/<pid>/task/<tid>/status): a
// thread that sleeps is switched out once for every time it was woken.
// The time on the processor is schedstat's first field, in nanoseconds,
// which resolves far below the clock tick of /proc/<pid>/stat.
struct ThreadUse {
    std::string name;
    uint64_t switches = 0;
    uint64_t cpu_ns = 0;
};

// By thread id.
std::map<std::string, ThreadUse> thread_use(pid_t pid);

// What the threads used between two looks, over `seconds`: wake-ups per
// second in all and by thread name, and the share of one core in percent.
// A thread that came in between counts from zero.
struct IdleUse {
    double wakeups = 0;
    double cpu_percent = 0;
    std::map<std::string, double> wakeups_by_name;
};

IdleUse idle_use(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after,
                 double seconds);

// A process watched for `idle` after a second to settle: wake-ups per second
// of all its threads and of those named `thread`, and its user and system
// time in percent of one core. None when its times could not be read.
struct IdleFigures {
    double wakeups = 0;
    double thread_wakeups = 0;
    double cpu = 0;
};

std::optional<IdleFigures> watch_idle(pid_t pid, std::chrono::seconds idle, const std::string& thread);
#endif

}  // namespace vestrel::bench
