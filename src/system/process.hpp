// Starting programs as child processes, always with an argument list and
// never through a shell: detached (a reaper thread waits for the end), or
// waiting for the end with standard output and standard error captured.
// Standard input is the null device; the descriptors opened here are
// close-on-exec, so no other child inherits them.
#pragma once

#include "core/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vestrel::system {

// Starts the program and returns at once; standard output and standard error
// are the program's own. Fails with "{} ließ sich nicht starten" (the path)
// and the system's error as cause.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Runs the program to its end. On exit code 0: its standard output, decoded
// as UTF-8 with invalid bytes replaced, trimmed. Otherwise the error is its
// trimmed standard error, or "{} meldet einen Fehler" (the path) when that is
// empty; a program that cannot be started fails as spawn_detached does.
// Returns when the program has ended, even while something it left running
// in the background still holds its output; what that writes later is lost.
Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args);

// A change to the environment a child inherits: `name` set to `value`, or
// removed when there is no value.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const EnvChange&) const = default;
};

// What a program left when it ended: its exit code (none when a signal ended
// it or it could not be waited for), and its standard output and standard error as they were written.
struct ProcessEnd {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs the program to its end as run_process does, in this process's
// environment with the changes applied; fails only when it could not be
// started or its output not read, and then as run_process does.
Result<ProcessEnd> run_to_end(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<EnvChange>& env = {});

// Runs the program to its end with its standard output sent to the null
// device; the exit code, or none when it could not be started or ended by a
// signal.
std::optional<int> run_for_exit_code(const std::string& program, const std::vector<std::string>& args);

}  // namespace vestrel::system
