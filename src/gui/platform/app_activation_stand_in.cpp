// Where the desktop has no menu-bar apps, the window is an ordinary window.
#include "gui/platform/app_activation.hpp"

namespace vestrel::gui {

void become_menu_bar_app() {}

void bring_app_to_front() {}

}  // namespace vestrel::gui
