/*
 * Starts a program as a child process, follows it from outside and reaps it. A run begins with
 * `start_sim_run`, is polled through its wire log by `wait_six_keys` and ends in `stop_sim_run`,
 * which must come last because it collects the child. The Linux part reads /proc text through
 * `slurp`, so a process that has gone shows up as empty text. Rates come from two such looks,
 * subtracted and divided by the measured time.
 */
#include "program_run.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace vestrel::bench {

const char* const kSixStaticKeys = R"(brightness = 60

[keys.1]
label = "Terminal"
symbol = "terminal-window"
bg = "#1c1c1e"

[keys.2]
label = "Safari"
symbol = "compass"
bg = "#0a84ff"

[keys.3]
label = "Finder"
symbol = "folder"
bg = "#5e5ce6"

[keys.4]
label = "Musik"
symbol = "music-notes"

[keys.5]
label = "Licht"
symbol = "lightbulb"
bg = "#ff9f0a"

[keys.6]
label = "Aus"
symbol = "power"
bg = "#ff375f"
)";

std::string six_keys_with_picture(const std::string& picture) {
    std::string config = kSixStaticKeys;
    if (!picture.empty()) {
        const std::string key = "[keys.1]\n";
        // Inserting directly after the header line keeps `icon` inside key 1's table.
        config.insert(config.find(key) + key.size(), fmt::format("icon = \"{}\"\n", picture));
    }
    return config;
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `templ` then holds the real name. On failure `path`
    // stays empty.
    if (::mkdtemp(templ.data())) path = templ;
}

