// What the program asks of macOS through its command-line tools: hotkeys and
// music-player commands through AppleScript, the front application, the
// screen lock, and the Tailscale VPN. Every call waits for the programs it
// starts, so none of them may run on the engine task.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "system/programs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::system {

// Screen lock: 0 unlocked, 1 locked, 2 undetermined.
inline constexpr uint8_t kScreenUnlocked = 0;
inline constexpr uint8_t kScreenLocked = 1;
inline constexpr uint8_t kScreenUnknown = 2;

// Presses the hotkey through "System Events".
Status run_hotkey(const SystemPrograms& programs, std::string_view text);

// "Spotify", "Music" or none, by which player runs.
std::optional<std::string> running_media_app(const SystemPrograms& programs);

// The AppleScript verb of a media command.
std::string_view media_verb(config::MediaCommand command);

// Sends the command to the running player; its name, or an error.
Result<std::string> tell_application(const SystemPrograms& programs, config::MediaCommand command);

// The frontmost application's name, or none.
std::optional<std::string> front_app_name(const SystemPrograms& programs);

// 0, 1 or 2 (see above).
uint8_t screen_locked(const SystemPrograms& programs);

// The configured path when it is not blank (trimmed, unchecked), else the
// first candidate that exists.
Result<std::string> find_tailscale(const SystemPrograms& programs,
                                   const std::optional<std::string>& configured);

// Whether the VPN runs.
Result<bool> tailscale_status(const SystemPrograms& programs,
                              const std::optional<std::string>& configured);

// Switches the VPN over; the new state (true = on).
Result<bool> toggle_vpn(const SystemPrograms& programs, const std::optional<std::string>& configured);

}  // namespace vestrel::system
