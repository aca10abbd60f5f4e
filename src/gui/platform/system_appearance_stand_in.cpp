// The appearance source where the system has none to ask: always dark.
#include "gui/platform/system_appearance.hpp"

namespace vestrel::gui {

std::unique_ptr<SystemAppearance> platform_system_appearance() {
    return std::make_unique<FixedAppearance>(true);
}

}  // namespace vestrel::gui
