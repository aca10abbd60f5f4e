/*
 * Computes where each part of the device picture lies and how large it is drawn. The drawing area
 * yields one centre and one scale, and the controls have fixed positions in canvas units that go
 * through that mapping. Small rules for the texts and log entries around the picture complete it.
 * No function here keeps state between calls.
 */
#include "gui/binding/device_canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

namespace vestrel::gui {

namespace {
constexpr float kKeyLefts[] = {30.0f, 128.0f, 226.0f};
constexpr float kKeyTops[] = {30.0f, 128.0f};
constexpr float kButtonTop = 236.0f;
const KnobUnits kKnobs[] = {{ImVec2(366, 244), 27}, {ImVec2(414, 96), 62}, {ImVec2(462, 244), 27}};
constexpr Rgba kIndicatorIdle = opaque(0xE5E5EA);
constexpr Rgba kIndicatorTurned = opaque(0x30D158);
}  // namespace

// The extra 56 exceeds the 44 that canvas_scale takes off again, so at this height the width
// decides the scale: 564 wide gives 368 high, then 1.0 from the width against about 1.04 from the
// height.
float canvas_area_height(float w) {
    return std::clamp((w - kCanvasMargin) / kCanvasWidth, 0.6f, 1.5f) * kCanvasHeight + kCanvasExtraHeight;
}

float canvas_scale(float w, float h) {
    float sx = (w - kCanvasMargin) / kCanvasWidth;
    float sy = (h - kCanvasMargin) / kCanvasHeight;
    float s;
    // Comparisons with NaN are false, so one could pass through std::min and std::clamp into the
    // coordinates; hence the separate cases.
    if (std::isnan(sx) && std::isnan(sy)) s = 0.5f;
    else if (std::isnan(sx)) s = sy;
    else if (std::isnan(sy)) s = sx;
    else s = std::min(sx, sy);
    return std::clamp(s, 0.5f, 1.5f);
}

CanvasMap canvas_map(const ImRect& area) {
    return CanvasMap{area.GetCenter(), canvas_scale(area.GetWidth(), area.GetHeight())};
}

// Row by row, so index 4 is column 1, row 1, from (128, 128) to (214, 214). The index must stay
// below 6, because i / 3 selects one of two rows.
ImRect key_units(size_t i) {
    float x = kKeyLefts[i % 3], y = kKeyTops[i / 3];
    return ImRect(ImVec2(x, y), ImVec2(x + kKeySize, y + kKeySize));
}

ImRect button_units(size_t i) {
    float x = kKeyLefts[i % 3];
    return ImRect(ImVec2(x, kButtonTop), ImVec2(x + kButtonWidth, kButtonTop + kButtonHeight));
}

KnobUnits knob_units(uint8_t knob) { return kKnobs[std::min<uint8_t>(knob, 2)]; }

KnobIndicator knob_indicator(ImVec2 centre, float radius_units, float s, int32_t counter) {
    // Screen y grows downwards, so a growing angle turns clockwise. Counter 0 gives -90°, straight
    // up; counter 6 adds 90° and points right.
    double a = double(counter) * 2.0 * std::numbers::pi / double(kKnobIndicatorSteps) - std::numbers::pi / 2;
    float cap = (radius_units - 5.0f) * s;
    float c = float(std::cos(a)), sn = float(std::sin(a));
    return KnobIndicator{ImVec2(centre.x + 0.52f * cap * c, centre.y + 0.52f * cap * sn),
                         ImVec2(centre.x + 0.84f * cap * c, centre.y + 0.84f * cap * sn), 3.0f * s,
                         counter != 0 ? kIndicatorTurned : kIndicatorIdle};
}

std::optional<std::string_view> saver_line(engine::SaverState state) {
    switch (state) {
        case engine::SaverState::Dimmed: return "Display-Schoner: Die Displays am Gerät sind gedimmt.";
        case engine::SaverState::Off:
            return "Display-Schoner: Die Displays am Gerät sind aus. Die nächste Eingabe weckt sie nur.";
        case engine::SaverState::LockedOff: return "Der Mac ist gesperrt – die Displays am Gerät sind aus.";
        case engine::SaverState::On: return std::nullopt;
    }
    return std::nullopt;
}

bool status_message_fresh(std::chrono::system_clock::time_point created, std::chrono::system_clock::time_point now) {
    if (created > now) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - created) < kStatusMessageLife;
}

std::vector<engine::LogEntry> collect_flagged_items(const std::deque<engine::LogEntry>& ring, size_t n) {
    std::vector<engine::LogEntry> out;
    // The ring's newest entry is at its back, so the walk runs backwards and stops once n are
    // found.
    for (auto it = ring.rbegin(); it != ring.rend() && out.size() < n; ++it) {
        if (it->level != 0) out.push_back(*it);
    }
    return out;
}

std::string entry_time_label(const engine::LogEntry& e) {
    if (e.time_sec < 0) return {};
    std::time_t t = std::time_t(e.time_sec);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vestrel::gui
