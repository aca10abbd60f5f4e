// Input as the engine sees it and the gesture detector: the InputEvent of a
// device state change, its German text (describe_input), and which gesture a
// press fires — Short at once when neither long nor double is bound, Double
// on a second press within 300 ms of a release, Long once a press has been
// held 500 ms (on the next work tick), else Short on the release or when the
// double-press window ends. Pure: the caller passes the time.
#pragma once

#include "config/records.hpp"
#include "engine/clocks.hpp"
#include "engine/messages.hpp"

#include <sorvalix/state.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::engine {

// Held this long, a press fires Long (when bound).
inline constexpr milliseconds kLongPress{500};
// A second press this soon after a release fires Double (when bound).
inline constexpr milliseconds kDoublePressWindow{300};

enum class Gesture : uint8_t { Short, Long, Double };

struct PressRecord {
    SteadyTime pressed_at;
    bool fired = false;  // a gesture of this press has fired; nothing more will
    bool operator==(const PressRecord&) const = default;
};

struct GestureDetector {
    std::map<ControlId, PressRecord> presses;       // controls held now
    std::map<ControlId, SteadyTime> pending_shorts;  // released, waiting for a second press
    bool operator==(const GestureDetector&) const = default;
};

// The event of a state change; none for an index out of range.
std::optional<InputEvent> input_event_from_device(const sorvalix::state::StateChange& change);

// The control an event comes from.
ControlId control_of(const InputEvent& event);

// A press of a key, button or knob (not a turn).
bool is_press(const InputEvent& event);
bool is_release(const InputEvent& event);

// "Taste 1 gedrückt", "Knopf 3 losgelassen", "Regler rechts gegen den
// Uhrzeigersinn".
std::string describe_input(const InputEvent& event);

// Records a press; Short or Double to fire now, none to wait.
std::optional<Gesture> gesture_press(GestureDetector& detector, ControlId control, SteadyTime now, bool has_long,
                                     bool has_double);

// Records a release; Short to fire now, none otherwise (nothing was held, the
// press already fired, or the double-press window opens).
std::optional<Gesture> gesture_release(GestureDetector& detector, ControlId control, SteadyTime now,
                                       bool has_double);

// Nothing can fall due: no pending short and every press fired.
bool gestures_idle(const GestureDetector& detector);

// The earliest instant at which due_gestures will find something: a held,
// unfired press whose control has `long` bound on the page, or the end of a
// double-press window. None while nothing can fall due by time alone.
std::optional<SteadyTime> next_gesture_due(const GestureDetector& detector, const config::Config& config,
                                           size_t page);

// The gestures due now, long presses first, and the detector updated.
std::vector<std::pair<ControlId, Gesture>> due_gestures(GestureDetector& detector, SteadyTime now,
                                                        const config::Config& config, size_t page);

}  // namespace vestrel::engine
