// The section "Gerät": the connection status with the device commands
// (connect or release, reconnect, display test, new boot image), the
// connected device's data, and the engine's log with the button that empties
// it. It reads the frame's snapshot and acts through GuiCommands; only
// "Leeren" touches the shared state itself.
#pragma once

#include "engine/shared_state.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"
#include "gui/widgets/palette.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::gui {

inline constexpr float kDevicePanelMaxWidth = 800.0f;

// "{:04x}:{:04x}" of vendor and product id.
std::string usb_id_text(uint16_t vendor, uint16_t product);

// The device data rows: label and value, in order.
std::vector<std::pair<std::string, std::string>> device_info_rows(const engine::DeviceInfo& info,
                                                                  uint64_t input_count);

// The local time of a log entry as "{:02}:{:02}:{:02}"; a time before the
// epoch counts as the epoch; empty when the conversion fails.
std::string log_time_text(const engine::LogEntry& entry);

// The text colour of a log level: information text_secondary, hint text,
// success green, error red.
Rgba log_level_colour(const Palette& p, uint8_t level);

// Empties the engine's log ring in place, without calling the notifier.
void clear_log(const engine::EngineShared& shared);

void device_panel(SettingsWindow& w, const Snapshot& snap);

}  // namespace vestrel::gui
