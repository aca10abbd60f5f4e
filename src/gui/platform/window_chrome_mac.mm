// Full-size content view with a transparent, title-less title bar.
#include "gui/platform/window_chrome.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_COCOA
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#import <AppKit/AppKit.h>

namespace vestrel::gui {

void apply_window_chrome(GLFWwindow* window) {
    NSWindow* ns = glfwGetCocoaWindow(window);
    if (ns == nil) return;
    [ns setStyleMask:[ns styleMask] | NSWindowStyleMaskFullSizeContentView];
    [ns setTitlebarAppearsTransparent:YES];
    [ns setTitleVisibility:NSWindowTitleHidden];
}

}  // namespace vestrel::gui
