/*
 * Carries one program run from the arguments to the exit status. The parsed options go to a
 * dispatcher that compares the command word with the known ones and calls the matching command.
 * Some commands first take the instance lock, and device commands get a runtime that lives just
 * for that call. Errors travel back as a Status and are printed in one place at the end.
 */
#include "app/cli_main.hpp"

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "app/device_commands.hpp"
#include "app/headless.hpp"
#include "app/instance_lock.hpp"
#include "app/print.hpp"
#include "core/runtime.hpp"
#include "config/store.hpp"

#include <fmt/format.h>

namespace vestrel::app {

namespace {

// The lock of one command, closed when the command is done.
class HeldLock {
public:
    explicit HeldLock(InstanceLock lock) : lock_(lock) {}
    ~HeldLock() { release_instance_lock(lock_); }
    // Not copyable, because the destructor of each copy would release the same lock.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() { release_instance_lock(lock_); }

private:
    InstanceLock lock_;
};

// What taking the lock gave: the held lock, or the end of the command (an
// error, or the window brought forward).
struct LockOutcome {
    // take_lock sets exactly one of the two members: callers return `end` if it is there and may
    // otherwise rely on `held`.
    std::unique_ptr<HeldLock> held;
    std::optional<Status> end;
};

LockOutcome take_lock(LockMode mode, const Platform& platform) {
    // The flag tells the lock code whether this process is the one with the window.
    auto lock = acquire_instance_lock(instance_lock_path(), mode == LockMode::Window);
    if (!lock) return {nullptr, Status(std::move(lock).error())};
    if (!lock->locked_by_other) return {std::make_unique<HeldLock>(*lock), std::nullopt};
    // Another process holds the lock. The clash either brought that process's window forward,
    // which counts as success, or carries an error, which must then be set.
    ClashOutcome clash = lock_clash(*lock, mode, send_bring_to_front);
    if (clash.brought_to_front) {
        say(platform.out, "{}\n", *clash.brought_to_front);
        return {nullptr, Status()};
    }
    return {nullptr, Status(std::move(*clash.error))};
}

// `lock` may be null for a command that runs without one. Otherwise it is released on both paths
// here, the failed build included.
Status run_with_runtime(const std::function<Status(Runtime&)>& command, HeldLock* lock) {
    auto runtime = build_runtime();
    if (!runtime) {
        if (lock) lock->release();
        return std::move(runtime).error();
    }
    Status result = command(**runtime);
    // Released before the shutdown, so another instance need not wait for the runtime to wind
    // down.
    if (lock) lock->release();
    (*runtime)->shutdown();
    return result;
}

Status dispatch(const CliOptions& opts, const Platform& platform) {
    const std::string word = opts.command_word();
    if (word == "help") {
        say(platform.out, "{}\n", help_text());
        return {};
    }
    if (word == "version") {
        say(platform.out, "{}\n", version_text());
        return {};
    }
    if (word == "init") return cmd_init(opts.config_path, opts.force, platform.out);
    if (word == "outputs") {
        auto audio = platform.audio();
        return cmd_outputs(opts.config_path, *audio, platform.out);
    }
    if (word == "probe") {
        return run_with_runtime(
            [&](Runtime& rt) { return cmd_probe({platform.hid, &rt, platform.out}, opts.probe_size); }, nullptr);
    }
    if (word == "logo") {
        const auto args = opts.command_args();
        // Checked before the lock is taken, so a call without a picture fails without disturbing a
        // running instance.
        if (args.empty()) return fail("so geht's: vestrel logo bild.png");
        LockOutcome lock = take_lock(LockMode::Logo, platform);
        if (lock.end) return std::move(*lock.end);
        // The lambda captures by reference, which works because run_with_runtime calls it before
        // returning, while `args` and `platform` still exist.
        return run_with_runtime(
            [&](Runtime& rt) { return cmd_logo({platform.hid, &rt, platform.out}, args.front()); }, lock.held.get());
    }
    if (word == "run") {
        LockOutcome lock = take_lock(LockMode::Run, platform);
        if (lock.end) return std::move(*lock.end);
        return run_with_runtime(
            [&](Runtime& rt) {
                return cmd_run(HeadlessEnv{platform.hid, platform.audio, &rt, platform.out}, opts.config_path);
            },
            lock.held.get());
    }
    if (word == "gui") {
        LockOutcome lock = take_lock(LockMode::Window, platform);
        if (lock.end) return std::move(*lock.end);
        Status result = platform.run_gui(opts.config_path, opts.start_hidden);
        // The window mode runs without a runtime from here, so it releases the lock itself. An
        // early return from this function would leave that to the destructor of `held`.
        lock.held->release();
        return result;
    }
    return fail(fmt::format("unbekannter Befehl \"{}\" – siehe `vestrel help`", word));
}

}  // namespace

int cli_main(std::span<const std::string> args, const Platform& platform) {
    // The lambda gives VTRY a function returning Status to leave from, so parse errors reach the
    // same print below as command errors.
    Status result = [&]() -> Status {
        VTRY(const CliOptions opts, parse_command_line(args, config::default_config_path()));
        return dispatch(opts, platform);
    }();
    if (!result) {
        say(platform.err, "Fehler: {:#}\n", result.error());
        return 1;
    }
    return 0;
}

}  // namespace vestrel::app