TempFolder::~TempFolder() {
    if (path.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void TempFolder::write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t key_images(const std::string& wire) {
    size_t n = 0;
    // Stepping on by 4, the length of the marker, keeps a match from being found again: "BAT 1 BAT
    // 2" gives 2.
    for (size_t pos = 0; (pos = wire.find("BAT ", pos)) != std::string::npos; pos += 4) ++n;
    return n;
}

pid_t start_program_with_environment(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in the child of a threaded process.
    std::vector<std::string> arg_copy = args, env_copy = env;
    // These pointers lead into the strings of the copies, which must stay unchanged until execve.
    // Both arrays need the closing null.
    std::vector<char*> argv, envp;
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    // execve returns only on failure and searches no PATH. The parent still gets a valid id then,
    // and the child ends with 127. `_exit` leaves out the exit handlers and stdio buffers
    // inherited from the parent.
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

pid_t start_program(const std::vector<std::string>& args, const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The inherited HOME is dropped so that the child's environment holds just one such entry.
        if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
    }
    env.push_back("HOME=" + home);
    return start_program_with_environment(args, env);
}

std::optional<SimRun> start_sim_run(const std::string& sim, const TempFolder& dir) {
    const std::vector<std::string> args{sim, "--scenario", (dir.path / "scenario.txt").string(),
                                        "--wire", (dir.path / "wire.txt").string(), "--", "run", "-c",
                                        (dir.path / "config.toml").string()};
    SimRun r;
    // Taken before the fork, so the measured time includes creating the process and loading the
    // program.
    r.started = std::chrono::steady_clock::now();
    r.pid = start_program(args, dir.path.string());
    if (r.pid <= 0) return std::nullopt;
    return r;
}

std::optional<std::chrono::microseconds> wait_six_keys(const TempFolder& dir, const SimRun& run,
                                                       std::chrono::seconds limit) {
    const auto wire = dir.path / "wire.txt";
    // The limit counts from the start of the run, not from this call. A wire log that does not
    // exist yet reads as empty and counts 0. On a timeout the program keeps running, so the caller
    // still has to stop it.
    while (std::chrono::steady_clock::now() - run.started < limit) {
        if (key_images(slurp(wire)) >= 6) {
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                         run.started);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

std::optional<rusage> stop_sim_run(const SimRun& run) {
    if (run.pid <= 0) return std::nullopt;
    ::kill(run.pid, SIGTERM);
    int status = 0;
    rusage use{};
    pid_t waited = 0;
    // wait4 reports the use of this one child, not the sum over all children. A signal may
    // interrupt the wait, which is then repeated so that the child is reaped.
    while ((waited = ::wait4(run.pid, &status, 0, &use)) < 0 && errno == EINTR) {
    }
    if (waited != run.pid) return std::nullopt;
    return use;
}

void stop_program(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    // Blocks until the process has ended, so `signal` has to be one that ends it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

#ifdef __linux__
std::optional<double> cpu_seconds(pid_t pid) {
    const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
    // The name in parentheses may itself hold spaces and brackets, so fields are counted from the
    // last one. In "42 (a b) S 1", `rest` starts at "S", which is field 3.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Clock ticks to seconds: 250 ticks at 100 per second give 2.5.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::optional<double> private_memory_mb(pid_t pid) {
    std::istringstream rollup(slurp(fmt::format("/proc/{}/smaps_rollup", pid)));
    for (std::string line; std::getline(rollup, line);) {
        const std::string_view key = "Private_Dirty:";
        // The kernel gives kB: 5120 becomes 5.0.
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return std::nullopt;
}

std::map<std::string, ThreadUse> thread_use(pid_t pid) {
    std::map<std::string, ThreadUse> threads;  // by thread id
    std::error_code ec;
    // With `ec` a process that has gone gives an empty map instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        ThreadUse use;
        std::istringstream(slurp(task.path() / "comm")) >> use.name;
        std::istringstream status(slurp(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            for (const std::string key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                // A line matches at most one key, since "nonvoluntary" does not start with
                // "voluntary"; the two counts add up.
                if (line.starts_with(key)) use.switches += std::stoull(line.substr(key.size()));
            }
        }
        std::istringstream(slurp(task.path() / "schedstat")) >> use.cpu_ns;
        threads[task.path().filename()] = use;
    }
    return threads;
}

IdleUse idle_use(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after,
                 double seconds) {
    IdleUse use;
    // A thread that ended before the second look is missing from `after` and adds nothing.
    for (const auto& [tid, now] : after) {
        const auto then = before.find(tid);
        const ThreadUse start = then == before.end() ? ThreadUse{} : then->second;
        const double wakeups = double(now.switches - start.switches) / seconds;
        use.wakeups += wakeups;
        // Threads that share a name are summed here.
        use.wakeups_by_name[now.name] += wakeups;
        // Nanoseconds to percent: 3,000,000 ns over 10 s is 0.003 s / 10 s, or 0.03 %.
        use.cpu_percent += double(now.cpu_ns - start.cpu_ns) / 1e9 / seconds * 100.0;
    }
    return use;
}

std::optional<IdleFigures> watch_idle(pid_t pid, std::chrono::seconds idle, const std::string& thread) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = thread_use(pid);
    const auto cpu_before = cpu_seconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(idle);
    const auto after = thread_use(pid);
    const auto cpu_after = cpu_seconds(pid);
    // The real time is used because sleep_for may last longer than asked, which would raise the
    // rates.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!cpu_before || !cpu_after) return std::nullopt;
    const IdleUse use = idle_use(before, after, wall);
    IdleFigures f;
    f.wakeups = use.wakeups;
    // Without a thread of this name the figure stays 0. Linux cuts thread names to 15 characters
    // and `thread_use` keeps the first word, so `thread` must match that form.
    if (const auto named = use.wakeups_by_name.find(thread); named != use.wakeups_by_name.end()) {
        f.thread_wakeups = named->second;
    }
    // This figure moves in clock ticks: at 100 per second, one tick over 10 s is already 0.1 %.
    f.cpu = (*cpu_after - *cpu_before) / wall * 100.0;
    return f;
}
#endif

}  // namespace vestrel::bench
