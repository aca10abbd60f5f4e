// The window mode as a menu-bar app: the "accessory" activation policy keeps
// the program out of the Dock and the application switcher and gives it no
// menu of its own, from its start on (the bundle's LSUIElement says the same
// to Launch Services; a program started outside a bundle has only this). An
// accessory app is not brought forward by showing a window, so the window's
// showing and focusing bring it forward themselves.
#include "gui/platform/app_activation.hpp"

#import <AppKit/AppKit.h>

namespace vestrel::gui {

void become_menu_bar_app() {
    @autoreleasepool {
        [NSApplication sharedApplication];
        [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
    }
}

void bring_app_to_front() { [NSApp activateIgnoringOtherApps:YES]; }

}  // namespace vestrel::gui
