// Seam: the program's place among the applications of the desktop in window
// mode.
//   does: make the program a menu-bar app before the window system starts
//         (no Dock icon and no application menu, with or without an
//         application bundle), and bring it in front of the other
//         applications when its window is shown or focused
//   does not: show, hide or focus the window itself (the window host does),
//         make the menu-bar item
// macOS: app_activation_mac.mm (NSApplication's "accessory" activation
// policy); elsewhere nothing changes.
#pragma once

namespace vestrel::gui {

// On the main thread, before the window system is initialised.
void become_menu_bar_app();

// On the main thread, where the window is shown with the focus.
void bring_app_to_front();

}  // namespace vestrel::gui
