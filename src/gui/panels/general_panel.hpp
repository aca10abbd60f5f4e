// The section "Allgemein": start at login (the LaunchAgent file, read back
// every frame), appearance and device brightness, the display saver, full
// backups (saved and loaded through the file dialogs) and the row that names
// the configuration file and reveals it in the file manager. Start at login,
// the backups and the reveal act at once; everything else edits the window's
// configuration, which the frame sends.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::gui {

inline constexpr float kGeneralMaxWidth = 800.0f;
inline constexpr int64_t kGeneralMessageSeconds = 11;  // shown while at most this many whole seconds old
inline constexpr auto kGeneralMessageRepaint = std::chrono::milliseconds(500);
inline constexpr float kSaverComboWidth = 140.0f;

// Whether the registered program is the running one: the same bytes, or the
// same path component by component.
bool same_program(std::string_view registered, const std::filesystem::path& own);

// The description under "Beim Anmelden starten".
std::string start_description(const std::optional<std::string>& registered,
                              const std::optional<std::filesystem::path>& own);

// The closed face of the saver's delay: the option's label, or "{} Minuten".
std::string saver_after_label(uint32_t minutes);

// Whether a message made at `created` still shows at `now`: at most 11 whole
// seconds old; a time after `now` counts as shown.
bool general_message_visible(WallClock::time_point created, WallClock::time_point now);

// The safety copy's path: "config.vor-import-{}.toml" (whole seconds since
// the epoch, 0 before it) in `folder`; when a file of that name exists (an
// earlier copy of the same second), "config.vor-import-{}-{}.toml" with 2, 3
// and so on.
std::filesystem::path safety_copy_path(const std::filesystem::path& folder, WallClock::time_point now);

// What the safety copy before loading a backup holds: the edited
// configuration as a backup text; while the file has an error, the file's
// own text unchanged (none when there is no file). Fails when that file
// cannot be read.
Result<std::optional<std::string>> safety_copy_text(const SettingsWindow& w);

// A text inside single quotes for /bin/sh: every "'" becomes "'\''".
std::string shell_single_quoted(std::string_view text);

// The shell command that shows the configuration file: on the Mac
// "open -R '{}'" (the Finder selects it), elsewhere "xdg-open '{}'" on its
// folder.
enum class RevealStyle : uint8_t { Finder, XdgOpen };
std::string reveal_command(const std::filesystem::path& config_path, RevealStyle style);
RevealStyle platform_reveal_style();

void general_panel(SettingsWindow& w, const Snapshot& snap);

// The two file flows of the backup card (also run by the tests).
void save_backup(SettingsWindow& w);
void load_backup(SettingsWindow& w);

}  // namespace vestrel::gui
