// Seam: pointer shapes ImGui 1.86 does not have.
//   does: show the copy or the grab (open or closed hand) pointer for the
//         current frame
//   does not: replace ImGui's own shapes (arrow, text beam, hand, resize)
// macOS: cursors_mac.mm (NSCursor); elsewhere GLFW's hand stands in for all of
// them; tests: nothing is shown.
#pragma once

#include <cstdint>
#include <memory>

struct GLFWwindow;

namespace vestrel::gui {

enum class CursorShape : uint8_t { None, Grab, Grabbing, Copy };

class Cursors {
public:
    virtual ~Cursors() = default;
    virtual void show(CursorShape shape) = 0;
};

std::unique_ptr<Cursors> platform_cursors(GLFWwindow* window);

}  // namespace vestrel::gui
