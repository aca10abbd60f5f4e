// Seam: the Mac's light or dark appearance, which `appearance = "system"`
// follows.
//   does: answer whether the system shows dark mode right now (asked once a frame)
//   does not: notify changes, read any other system setting
// macOS: system_appearance_mac.mm (NSApp.effectiveAppearance); elsewhere the
// stand-in answers dark; tests hand in a fake.
#pragma once

#include <memory>

namespace vestrel::gui {

class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    virtual bool is_dark() const = 0;
};

// The platform's appearance source.
std::unique_ptr<SystemAppearance> platform_system_appearance();

// A fixed answer (the Linux stand-in, and tests).
class FixedAppearance final : public SystemAppearance {
public:
    explicit FixedAppearance(bool dark) : dark_(dark) {}
    bool is_dark() const override { return dark_; }
    void set_dark(bool dark) { dark_ = dark; }

private:
    bool dark_;
};

}  // namespace vestrel::gui
