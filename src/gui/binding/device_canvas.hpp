// The geometry and the small rules of the device drawing: the canvas of
// 520 × 312 units scaled into its area, where each control lies, the knob
// indicator, the saver line, the status message's freshness, the newest
// notable log entries and their time labels. Pure functions; the drawing is
// device_view.cpp.
#pragma once

#include "config/records.hpp"
#include "engine/shared_state.hpp"
#include "gui/widgets/palette.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr float kCanvasWidth = 520.0f;   // units
inline constexpr float kCanvasHeight = 312.0f;  // units
inline constexpr float kCanvasMargin = 44.0f;   // points around the canvas, both sides together
inline constexpr float kCanvasExtraHeight = 56.0f;
inline constexpr float kKeySize = 86.0f;
inline constexpr float kButtonWidth = 86.0f;
inline constexpr float kButtonHeight = 38.0f;
inline constexpr float kBodyRadius = 28.0f;
inline constexpr float kButtonRadius = 19.0f;
inline constexpr float kKnobIndicatorSteps = 24.0f;  // one turn of the indicator
inline constexpr auto kStatusMessageLife = std::chrono::seconds(5);
inline constexpr auto kStatusRepaint = std::chrono::milliseconds(500);

// The area's height for an available width: clamp((W − 44) / 520, 0.6, 1.5)
// × 312 + 56.
float canvas_area_height(float available_width);
// Points per unit for an allocated area: clamp(min((W − 44) / 520,
// (H − 44) / 312), 0.5, 1.5); a not-a-number side is ignored.
float canvas_scale(float width, float height);

// Canvas units to screen points: the canvas centred in its area.
struct CanvasMap {
    ImVec2 centre;
    float s = 1.0f;
    ImVec2 at(float x, float y) const {
        return ImVec2(centre.x + (x - kCanvasWidth / 2) * s, centre.y + (y - kCanvasHeight / 2) * s);
    }
    ImRect rect(const ImRect& units) const { return ImRect(at(units.Min.x, units.Min.y), at(units.Max.x, units.Max.y)); }
};
CanvasMap canvas_map(const ImRect& area);

// Where the controls lie, in units.
ImRect key_units(size_t index);
ImRect button_units(size_t index);
struct KnobUnits {
    ImVec2 centre;
    float radius = 0.0f;
};
KnobUnits knob_units(uint8_t knob);  // 0 left, 1 big, 2 right
// Knobs are drawn big, left, right.
inline constexpr uint8_t kKnobDrawOrder[] = {1, 0, 2};

// The knob indicator: a segment from 0.52 to 0.84 of the cap radius, turned
// 15° per step clockwise from straight up; green once the counter is not 0.
struct KnobIndicator {
    ImVec2 from;
    ImVec2 to;
    float width = 0.0f;
    Rgba colour;
};
KnobIndicator knob_indicator(ImVec2 centre, float radius_units, float s, int32_t counter);

// The saver's line under the drawing; none while the displays are on.
std::optional<std::string_view> saver_line(engine::SaverState state);

// A status message is shown while fewer than 5 whole seconds have passed
// since it was made; one made "later than now" counts as fresh.
bool status_message_fresh(std::chrono::system_clock::time_point created, std::chrono::system_clock::time_point now);

// Up to n entries whose level is not 0, newest first.
std::vector<engine::LogEntry> collect_flagged_items(const std::deque<engine::LogEntry>& ring, size_t n);

// "HH:MM:SS" of an entry's wall-clock time in local time; empty for a time
// before the epoch or one that cannot be converted.
std::string entry_time_label(const engine::LogEntry& entry);

}  // namespace vestrel::gui
