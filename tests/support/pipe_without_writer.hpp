// A named pipe that nobody writes to, for the tests of readers that must
// refuse one at once. A reader that opens such a pipe the ordinary way waits
// for a writer for ever, and its test would hang until ctest gives up. While
// the pipe lives, a watcher sees to it that the test ends with a failure of
// its own instead: when a reader still has the pipe open after a few seconds,
// the watcher fails the test and opens and closes the writing end, so the
// reader sees an empty file and goes on. A reader that refuses the pipe is
// never waited for.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vestrel::test {

class PipeWithoutWriter {
public:
    // Makes the pipe at `path`; the test fails when it cannot.
    explicit PipeWithoutWriter(std::filesystem::path path);
    // Stops watching; the pipe stays.
    ~PipeWithoutWriter();
    PipeWithoutWriter(const PipeWithoutWriter&) = delete;
    PipeWithoutWriter& operator=(const PipeWithoutWriter&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void watch();

    const std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace vestrel::test
