// The window launcher of a build without the settings window.
#include "gui/run_gui.hpp"

namespace vestrel::gui {

Status run_gui(const std::filesystem::path&, bool) {
    return fail("Fenster ließ sich nicht öffnen: diese Ausgabe von vestrel hat kein Fenster");
}

}  // namespace vestrel::gui
