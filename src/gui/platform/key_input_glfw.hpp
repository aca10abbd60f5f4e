// The hotkey recorder's key presses from GLFW's key events: ImGui 1.86 keeps
// only key states, so the window's input queue (input_queue.hpp) notes the
// presses of the keys it hands ImGui. Repeats and releases are not presses,
// modifier keys on their own are none, Command is GLFW's super key, and
// printable keys are named by the layout's character (glfwGetKeyName), since
// GLFW's key tokens name the keys by their US positions.
#pragma once

#include "gui/platform/hotkey_recorder.hpp"

#include <optional>

namespace vestrel::gui {

// One GLFW key event as a press: `layout_name` is what glfwGetKeyName gives
// for the key (null for keys it does not name). None for releases, repeats
// and modifier keys.
std::optional<KeyPress> key_press_from_glfw(int key, int action, int mods, const char* layout_name);

// The same, for an event as GLFW's key callback delivers it (asks GLFW for
// the key's name; main thread only).
std::optional<KeyPress> key_press_of_event(int key, int scancode, int action, int mods);

}  // namespace vestrel::gui
