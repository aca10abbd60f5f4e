#include "pipe_without_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::test {

namespace {

// How long a reader may have the pipe open before it counts as waiting for a
// writer; a reader that refuses the pipe closes it within microseconds.
constexpr std::chrono::seconds kPatience{3};
// How often a waiting reader is looked for after that.
constexpr std::chrono::milliseconds kLookAgain{50};

}  // namespace

PipeWithoutWriter::PipeWithoutWriter(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path_ << ": " << std::strerror(errno);
    watcher_ = std::thread([this] { watch(); });
}

PipeWithoutWriter::~PipeWithoutWriter() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
}

void PipeWithoutWriter::watch() {
    std::unique_lock lock(mutex_);
    if (done_changed_.wait_for(lock, kPatience, [&] { return done_; })) return;
    bool reported = false;
    while (!done_) {
        // Opening the writing end without waiting succeeds only while a
        // reader has the pipe open; closing it again ends that reader's wait
        // with an empty file. (A test may have put a file in its place.)
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            const bool pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
            ::close(fd);
            if (pipe && !reported) ADD_FAILURE() << "a reader waited for a writer on the named pipe " << path_;
            reported = reported || pipe;
        }
        done_changed_.wait_for(lock, kLookAgain, [&] { return done_; });
    }
}

}  // namespace vestrel::test
