// Window frames elsewhere than on the Mac keep the system's title bar.
#include "gui/platform/window_chrome.hpp"

namespace vestrel::gui {

void apply_window_chrome(GLFWwindow*) {}

}  // namespace vestrel::gui
