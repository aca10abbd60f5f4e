// Input handling on the engine task: on_input counts and records each input
// for the window, wakes the displays, and runs knob turns and the gestures
// of presses; gesture_tick fires the gestures that fall due on a work tick.
#pragma once

#include "engine/engine.hpp"

namespace vestrel::engine {

void on_input(Engine& engine, const InputEvent& event);

// Fires every due gesture; true when at least one fired.
bool gesture_tick(Engine& engine);

// Runs the bound action of the gesture (looked up now) or logs that nothing
// is bound.
void fire_gesture(Engine& engine, ControlId control, Gesture gesture);

}  // namespace vestrel::engine
