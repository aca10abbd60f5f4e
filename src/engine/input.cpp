/*
 * Takes each input through the published state, the display saver and the bindings. on_input first
 * decides whether the input merely wakes the displays; otherwise a turn runs its action at once,
 * while presses and releases go through the gesture detector. Gestures that need time to pass come
 * from gesture_tick, and both routes end in fire_gesture. swallowed_presses links a waking press
 * to its release, so that neither fires anything.
 */
#include "engine/input.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"
#include "engine/dispatch.hpp"
#include "engine/saver.hpp"

#include <fmt/format.h>

namespace vestrel::engine {

namespace {

void record_input(Engine& e, const InputEvent& event, ControlId control) {
    e.shared.with_state([&](SharedState& s) {
        ++s.input_count;
        if (const auto* turn = std::get_if<input::KnobTurn>(&event)) {
            s.knob_turns[turn->knob] += turn->delta;
        } else if (is_press(event)) {
            s.pressed.insert(control);
        } else {
            s.pressed.erase(control);
        }
    });
    // Stays outside with_state: a notifier that reads the state would otherwise wait for the mutex
    // its own thread holds.
    e.shared.notify_change();
}

void run_knob_turn(Engine& e, const input::KnobTurn& turn, const InputEvent& event, ControlId control) {
    const config::Binding b = config::resolve_binding(e.config, e.page, control);
    const config::Action* action = turn.delta > 0 ? b.cw : b.ccw;
    if (!action) {
        log_line(e, kHint, fmt::format("{} – nicht belegt", describe_input(event)));
        return;
    }
    const config::Action copy = *action;
    run_action(e, config::control_name(control), copy, control);
}

void run_gestures(Engine& e, const InputEvent& event, ControlId control, SteadyTime t) {
    const config::Binding b = config::resolve_binding(e.config, e.page, control);
    std::optional<Gesture> fired;
    if (is_press(event)) {
        fired = gesture_press(e.gestures, control, t, b.long_ != nullptr, b.double_ != nullptr);
    } else {
        fired = gesture_release(e.gestures, control, t, b.double_ != nullptr);
    }
    if (fired) fire_gesture(e, control, *fired);
}

}  // namespace

void on_input(Engine& e, const InputEvent& event) {
    const ControlId control = control_of(event);
    record_input(e, event, control);
    const SteadyTime t = now(e);
    // Set before saver_brightness runs below, which then measures no idle time and can move the
    // saver back to On.
    e.last_input = t;
    const auto* turn = std::get_if<input::KnobTurn>(&event);

    if (!displays_on(e.saver_state)) {
        if (is_press(event)) {
            e.swallowed_presses.insert(control);
            // Called for its change of saver_state; the returned brightness is not used. While a
            // screen lock keeps the displays off, the next press is swallowed too.
            saver_brightness(e, t);
            return;
        }
        if (turn) {
            saver_brightness(e, t);
            return;
        }
        // A release that was not swallowed goes on to the detector, which may still hold a press
        // made before the displays went off.
        if (e.swallowed_presses.erase(control) > 0) return;
    } else if (turn) {
        run_knob_turn(e, *turn, event, control);
        return;
    } else if (is_release(event) && e.swallowed_presses.erase(control) > 0) {
        return;
    }
    run_gestures(e, event, control, t);
}

bool gesture_tick(Engine& e) {
    if (gestures_idle(e.gestures)) return false;
    const auto due = due_gestures(e.gestures, now(e), e.config, e.page);
    // The list is complete before the first action runs, so the detector's maps are not being
    // walked meanwhile.
    for (const auto& [control, gesture] : due) fire_gesture(e, control, gesture);
    return !due.empty();
}

void fire_gesture(Engine& e, ControlId control, Gesture gesture) {
    const config::Binding b = config::resolve_binding(e.config, e.page, control);
    const std::string name = config::control_name(control);
    const config::Action* action = nullptr;
    std::string label;
    switch (gesture) {
        case Gesture::Short:
            action = b.short_;
            label = name;
            break;
        case Gesture::Long:
            action = b.long_;
            label = fmt::format("{} (lang)", name);
            break;
        case Gesture::Double:
            action = b.double_;
            label = fmt::format("{} (doppelt)", name);
            break;
    }
    if (!action) {
        log_line(e, kHint, fmt::format("{} gedrückt – nicht belegt", label));
        return;
    }
    // The copy keeps the action intact during run_action, even if what the binding points to
    // changes.
    const config::Action copy = *action;
    run_action(e, std::move(label), copy, control);
}

}  // namespace vestrel::engine
