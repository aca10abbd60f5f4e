// A program started for a black-box test: its standard output and error are
// collected while it runs, so a test can wait for a line, send a signal and
// wait for the end, each with a generous time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::testing {

// Limit of every wait in the process tests; they pass long before it.
inline constexpr std::chrono::seconds kWaitLimit{30};

struct ChildOptions {
    std::filesystem::path cwd;
    // Replaces or adds variables; a value of nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    // Standard output goes to a pipe whose reading end is closed at once.
    bool closed_stdout = false;
};

// A child that runs in `home` with HOME pointing there.
inline ChildOptions in_home(const std::filesystem::path& home) { return {home, {{"HOME", home.string()}}}; }

// Polls until pred holds, every 20 ms; false when the limit passed first.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWaitLimit);

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args, const ChildOptions& opts);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }

    std::string out() const;
    std::string err() const;

    // Waits until the output (or error) holds a whole line equal to `line`.
    bool wait_for_out_line(const std::string& line, std::chrono::milliseconds limit = kWaitLimit);
    bool wait_for_err_line(const std::string& line, std::chrono::milliseconds limit = kWaitLimit);
    // Waits until `pred` holds for the output collected so far.
    bool wait_for_out(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit = kWaitLimit);
    bool wait_for_err(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit = kWaitLimit);

    void signal(int sig);
    // Waits for the end; the exit status, or 128 + signal number when a
    // signal ended it; none when the limit passed.
    std::optional<int> wait(std::chrono::milliseconds limit = kWaitLimit);
    bool running();

private:
    struct Stream {
        std::string text;
        bool closed = false;
    };
    void read_stream(int fd, Stream* s);
    bool wait_stream(const Stream& s, const std::function<bool(const std::string&)>& pred,
                     std::chrono::milliseconds limit);

    int pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Stream out_, err_;
    std::thread out_reader_, err_reader_;
};

// Runs a program to its end with nothing on standard input.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};
Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ChildOptions& opts);

// Whether `text` holds `line` as one whole line.
bool has_line(const std::string& text, const std::string& line);

// The lines of a text (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace vestrel::testing
