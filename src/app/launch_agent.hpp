// Start at login: the per-user launchd agent file that starts the program
// with `--hidden` when the user logs in. write_launch_agent writes it,
// remove_launch_agent deletes it, read_launch_agent_program reads back which
// program it starts; nothing here talks to launchd.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::app {

// The agent's label and the file's base name.
inline constexpr std::string_view LAUNCH_AGENT_LABEL = "io.vestrel.app";

// $HOME/Library/LaunchAgents/io.vestrel.app.plist (relative without HOME).
std::filesystem::path launch_agent_path();

// The running program's executable as the system reports it; none when it
// cannot be found out.
std::optional<std::filesystem::path> current_executable();

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay.
std::string escape_xml(std::string_view text);

// "&lt;" → "<", then "&gt;" → ">", then "&amp;" → "&".
std::string unescape_xml(std::string_view text);

// The whole property list for an executable path (invalid UTF-8 in it
// becomes U+FFFD, then it is escaped).
std::string launch_agent_plist(const std::filesystem::path& executable);

// Creates the folder ("Ordner {} lässt sich nicht anlegen") and writes the
// file anew through a temporary file, so that a failed write leaves an
// earlier file whole ("{} lässt sich nicht schreiben").
Status write_launch_agent(const std::filesystem::path& agent_file, const std::filesystem::path& executable);

// The program a property list starts: the text between the first "<string>"
// after the first "<key>ProgramArguments</key>" and the next "</string>",
// with its XML escapes undone; none when any of the three is missing.
std::optional<std::string> launch_agent_program(std::string_view plist);

// The program the file at `agent_file` starts; none when it cannot be read.
std::optional<std::string> read_launch_agent_program(const std::filesystem::path& agent_file);

// Deletes the file; a missing file is success. Else "{} lässt sich nicht
// entfernen" with the system's error.
Status remove_launch_agent(const std::filesystem::path& agent_file);

}  // namespace vestrel::app
