/*
 * Lets one process at a time hold the lock file and tells a later start who has it.
 * acquire_instance_lock opens the file and tries flock without waiting; the winner writes its pid
 * and mode word, the loser reads the holder's through read_all and parse_lock_content. A busy
 * result goes to lock_clash, which picks the message and may signal the holder. The open
 * descriptor carries the lock, so it has to stay open until release_instance_lock.
 */
#include "app/instance_lock.hpp"

#include "app/files.hpp"
#include "config/store.hpp"
#include "core/file_write.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace vestrel::app {

namespace {

// The whole file from its start; nothing when it cannot be read.
std::optional<std::string> read_all(int fd) {
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        // pread leaves the descriptor's own offset alone and may deliver less than a full buffer,
        // so `at` is advanced by hand until a read returns 0.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

// Splits at Unicode white space.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        // next_code_point moves `pos` past the character, so its start is kept: a token ends or
        // begins there. In "4711 window" the space at 4 closes the token 0 to 3, and the "w" at 5
        // opens the next.
        const size_t before = pos;
        const auto cp = unicode::next_code_point(text, pos);
        const bool space = cp && unicode::is_white_space(*cp);
        if (space) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, before - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = before;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

Error bare_system_error(int err) { return Error::msg(errno_text(err)); }

}  // namespace

std::filesystem::path instance_lock_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path();
    return base / ".config" / "vestrel" / "vestrel.lock";
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches INT32_MIN.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The range check after each digit keeps the 64-bit value from overflowing however long
        // the text is. "-2147483648" passes and stays negative; "2147483648" also gets through
        // this loop and is turned down by the check for unsigned text below.
        value = value * 10 - (c - '0');
        if (value < std::numeric_limits<int32_t>::min()) return std::nullopt;
    }
    if (!negative) {
        if (value < -int64_t{std::numeric_limits<int32_t>::max()}) return std::nullopt;
        value = -value;
    }
    return static_cast<int32_t>(value);
}

LockHolder parse_lock_content(std::string_view content) {
    if (!unicode::valid_utf8(content)) return {};
    const auto words = tokens(content);
    LockHolder holder;
    if (!words.empty()) holder.pid = parse_i32(words[0]).value_or(0);
    holder.window = words.size() >= 2 && words[1] == "window";
    return holder;
}

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& path, bool window) {
    VCHECK(create_parent_folder(path));
    int fd = -1;
    do {
        // No O_TRUNC here: the file may belong to a running holder, whose pid and mode word must
        // survive until they are read. Emptying waits until the lock is won.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return bare_system_error(errno).context(
            fmt::format("{} lässt sich nicht öffnen", config::display_path(path)));
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // An empty or unreadable file gives pid 0 and no window; the result still says that the
        // lock is taken.
        const LockHolder holder = parse_lock_content(read_all(fd).value_or(std::string()));
        ::close(fd);
        InstanceLock lock;
        lock.locked_by_other = true;
        lock.other_has_window = holder.window;
        lock.other_pid = holder.pid;
        return lock;
    }

    // Closing the descriptor also gives up the lock just won. The error number comes in by value,
    // so close cannot overwrite it.
    const auto failed = [fd](int err) {
        ::close(fd);
        return bare_system_error(err);
    };
    while (::ftruncate(fd, 0) != 0) {
        if (errno != EINTR) return failed(errno);
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) return failed(errno);
    const std::string content = fmt::format("{} {}", ::getpid(), window ? "window" : "headless");
    if (Status written = write_all(fd, content); !written) {
        ::close(fd);
        return std::move(written).error();
    }
    InstanceLock lock;
    lock.fd = fd;
    return lock;
}

ClashOutcome lock_clash(const InstanceLock& lock, LockMode mode, bool (*signal_holder)(int32_t pid)) {
    const int32_t pid = lock.other_pid;
    switch (mode) {
        case LockMode::Window:
            if (!lock.other_has_window) {
                return {std::nullopt,
                        Error::msg(fmt::format("vestrel läuft schon ohne Fenster (Prozess {}) – beende das zuerst", pid))};
            }
            // The pid is tested first, so `signal_holder` is not called with the 0 that stands for
            // a missing or invalid number; such a holder is reported as not responding.
            if (pid > 0 && signal_holder(pid)) {
                return {"vestrel läuft schon – das Fenster wird nach vorne geholt.", std::nullopt};
            }
            return {std::nullopt, Error::msg(fmt::format("vestrel läuft schon (Prozess {}), reagiert aber nicht", pid))};
        case LockMode::Run:
            return {std::nullopt,
                    Error::msg(fmt::format(
                        "vestrel läuft schon (Prozess {}) – zwei Instanzen würden sich um das Gerät streiten", pid))};
        case LockMode::Logo:
            return {std::nullopt,
                    Error::msg(fmt::format(
                        "vestrel läuft noch (Prozess {}) – beende es erst über das Menüleisten-Symbol", pid))};
    }
    return {};
}

bool send_bring_to_front(int32_t pid) {
    // kill takes 0 and negative numbers as groups of processes: 0 would signal the caller's own
    // group.
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), SIGUSR1) == 0;
}

void release_instance_lock(InstanceLock& lock) {
    if (lock.fd >= 0) ::close(lock.fd);
    // Makes a second release do nothing; otherwise it could close an unrelated file that has since
    // been given the same descriptor number.
    lock.fd = -1;
}

}  // namespace vestrel::app
