#include "system/process.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return 0;
}

// How the child's standard streams are connected, plus a clean signal state
// (no blocked signals, SIGPIPE at its default).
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
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

    // Starts the program; 0 or an errno value.
    int spawn(const std::string& program, const std::vector<std::string>& args, pid_t& pid) {
        std::vector<std::string> owned;
        owned.reserve(args.size() + 1);
        owned.push_back(program);
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(owned.size() + 1);
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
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

// Reads both pipes until both are closed, whichever has data first, so a
// child that fills one of them is never left waiting for us.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // closed (or broken): no more to read
                --open_count;
            }
        }
    }
    return 0;
}

std::string decoded_trimmed(const std::string& bytes) {
    return std::string(unicode::trim(unicode::utf8_lossy(bytes)));
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    if (int e = setup.null_device(STDIN_FILENO, O_RDONLY); e != 0) return start_error(program, e);
    pid_t pid = 0;
    if (int e = setup.spawn(program, args, pid); e != 0) return start_error(program, e);
    try {
        std::thread([pid] { (void)wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // The program runs; without a thread to wait for it, it stays
        // unreaped until this process ends.
    }
    return {};
}

Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args) {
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
    if (e = setup.spawn(program, args, pid); e != 0) return start_error(program, e);
    out.write.reset();
    err.write.reset();

    std::string out_bytes;
    std::string err_bytes;
    const int read_error = drain(out.read.get(), err.read.get(), out_bytes, err_bytes);
    out.read.reset();
    err.read.reset();
    const auto status = wait_for(pid);
    if (read_error != 0) {
        return Error{{fmt::format("{} meldet einen Fehler", program), errno_text(read_error)}};
    }

    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return decoded_trimmed(out_bytes);
    std::string text = decoded_trimmed(err_bytes);
    if (text.empty()) text = fmt::format("{} meldet einen Fehler", program);
    return fail(std::move(text));
}

std::optional<int> run_for_exit_code(const std::string& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    if (setup.null_device(STDIN_FILENO, O_RDONLY) != 0) return std::nullopt;
    if (setup.null_device(STDOUT_FILENO, O_WRONLY) != 0) return std::nullopt;
    pid_t pid = 0;
    if (setup.spawn(program, args, pid) != 0) return std::nullopt;
    const auto status = wait_for(pid);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

}  // namespace vestrel::system
