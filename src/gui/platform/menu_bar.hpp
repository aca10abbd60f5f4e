// The menu-bar status item: its 44 × 44 template icon, its menu of two
// entries ("vestrel öffnen", separator, "vestrel beenden"), the handler that
// turns a chosen entry into the open or the quit callback, and the seam to the
// platform's menu system.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr uint32_t kMenuBarIconSide = 44;  // pixels
inline constexpr std::string_view kMenuOpen = "vestrel öffnen";
inline constexpr std::string_view kMenuQuit = "vestrel beenden";
inline constexpr std::string_view kMenuTooltip = "vestrel";

struct MenuBarIcon {
    std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
    uint32_t side = kMenuBarIconSide;
    uint8_t alpha(uint32_t x, uint32_t y) const { return rgba[(size_t(y) * side + x) * 4 + 3]; }
};

// Six rounded squares in two rows of three, black, alpha from 4 × 4 samples.
MenuBarIcon draw_menu_bar_icon();

using MenuEntryId = uint64_t;

// The status item's handle: the item stays in the menu bar while it lives.
class StatusItem {
public:
    virtual ~StatusItem() = default;
};

// Seam: the platform's menu-bar status item with its native menu.
//   does: make menu entries with process-unique ids, build one menu, deliver
//         the chosen entry's id on the main thread, show a template icon
//   does not: change entries later, show titles beside the icon
// macOS: status_item_mac.mm (NSStatusItem); Linux: the stand-in, which has no
// menu bar and refuses the item; tests: a fake that records the menu.
class MenuSystem {
public:
    virtual ~MenuSystem() = default;
    virtual MenuEntryId new_entry(std::string_view title) = 0;
    // Appends an entry (or, for none, a separator) to the menu being built.
    virtual Status append(std::optional<MenuEntryId> entry) = 0;
    // The process-wide handler of menu events; only the first one installed
    // takes effect.
    virtual void install_handler(std::function<void(MenuEntryId)> handler) = 0;
    // Makes the status item with the menu built so far, the icon as a
    // template image and the tooltip.
    virtual Result<std::unique_ptr<StatusItem>> create_status_item(const MenuBarIcon& icon,
                                                                   std::string_view tooltip) = 0;
};

// The platform's menu system.
std::unique_ptr<MenuSystem> platform_menu_system();

struct MenuHandler {
    MenuEntryId open_id = 0;
    MenuEntryId quit_id = 0;
    std::function<void()> on_open;
    std::function<void()> on_quit;
};

// Runs the open or the quit callback for their entries; ignores other ids.
void tray_menu_handler(const MenuHandler& handler, MenuEntryId event);

// Builds the status item with its menu and handler, or the menu system's
// error text.
Result<std::unique_ptr<StatusItem>> build_tray_menu(MenuSystem& menus, std::function<void()> on_open,
                                                    std::function<void()> on_quit);

}  // namespace vestrel::gui
