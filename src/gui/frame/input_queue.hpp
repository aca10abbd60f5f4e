// The window's input on its way from GLFW to ImGui. GLFW's callbacks add
// every key, character, pointer, wheel and focus event in order; before each
// frame `feed` hands ImGui the events of that frame. ImGui 1.86 reads keys
// and buttons as a state per frame, takes the frame's characters before its
// key presses, and lets a text field act on one key press per frame, so
// events that would merge wait for the next frame:
//   - a second transition of the same key or pointer button (a press and its
//     release within one frame would never be seen);
//   - a second key press, of any key, modifiers and typing keys included
//     (End and BackSpace together: only End would act): the toolkit gets at
//     most one key press per frame;
//   - a character after a key press, unless that press typed it (it would be
//     inserted before the key acts: "a", BackSpace, "b" would give "a");
//   - a modifier change after a character, a key press or a button change
//     (the earlier event would be read with the later modifiers);
//   - a pointer move, or the pointer leaving the window, after a button change
//     (the click stays where it was).
// The characters a key press typed come in the frame of that press. Key
// repeats of the system are presses. What waits makes the loop draw another
// frame at once, so nothing is lost and nothing comes out of order.
//
// The pointer: its last position while it is over the window or a button is
// held (GLFW follows a drag beyond the window's edge: a slider or scroll bar
// dragged past it ends at its end, and nothing out there is a target), else
// none.
#pragma once

#include "gui/platform/hotkey_recorder.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

struct GLFWwindow;

namespace vestrel::gui {

namespace input_event {
// A GLFW key event (GLFW key code and action), with the press the hotkey
// recorder reads from it (none for releases, repeats and modifier keys).
struct Key {
    int key = 0;
    int action = 0;
    std::optional<KeyPress> press;
};
struct Char {
    uint32_t code_point = 0;
};
struct Button {
    int button = 0;
    bool down = false;
};
struct Move {
    float x = 0, y = 0;
};
struct Wheel {
    float dx = 0, dy = 0;
};
struct Focus {
    bool focused = false;
};
// The pointer entered (true) or left the window.
struct Enter {
    bool entered = false;
};
}  // namespace input_event

using InputEvent = std::variant<input_event::Key, input_event::Char, input_event::Button, input_event::Move,
                                input_event::Wheel, input_event::Focus, input_event::Enter>;

class InputQueue {
public:
    void push(InputEvent event) { events_.push_back(std::move(event)); }
    bool empty() const { return events_.empty(); }
    size_t size() const { return events_.size(); }

    // Hands `io` the events of one frame, in order (see above), and sets its
    // pointer position and buttons; the recorder's presses among them are
    // added to `presses`. True when at least one event was handed over.
    bool feed(ImGuiIO& io, std::vector<KeyPress>& presses);

private:
    std::deque<InputEvent> events_;
    bool hovered_ = false;
    std::optional<ImVec2> pointer_;
    std::array<bool, 5> buttons_{};
};

// Installs GLFW callbacks on the window that fill `queue` (ImGui's GLFW
// backend is set up without callbacks of its own); the window's state at this
// moment (focus, pointer) goes into the queue first. Main thread only; the
// queue must outlive the window or `remove_input_queue`.
void install_input_queue(GLFWwindow* window, InputQueue& queue);
void remove_input_queue(GLFWwindow* window);

}  // namespace vestrel::gui
