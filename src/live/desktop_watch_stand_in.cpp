// The desktop where the system has no front application or screen lock to
// ask: no application is known to be in front, the lock stays unknown (which
// counts as not locked).
#include "live/desktop_watch.hpp"

namespace vestrel::live {

std::shared_ptr<DesktopWatch> platform_desktop_watch(const system::SystemPrograms&) {
    return std::make_shared<DesktopStandIn>();
}

}  // namespace vestrel::live
