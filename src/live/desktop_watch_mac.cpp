// The desktop of macOS as the system bridge reads it: the front application
// through lsappinfo, the screen lock through ioreg's session dictionary.
#ifdef __APPLE__

#include "live/desktop_watch.hpp"

#include "system/system_queries.hpp"

namespace vestrel::live {

namespace {

class MacDesktop final : public DesktopWatch {
public:
    explicit MacDesktop(system::SystemPrograms programs) : programs_(std::move(programs)) {}
    std::optional<std::string> front_app() override { return system::front_app_name(programs_); }
    uint8_t screen_locked() override { return system::screen_locked(programs_); }

private:
    const system::SystemPrograms programs_;
};

}  // namespace

std::shared_ptr<DesktopWatch> platform_desktop_watch(const system::SystemPrograms& programs) {
    return std::make_shared<MacDesktop>(programs);
}

}  // namespace vestrel::live

#endif
