// Seam: start at login as the section "Allgemein" reaches it.
//   does: name the LaunchAgent property list and the running program's own
//         path, read back which program the list starts, write the list for a
//         program and remove it (the application shell's operations)
//   does not: talk to launchd, keep anything (the panel asks every frame)
// The application passes the shell's functions; tests pass fakes. A part
// left empty counts as unavailable: no list path or no reader means no
// registered program, no own path disables the switch.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vestrel::gui {

struct LaunchAgentFiles {
    // $HOME/Library/LaunchAgents/<identifier>.plist
    std::function<std::filesystem::path()> agent_path;
    // The program the list at `agent` starts; none when it cannot be read or
    // names none.
    std::function<std::optional<std::string>(const std::filesystem::path& agent)> registered_program;
    // The running program's executable; none when the system cannot say.
    std::function<std::optional<std::filesystem::path>()> own_program;
    // Writes the list that starts `program` with --hidden at login.
    std::function<Status(const std::filesystem::path& agent, const std::filesystem::path& program)> write;
    // Deletes the list; a missing file is success.
    std::function<Status(const std::filesystem::path& agent)> remove;
};

}  // namespace vestrel::gui
