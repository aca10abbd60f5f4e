// The pointer shapes from GLFW: its hand stands in for grab and copy.
#include "gui/platform/cursors.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace vestrel::gui {

namespace {

class GlfwCursors final : public Cursors {
public:
    explicit GlfwCursors(GLFWwindow* w) : window_(w), hand_(glfwCreateStandardCursor(GLFW_HAND_CURSOR)) {}
    ~GlfwCursors() override {
        if (hand_) glfwDestroyCursor(hand_);
    }
    void show(CursorShape shape) override {
        if (shape != CursorShape::None && hand_) glfwSetCursor(window_, hand_);
    }

private:
    GLFWwindow* window_;
    GLFWcursor* hand_;
};

}  // namespace

std::unique_ptr<Cursors> platform_cursors(GLFWwindow* window) { return std::make_unique<GlfwCursors>(window); }

}  // namespace vestrel::gui
