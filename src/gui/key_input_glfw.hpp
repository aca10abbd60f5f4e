// The hotkey recorder's key input from GLFW: ImGui 1.86 keeps only key
// states, so the window catches key presses in a GLFW key callback of its
// own, chained in front of ImGui's. Repeats and releases are not presses,
// modifier keys on their own are none, Command is GLFW's super key, and
// printable keys are named by the layout's character (glfwGetKeyName), since
// GLFW's key tokens name the keys by their US positions.
#pragma once

#include "gui/hotkey_recorder.hpp"

#include <optional>

struct GLFWwindow;

namespace vestrel::gui {

class UiContext;

// One GLFW key event as a press: `layout_name` is what glfwGetKeyName gives
// for the key (null for keys it does not name). None for releases, repeats
// and modifier keys.
std::optional<KeyPress> key_press_from_glfw(int key, int action, int mods, const char* layout_name);

// Installs the key callback on the window (after ImGui's backend installed
// its own, which it calls on): every press goes to `ui.key_presses`.
void install_key_capture(GLFWwindow* window, UiContext& ui);
// No more presses are noted (before the UiContext goes).
void stop_key_capture();

}  // namespace vestrel::gui
