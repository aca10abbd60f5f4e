// Seam: the native window's frame.
//   does: let the content run under a transparent title bar without its
//         title text, keeping the window buttons
//   does not: move the buttons, change the window's size or level
// macOS: window_chrome_mac.mm; elsewhere nothing changes.
#pragma once

struct GLFWwindow;

namespace vestrel::gui {

void apply_window_chrome(GLFWwindow* window);

}  // namespace vestrel::gui
