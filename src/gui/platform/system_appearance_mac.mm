// The Mac's appearance, read from the application's effective appearance.
#include "gui/platform/system_appearance.hpp"

#import <AppKit/AppKit.h>

namespace vestrel::gui {

namespace {

class MacAppearance final : public SystemAppearance {
public:
    bool is_dark() const override {
        @autoreleasepool {
            NSAppearance* appearance = [NSApp effectiveAppearance];
            if (appearance == nil) return true;
            NSAppearanceName best = [appearance
                bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
            return [best isEqualToString:NSAppearanceNameDarkAqua];
        }
    }
};

}  // namespace

std::unique_ptr<SystemAppearance> platform_system_appearance() { return std::make_unique<MacAppearance>(); }

}  // namespace vestrel::gui
