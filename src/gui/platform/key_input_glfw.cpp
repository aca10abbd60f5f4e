/*
 * Translates GLFW key events into the recorder's KeyPress values. key_press_of_event fetches the
 * layout's name for the key and passes it to key_press_from_glfw, which makes no GLFW call and
 * depends only on its arguments. Printable keys carry their character; the others go through
 * special_key.
 */
#include "gui/platform/key_input_glfw.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace vestrel::gui {

namespace {

// GLFW numbers the modifier keys in one run, left ones first, so the range covers both sides.
bool is_modifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// The keys GLFW names by their layout's character.
bool is_printable(int key) {
    // Space lies below the apostrophe in GLFW's numbering and so goes to special_key. Unknown keys
    // are let in because glfwGetKeyName can still name them by scancode.
    return (key >= GLFW_KEY_APOSTROPHE && key <= GLFW_KEY_WORLD_2) || (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL) ||
           key == GLFW_KEY_UNKNOWN;
}

RecKey special_key(int key) {
    switch (key) {
        case GLFW_KEY_ESCAPE: return RecKey::Escape;
        case GLFW_KEY_DOWN: return RecKey::Down;
        case GLFW_KEY_LEFT: return RecKey::Left;
        case GLFW_KEY_RIGHT: return RecKey::Right;
        case GLFW_KEY_UP: return RecKey::Up;
        case GLFW_KEY_TAB: return RecKey::Tab;
        case GLFW_KEY_BACKSPACE: return RecKey::Backspace;
        case GLFW_KEY_ENTER: return RecKey::Return;
        case GLFW_KEY_SPACE: return RecKey::Space;
        case GLFW_KEY_DELETE: return RecKey::ForwardDelete;
        case GLFW_KEY_HOME: return RecKey::Home;
        case GLFW_KEY_END: return RecKey::End;
        case GLFW_KEY_PAGE_UP: return RecKey::PageUp;
        case GLFW_KEY_PAGE_DOWN: return RecKey::PageDown;
        default: break;
    }
    // Both enumerations number F1 to F12 consecutively, so the offset carries over: F3 is F1 + 2
    // in each.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return RecKey(int(RecKey::F1) + key - GLFW_KEY_F1);
    return RecKey::Other;
}

}  // namespace

std::optional<KeyPress> key_press_from_glfw(int key, int action, int mods, const char* layout_name) {
    if (action != GLFW_PRESS || is_modifier(key)) return std::nullopt;
    KeyPress p;
    p.mods = Modifiers{(mods & GLFW_MOD_SUPER) != 0, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_ALT) != 0,
                       (mods & GLFW_MOD_SHIFT) != 0};
    if (is_printable(key)) {
        p.key = RecKey::Character;
        // Without a layout name, the tokens from apostrophe to grave accent serve as ASCII codes:
        // GLFW_KEY_M is 77, 'M', which the recorder lowers later. An empty layout name does not
        // reach this fallback.
        if (layout_name) {
            p.character = layout_name;
        } else if (key >= GLFW_KEY_APOSTROPHE && key <= GLFW_KEY_GRAVE_ACCENT) {
            p.character = std::string(1, char(key));  // the US character of the token
        }
        // Keeps the rule that a Character press has a non-empty text; a keypad key without a name
        // ends up here.
        if (p.character.empty()) p.key = RecKey::Other;
        return p;
    }
    p.key = special_key(key);
    return p;
}

std::optional<KeyPress> key_press_of_event(int key, int scancode, int action, int mods) {
    // GLFW owns the returned text, which may change with a later call; key_press_from_glfw copies
    // it into the press at once.
    const char* name = is_printable(key) ? glfwGetKeyName(key, scancode) : nullptr;
    return key_press_from_glfw(key, action, mods, name);
}

}  // namespace vestrel::gui
