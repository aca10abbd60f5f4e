/*
 * Turns device changes into input events and tells short, long and double presses apart.
 * gesture_press and gesture_release move a control between two maps of the detector: presses while
 * it is held, pending_shorts after a release that may still become a double press. due_gestures
 * settles what only time decides, and next_gesture_due gives the instant for calling it. The fired
 * flag ties them together: once it is set, neither the release nor the clock gets another gesture
 * out of that press.
 */
#include "engine/gestures.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"

namespace vestrel::engine {

using sorvalix::state::StateChange;

namespace {

constexpr uint8_t kDisplayKeys = 6;
constexpr uint8_t kKeyInputs = 9;
constexpr uint8_t kKnobs = 3;

}  // namespace

std::optional<InputEvent> input_event_from_device(const StateChange& change) {
    const uint8_t i = change.index;
    switch (change.kind) {
        case StateChange::Kind::KeyPressed:
        case StateChange::Kind::KeyReleased: {
            const bool pressed = change.kind == StateChange::Kind::KeyPressed;
            if (i < kDisplayKeys) return input::Key{i, pressed};
            // Buttons follow the display keys in the same numbering: index 6 becomes Button 0 and
            // 8 becomes Button 2, while 9 gives no event. The cast is needed because the
            // subtraction yields an int, which braces do not narrow.
            if (i < kKeyInputs) return input::Button{static_cast<uint8_t>(i - kDisplayKeys), pressed};
            return std::nullopt;
        }
        case StateChange::Kind::KnobPressed:
        case StateChange::Kind::KnobReleased:
            if (i < kKnobs) return input::KnobPress{i, change.kind == StateChange::Kind::KnobPressed};
            return std::nullopt;
        case StateChange::Kind::KnobTurned:
            if (i < kKnobs) return input::KnobTurn{i, change.step};
            return std::nullopt;
    }
    return std::nullopt;
}

ControlId control_of(const InputEvent& event) {
    // A press and a turn of one knob give the same ControlId, so both are looked up under one
    // binding.
    return std::visit(
        [](const auto& e) -> ControlId {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, input::Key>) return {ControlKind::Key, e.index};
            else if constexpr (std::is_same_v<E, input::Button>) return {ControlKind::Button, e.index};
            else return {ControlKind::Knob, e.knob};
        },
        event);
}

namespace {

// Pressed (true) or released (false); none for a turn.
std::optional<bool> pressed_state(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<bool> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, input::KnobTurn>) return std::nullopt;
            else return e.pressed;
        },
        event);
}

}  // namespace

// An empty optional equals neither true nor false, so a turn counts as neither a press nor a
// release.
bool is_press(const InputEvent& event) { return pressed_state(event) == true; }
bool is_release(const InputEvent& event) { return pressed_state(event) == false; }

std::string describe_input(const InputEvent& event) {
    const std::string name = config::control_name(control_of(event));
    // Turns must be handled first: is_press is false for them, and the last line would call them
    // released.
    if (const auto* turn = std::get_if<input::KnobTurn>(&event)) {
        return name + (turn->delta > 0 ? " im Uhrzeigersinn" : " gegen den Uhrzeigersinn");
    }
    return name + (is_press(event) ? " gedrückt" : " losgelassen");
}

std::optional<Gesture> gesture_press(GestureDetector& d, ControlId control, SteadyTime now, bool has_long,
                                     bool has_double) {
    if (has_double) {
        // Erasing the pending short keeps the first press from firing Short as well. Released at
        // 1000 ms and pressed again at 1200 ms, the control gives Double, and its new record
        // starts out fired so that the second release stays silent.
        const bool second = d.pending_shorts.erase(control) > 0;
        d.presses[control] = PressRecord{now, second};
        if (second) return Gesture::Double;
        return std::nullopt;
    }
    if (!has_long) {
        // The record is kept although Short fires at once: marked as fired, it stops the release
        // from firing a second Short.
        d.presses[control] = PressRecord{now, true};
        return Gesture::Short;
    }
    d.presses[control] = PressRecord{now, false};
    return std::nullopt;
}

std::optional<Gesture> gesture_release(GestureDetector& d, ControlId control, SteadyTime now, bool has_double) {
    const auto it = d.presses.find(control);
    if (it == d.presses.end()) return std::nullopt;
    const bool fired = it->second.fired;
    d.presses.erase(it);
    if (fired) return std::nullopt;
    if (!has_double) return Gesture::Short;
    // A release at 1000 ms leaves a Short that falls due at 1300 ms unless a second press erases
    // it first.
    d.pending_shorts[control] = now + kDoublePressWindow;
    return std::nullopt;
}

bool gestures_idle(const GestureDetector& d) {
    if (!d.pending_shorts.empty()) return false;
    for (const auto& [control, record] : d.presses) {
        // An unfired press keeps the detector busy even when its control has no long action, since
        // the bindings are not consulted here.
        if (!record.fired) return false;
    }
    return true;
}

std::optional<SteadyTime> next_gesture_due(const GestureDetector& d, const config::Config& config, size_t page) {
    std::optional<SteadyTime> due;
    const auto earliest = [&](SteadyTime t) {
        if (!due || t < *due) due = t;
    };
    for (const auto& [control, record] : d.presses) {
        // Without a long action, an unfired press waits for its release, so it adds no instant to
        // wake for.
        if (record.fired || !config::resolve_binding(config, page, control).long_) continue;
        earliest(record.pressed_at + kLongPress);
    }
    for (const auto& [control, deadline] : d.pending_shorts) earliest(deadline);
    return due;
}

std::vector<std::pair<ControlId, Gesture>> due_gestures(GestureDetector& d, SteadyTime now,
                                                        const config::Config& config, size_t page) {
    std::vector<std::pair<ControlId, Gesture>> due;
    for (auto& [control, record] : d.presses) {
        if (record.fired || record.pressed_at > now) continue;
        if (now - record.pressed_at < kLongPress) continue;
        if (!config::resolve_binding(config, page, control).long_) continue;
        // Set as soon as Long is due, so that neither the next call nor the release fires this
        // press again. Pressed at 2000 ms, it gets here from 2500 ms on.
        record.fired = true;
        due.emplace_back(control, Gesture::Long);
    }
    for (auto it = d.pending_shorts.begin(); it != d.pending_shorts.end();) {
        if (it->second <= now) {
            due.emplace_back(it->first, Gesture::Short);
            it = d.pending_shorts.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

}  // namespace vestrel::engine
