/*
 * Buffers the window's GLFW events in arrival order and deals them out to ImGui one frame at a
 * time. The callbacks find the queue through the window's user pointer and only push; `feed` later
 * takes events from the front until one would clash with what the frame already holds, and that
 * one stays first for the next call. `Batch` lasts for a single call, while pointer position,
 * hover and buttons live in the queue and carry over between frames. `feed` has to run after the
 * backend's new-frame step, whose pointer reading it overwrites, and before `ImGui::NewFrame`.
 */
#include "gui/frame/input_queue.hpp"

#include "gui/platform/key_input_glfw.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <set>

namespace vestrel::gui {

namespace {

using namespace input_event;

bool is_modifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// The keys that type characters (GLFW reports their characters right after
// the press).
bool types_characters(int key) {
    // The keypad range also takes in Enter, which types nothing; `feed` therefore checks for a
    // following character as well.
    return (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_WORLD_2) || (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL);
}

// The keys ImGui's io has room for.
bool in_io(int key) { return key >= 0 && key < int(sizeof(ImGuiIO::KeysDown) / sizeof(bool)); }

// The modifier flags from the modifier keys held, as ImGui's GLFW backend
// keeps them.
void update_modifiers(ImGuiIO& io) {
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void set_key(ImGuiIO& io, int key, bool down) {
    // GLFW reports keys it doesn't know as -1, which would index before the array.
    if (!in_io(key)) return;
    io.KeysDown[key] = down;
    // A press (also a repeat of a held key) is a new press in this frame.
    if (down) io.KeysDownDuration[key] = -1.0f;
    update_modifiers(io);
}

// What one frame has taken so far.
struct Batch {
    std::set<int> keys;                 // keys with a transition
    std::array<bool, 5> buttons{};      // buttons with a transition
    bool any_button = false;
    bool key_pressed = false;           // a key press, of any key
    bool typing = false;                // that press typed the characters after it
    bool acted = false;                 // a character, a key press or a button change
};

}  // namespace

// Example: Shift down, A down, character "A", A up, Shift up takes three calls. The first ends at
// A down (second press), the second takes A down and its character and ends at A up (same key),
// the third takes both releases, since a release doesn't set `acted`.
bool InputQueue::feed(ImGuiIO& io, std::vector<KeyPress>& presses) {
    Batch b;
    bool fed = false;
    while (!events_.empty()) {
        InputEvent& e = events_.front();
        if (auto* k = std::get_if<Key>(&e)) {
            const bool down = k->action != GLFW_RELEASE;
            if (b.keys.contains(k->key)) break;
            if (down && b.key_pressed) break;
            if (is_modifier(k->key) && b.acted) break;
            if (down) {
                b.key_pressed = true;
                // The key itself is still at the front, so index 1 is the event that came right
                // after it.
                b.typing = types_characters(k->key) && events_.size() > 1 && std::holds_alternative<Char>(events_[1]);
                b.acted = true;
            }
            set_key(io, k->key, down);
            // Moving out of the queued event is fine only because no `break` follows in this
            // branch: the event is popped below.
            if (k->press) presses.push_back(std::move(*k->press));
            b.keys.insert(k->key);
        } else if (auto* c = std::get_if<Char>(&e)) {
            if (b.key_pressed && !b.typing) break;
            io.AddInputCharacter(c->code_point);
            b.acted = true;
        } else if (auto* btn = std::get_if<Button>(&e)) {
            // A button beyond the five tracked is dropped without effect, but still counts as fed.
            if (btn->button >= 0 && btn->button < int(buttons_.size())) {
                if (b.buttons[size_t(btn->button)]) break;
                b.buttons[size_t(btn->button)] = true;
                b.any_button = true;
                b.acted = true;
                buttons_[size_t(btn->button)] = btn->down;
            }
        } else if (auto* m = std::get_if<Move>(&e)) {
            if (b.any_button) break;
            pointer_ = ImVec2(m->x, m->y);
        } else if (auto* w = std::get_if<Wheel>(&e)) {
            // Added up, not assigned: two wheel events of 0.5 in one frame scroll by 1.0.
            io.MouseWheelH += w->dx;
            io.MouseWheel += w->dy;
        } else if (auto* f = std::get_if<Focus>(&e)) {
            io.AddFocusEvent(f->focused);
        } else if (auto* en = std::get_if<Enter>(&e)) {
            if (b.any_button) break;
            hovered_ = en->entered;
        }
        // Reached only by events that were taken; each `break` above leaves its event at the
        // front.
        events_.pop_front();
        fed = true;
    }
    const bool held = std::find(buttons_.begin(), buttons_.end(), true) != buttons_.end();
    // -FLT_MAX is ImGui's mark for "no pointer". Position and buttons are written on every call,
    // even when no event was waiting.
    io.MousePos = pointer_ && (hovered_ || held) ? *pointer_ : ImVec2(-FLT_MAX, -FLT_MAX);
    for (size_t i = 0; i < buttons_.size(); ++i) io.MouseDown[i] = buttons_[i];
    return fed;
}

// ---------------------------------------------------------------- GLFW

namespace {

InputQueue* queue_of(GLFWwindow* window) { return static_cast<InputQueue*>(glfwGetWindowUserPointer(window)); }

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (InputQueue* q = queue_of(window)) q->push(Key{key, action, key_press_of_event(key, scancode, action, mods)});
}

void on_char(GLFWwindow* window, unsigned int code_point) {
    if (InputQueue* q = queue_of(window)) q->push(Char{code_point});
}

void on_button(GLFWwindow* window, int button, int action, int) {
    if (InputQueue* q = queue_of(window)) q->push(Button{button, action == GLFW_PRESS});
}

void on_move(GLFWwindow* window, double x, double y) {
    if (InputQueue* q = queue_of(window)) q->push(Move{float(x), float(y)});
}

void on_scroll(GLFWwindow* window, double dx, double dy) {
    if (InputQueue* q = queue_of(window)) q->push(Wheel{float(dx), float(dy)});
}

void on_focus(GLFWwindow* window, int focused) {
    if (InputQueue* q = queue_of(window)) q->push(Focus{focused != 0});
}

void on_enter(GLFWwindow* window, int entered) {
    if (InputQueue* q = queue_of(window)) q->push(Enter{entered != 0});
}

}  // namespace

void install_input_queue(GLFWwindow* window, InputQueue& queue) {
    glfwSetWindowUserPointer(window, &queue);
    // GLFW reports only changes, so the present state is pushed by hand; otherwise a pointer
    // already resting over the window would count as outside until it left and came back.
    queue.push(Focus{glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0});
    queue.push(Enter{glfwGetWindowAttrib(window, GLFW_HOVERED) != 0});
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    queue.push(Move{float(x), float(y)});
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetCursorPosCallback(window, on_move);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_enter);
}

// Needs the window to still exist, so it must run before `glfwDestroyWindow`.
void remove_input_queue(GLFWwindow* window) {
    glfwSetKeyCallback(window, nullptr);
    glfwSetCharCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, nullptr);
    glfwSetCursorPosCallback(window, nullptr);
    glfwSetScrollCallback(window, nullptr);
    glfwSetWindowFocusCallback(window, nullptr);
    glfwSetCursorEnterCallback(window, nullptr);
    glfwSetWindowUserPointer(window, nullptr);
}

}  // namespace vestrel::gui
