/*
 * Runs a program as a child and captures its output while it runs, so that tests can wait for
 * text, send signals and read the end status. The constructor forks and starts a reader thread for
 * each captured stream; the readers append under mutex_ and wake waiting calls through cv_. wait
 * and running share status_, which is set once, when the child is reaped.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vestrel::testing {

namespace {

std::vector<std::string> build_env(const ChildOptions& opts) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Split at the first equals sign, since a value may hold more of them: A=b=c gives A and
        // b=c.
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : opts.env) {
        if (v) {
            vars[k] = *v;
        } else {
            vars.erase(k);
        }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text)) {
        if (l == line) return true;
    }
    return false;
}

// Text after the last newline counts as a line only when it is not empty, so a final newline adds
// no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ChildOptions& opts) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    // The write ends must not stay open in other children, or the readers would see no end of file
    // while those run. dup2 clears the flag on the copies this child uses.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_s, which must not change from here on. The argument and
    // environment arrays are complete before fork, because the child must not allocate.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = build_env(opts);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = opts.cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The signal mask and ignored signals survive exec, so the mask and the two signals below
        // are reset for the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGUSR1, SIG_DFL);
        // A failure after fork cannot throw into the parent; it shows as exit status 126 for the
        // folder and 127 for a failed execve.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (opts.closed_stdout) {
        ::close(out_pipe[0]);
        // Marking the stream closed lets a wait for standard output return at once instead of
        // using up its limit, as no reader will ever fill it.
        out_.closed = true;
        err_reader_ = std::thread([this, fd = err_pipe[0]] { read_stream(fd, &err_); });
        return;
    }
    out_reader_ = std::thread([this, fd = out_pipe[0]] { read_stream(fd, &out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { read_stream(fd, &err_); });
}

void ChildProcess::read_stream(int fd, Stream* s) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            s->closed = true;
            cv_.notify_all();
            break;
        }
        s->text.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
    }
    ::close(fd);
}

// A child not yet reaped is killed and collected first. The joins then cover readers that wait did
// not join, as when running() noticed the end; destroying a joinable thread would terminate the
// test process.
ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_.text;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_.text;
}

bool ChildProcess::wait_stream(const Stream& s, const std::function<bool(const std::string&)>& pred,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A closed stream ends the wait early, but pred alone decides the result. It runs with mutex_
    // held, so it must not call out() or err().
    return cv_.wait_for(lock, limit, [&] { return pred(s.text) || s.closed; }) && pred(s.text);
}

bool ChildProcess::wait_for_out_line(const std::string& line, std::chrono::milliseconds limit) {
    return wait_stream(out_, [&](const std::string& t) { return has_line(t, line); }, limit);
}

bool ChildProcess::wait_for_err_line(const std::string& line, std::chrono::milliseconds limit) {
    return wait_stream(err_, [&](const std::string& t) { return has_line(t, line); }, limit);
}

bool ChildProcess::wait_for_out(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
    return wait_stream(out_, pred, limit);
}

bool ChildProcess::wait_for_err(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
    return wait_stream(err_, pred, limit);
}

void ChildProcess::signal(int sig) {
    // Once the child is reaped its pid may belong to another process, so nothing is sent then.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // An end by signal is told as 128 plus its number, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joining the readers makes out() and err() complete before the status is returned. The limit
    // covers the polling above, not these joins.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return status_;
}

bool ChildProcess::running() {
    if (status_) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // A child can be reaped only once, so the status is kept for wait. The readers are not
        // joined here, and output may still be arriving.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ChildOptions& opts) {
    ChildProcess child(program, args, opts);
    Finished f;
    // -1 stands for a wait that gave no status; the destructor of child then kills what still
    // runs.
    f.status = child.wait().value_or(-1);
    f.out = child.out();
    f.err = child.err();
    return f;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // The limit is looked at only after pred has failed, so pred runs at least once even with
        // a limit of zero.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace vestrel::testing
