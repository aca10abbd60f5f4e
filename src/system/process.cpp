#include "system/process.hpp"

#include "core/exec_lock.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vestrel::system {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

Error start_error(const std::string& program, int err) {
    return Error{{fmt::format("{} ließ sich nicht starten", program), errno_text(err)}};
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose ends are close-on-exec; 0 or an errno value.
int make_pipe(Pipe& p) {
    int fds[2];
#ifdef __linux__
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
    // Without pipe2 the flag comes a moment after the pipe. Our own starts do
    // not depend on it: on Apple every child gets only the descriptors it is
    // handed (POSIX_SPAWN_CLOEXEC_DEFAULT).
    if (::pipe(fds) != 0) return errno;
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return 0;
}

// This process's environment with the changes applied: a changed name keeps
// its place, a new one comes at the end, a removed one goes.
std::vector<std::string> changed_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> out;
    std::vector<bool> placed(changes.size(), false);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        auto it = std::find_if(changes.begin(), changes.end(), [&](const EnvChange& c) { return c.name == name; });
        if (it == changes.end()) {
            out.emplace_back(entry);
            continue;
        }
        const size_t i = size_t(it - changes.begin());
        if (!placed[i] && it->value) out.push_back(it->name + "=" + *it->value);
        placed[i] = true;
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!placed[i] && changes[i].value) out.push_back(changes[i].name + "=" + *changes[i].value);
    }
    return out;
}

// How the child's standard streams are connected, plus a clean signal state
// (no blocked signals, SIGPIPE at its default). The child gets its three
// standard streams and nothing else of ours.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
        // Every descriptor not named in the file actions is closed in the
        // child, whatever its close-on-exec flag.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        ::posix_spawnattr_setflags(&attr_, flags);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }

    int null_device(int target, int flags) {
        return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
    }
    // dup2 clears close-on-exec on the target descriptor.
    int connect(int fd, int target) { return ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    // The child keeps our own descriptor `fd` (a standard stream).
    int inherit([[maybe_unused]] int fd) {
#ifdef __APPLE__
        return ::posix_spawn_file_actions_addinherit_np(&actions_, fd);
#else
        return 0;
#endif
    }

    // Starts the program; 0 or an errno value. Every child of this module is
    // started here, in this process's environment with `env` applied.
    int spawn(const std::string& program, const std::vector<std::string>& args, pid_t& pid,
              const std::vector<EnvChange>& env = {}) {
        std::vector<std::string> owned;
        owned.reserve(args.size() + 1);
        owned.push_back(program);
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(owned.size() + 1);
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // As on Apple: after its standard streams are connected, the child
        // closes every other descriptor, also one that a library opened
        // without close-on-exec in another thread a moment ago.
        if (const int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); e != 0) {
            return e;
        }
#endif
        // No device node that is still being opened (not yet close-on-exec)
        // may reach the child.
        std::shared_lock no_device_opens(exec_lock());
        if (env.empty()) return ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
        std::vector<std::string> entries = changed_environment(env);
        std::vector<char*> envp;
        envp.reserve(entries.size() + 1);
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), envp.data());
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// Waits for the child's end; the raw wait status, or none when waiting failed.
std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// How often the reader looks whether the program has ended while its pipes
// are still open (milliseconds).
constexpr int kEndCheckInterval = 20;

// Reads what one pipe holds right now, without waiting for more.
void read_available(int fd, std::string& sink) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) return;
    char buffer[65536];
    while (available > 0) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, static_cast<size_t>(available)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sink.append(buffer, static_cast<size_t>(n));
        available -= static_cast<int>(n);
    }
}

struct Outcome {
    bool ended = false;         // the program was waited for while reading
    std::optional<int> status;  // its raw wait status; none when waiting failed
    int read_error = 0;         // 0 or an errno value
};

// Reads both pipes, whichever has data first (a child that fills one of them
// is never left waiting for us), until both are closed or the program has
// ended. A program that ends closes its pipes, unless something it left
// running in the background still holds them: then what is in the pipes is
// read and the rest is not waited for.
Outcome collect(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[65536];
    Outcome result;
    while (open_count > 0) {
        const int ready = ::poll(fds, 2, kEndCheckInterval);
        if (ready < 0 && errno != EINTR) {
            result.read_error = errno;
            return result;
        }
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // closed (or broken): no more to read
                --open_count;
            }
        }
        if (open_count == 0) break;
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) continue;
        // Ended (or no longer ours to wait for): take what is there.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0) read_available(fds[i].fd, *sinks[i]);
        }
        result.ended = true;
        if (done == pid) result.status = status;
        return result;
    }
    return result;
}

std::string decoded_trimmed(const std::string& bytes) {
    return std::string(unicode::trim(unicode::utf8_lossy(bytes)));
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    int e = setup.null_device(STDIN_FILENO, O_RDONLY);
    if (e == 0) e = setup.inherit(STDOUT_FILENO);
    if (e == 0) e = setup.inherit(STDERR_FILENO);
    if (e != 0) return start_error(program, e);
    pid_t pid = 0;
    if (e = setup.spawn(program, args, pid); e != 0) return start_error(program, e);
    try {
        std::thread([pid] { (void)wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // The program runs; without a thread to wait for it, it stays
        // unreaped until this process ends.
    }
    return {};
}

Result<ProcessEnd> run_to_end(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<EnvChange>& env) {
    Pipe out;
    Pipe err;
    if (int e = make_pipe(out); e != 0) return start_error(program, e);
    if (int e = make_pipe(err); e != 0) return start_error(program, e);

    SpawnSetup setup;
    int e = setup.null_device(STDIN_FILENO, O_RDONLY);
    if (e == 0) e = setup.connect(out.write.get(), STDOUT_FILENO);
    if (e == 0) e = setup.connect(err.write.get(), STDERR_FILENO);
    if (e != 0) return start_error(program, e);
    pid_t pid = 0;
    if (e = setup.spawn(program, args, pid, env); e != 0) return start_error(program, e);
    out.write.reset();
    err.write.reset();

    ProcessEnd end;
    Outcome outcome = collect(pid, out.read.get(), err.read.get(), end.out, end.err);
    out.read.reset();
    err.read.reset();
    const std::optional<int> status = outcome.ended ? outcome.status : wait_for(pid);
    if (outcome.read_error != 0) {
        return Error{{fmt::format("{} meldet einen Fehler", program), errno_text(outcome.read_error)}};
    }
    if (status && WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
    return end;
}

Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args) {
    VTRY(ProcessEnd end, run_to_end(program, args));
    if (end.exit_code == 0) return decoded_trimmed(end.out);
    std::string text = decoded_trimmed(end.err);
    if (text.empty()) text = fmt::format("{} meldet einen Fehler", program);
    return fail(std::move(text));
}

std::optional<int> run_for_exit_code(const std::string& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    if (setup.null_device(STDIN_FILENO, O_RDONLY) != 0) return std::nullopt;
    if (setup.null_device(STDOUT_FILENO, O_WRONLY) != 0) return std::nullopt;
    if (setup.inherit(STDERR_FILENO) != 0) return std::nullopt;
    pid_t pid = 0;
    if (setup.spawn(program, args, pid) != 0) return std::nullopt;
    const auto status = wait_for(pid);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

}  // namespace vestrel::system
