// The hotkey recorder: one key press with the modifiers held at it, turned
// into a hotkey text such as cmd+shift+m (modifiers in the order cmd, ctrl,
// alt, shift, then the key's name). Printable keys are named by the
// character the keyboard layout puts on them, so a German layout records "z"
// on the key that says z. Pure; the window system's key callback
// (key_input_glfw) builds the presses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::gui {

enum class RecKey : uint8_t {
    Other,      // a key without a recordable name (Insert, F13 and above, ...)
    Character,  // a printable key: `character` says which
    Escape,
    Down,
    Left,
    Right,
    Up,
    Tab,
    Backspace,  // the Mac's delete key
    Return,
    Space,
    ForwardDelete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

struct Modifiers {
    bool cmd = false;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool operator==(const Modifiers&) const = default;
};

struct KeyPress {
    RecKey key = RecKey::Other;
    std::string character;  // UTF-8, for RecKey::Character: the layout's unshifted character
    Modifiers mods;
    bool operator==(const KeyPress&) const = default;
};

// The name of a key in a hotkey text, or none for a key that is not
// recorded: the fixed names of the special keys, a letter in lower case, a
// digit, f1–f12, and the characters , \ / [ ] ` - . = ; ' themselves.
std::optional<std::string> recorder_key_name(const KeyPress& press);

// The hotkey text of a press, or none when the key has no name.
std::optional<std::string> hotkey_recorder(const KeyPress& press);

}  // namespace vestrel::gui
