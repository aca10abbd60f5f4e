// The single-instance lock: an exclusive advisory lock (flock) on
// ~/.config/vestrel/vestrel.lock, whose content names the holder's process id
// and whether it runs the window ("4711 window", "4711 headless", no line
// feed). The window mode, `run` and `logo` take it; a second start learns who
// holds it and reacts with lock_clash.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::app {

// $HOME/.config/vestrel/vestrel.lock; relative .config/vestrel/vestrel.lock
// without HOME.
std::filesystem::path instance_lock_path();

struct InstanceLock {
    bool locked_by_other = false;
    // Only when locked_by_other: the holder's mode word is "window".
    bool other_has_window = false;
    // Only when locked_by_other: the holder's process id as the file gives
    // it (0 when it gives none).
    int32_t other_pid = 0;
    // Otherwise: the open lock file, close-on-exec; closing it (or the end of
    // the process) releases the lock.
    int fd = -1;

    bool operator==(const InstanceLock&) const = default;
};

// Takes the lock without waiting; `window` picks the mode word. A lock held
// by another process is a result, not an error. Errors: "Ordner {} lässt sich
// nicht anlegen", "{} lässt sich nicht öffnen" (each with the system's
// error), or the bare system error of emptying and writing the file.
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& path, bool window);

// The holder as a busy lock file names it: the first white-space separated
// token as a signed 32-bit decimal (0 when missing or invalid), and whether
// the second token is "window". Text that is not UTF-8 counts as empty.
struct LockHolder {
    int32_t pid = 0;
    bool window = false;
    bool operator==(const LockHolder&) const = default;
};
LockHolder parse_lock_content(std::string_view content);

// A signed 32-bit decimal with an optional sign; nothing for anything else.
std::optional<int32_t> parse_i32(std::string_view text);

// Who asks for the lock.
enum class LockMode { Window, Run, Logo };

// What a start does when another process holds the lock.
struct ClashOutcome {
    // The window start brought the running window forward: print this line
    // and end with status 0.
    std::optional<std::string> brought_to_front;
    // Otherwise the error the start ends with.
    std::optional<Error> error;
};

// Reacts to a lock held by another process. For a window start whose holder
// is a window with a process id above 0 it sends SIGUSR1 (through
// `signal_holder`, which gives whether the signal was delivered).
ClashOutcome lock_clash(const InstanceLock& lock, LockMode mode, bool (*signal_holder)(int32_t pid));

// kill(pid, SIGUSR1) == 0; never called with pid ≤ 0.
bool send_bring_to_front(int32_t pid);

// Releases a lock taken by acquire_instance_lock (closes its file).
void release_instance_lock(InstanceLock& lock);

}  // namespace vestrel::app
