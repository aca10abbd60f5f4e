/*
 * Draws the status item's icon by sampling and wires the menu's two entries to their callbacks.
 * build_tray_menu creates the entries, appends them around a separator and installs the handler
 * before it asks for the status item, so the handler is in place when the item appears.
 */
#include "gui/platform/menu_bar.hpp"

#include <algorithm>
#include <cmath>

namespace vestrel::gui {

namespace {

// Centres in icon pixels. Each square reaches 2.4 + 2.6 = 5 from its centre, so the columns span 4
// to 40 and the rows 10.5 to 33.5, centred in the 44 pixels.
constexpr float kSquareCentresX[] = {9.0f, 22.0f, 35.0f};
constexpr float kSquareCentresY[] = {15.5f, 28.5f};
constexpr float kSquareHalfInner = 2.4f;  // half side of the square's straight part
constexpr float kCornerRadius = 2.6f;

bool inside_a_square(float x, float y) {
    for (float cy : kSquareCentresY) {
        for (float cx : kSquareCentresX) {
            // Measures the distance to the straight inner part, clamped to 0 within it. At 4.5
            // right and 4.5 below a centre, both parts are 2.1 and the distance about 2.97, beyond
            // 2.6: the corner is cut although 4.5 is less than 5.
            float dx = std::fabs(x - cx) - kSquareHalfInner;
            float dy = std::fabs(y - cy) - kSquareHalfInner;
            float mx = std::max(dx, 0.0f), my = std::max(dy, 0.0f);
            if (std::sqrt(mx * mx + my * my) <= kCornerRadius) return true;
        }
    }
    return false;
}

}  // namespace

MenuBarIcon draw_menu_bar_icon() {
    MenuBarIcon icon;
    icon.rgba.assign(size_t(kMenuBarIconSide) * kMenuBarIconSide * 4, 0);
    for (uint32_t y = 0; y < kMenuBarIconSide; ++y) {
        for (uint32_t x = 0; x < kMenuBarIconSide; ++x) {
            uint32_t n = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel.
                    float sx = float(x) + (float(i) + 0.5f) / 4.0f;
                    float sy = float(y) + (float(j) + 0.5f) / 4.0f;
                    if (inside_a_square(sx, sy)) ++n;
                }
            }
            // Only alpha is written; the colour stays black from the zero fill. 8 hits of 16 give
            // 127, all 16 give 255.
            icon.rgba[(size_t(y) * kMenuBarIconSide + x) * 4 + 3] = uint8_t(n * 255 / 16);
        }
    }
    return icon;
}

void tray_menu_handler(const MenuHandler& h, MenuEntryId event) {
    if (event == h.open_id) {
        if (h.on_open) h.on_open();
    } else if (event == h.quit_id) {
        if (h.on_quit) h.on_quit();
    }
}

Result<std::unique_ptr<StatusItem>> build_tray_menu(MenuSystem& menus, std::function<void()> on_open,
                                                    std::function<void()> on_quit) {
    MenuEntryId open_id = menus.new_entry(kMenuOpen);
    MenuEntryId quit_id = menus.new_entry(kMenuQuit);
    VCHECK(menus.append(open_id));
    VCHECK(menus.append(std::nullopt));
    VCHECK(menus.append(quit_id));
    // Shared ownership keeps the ids and callbacks alive after this function returns, and copies
    // of the installed function use the same ones.
    auto handler = std::make_shared<MenuHandler>(MenuHandler{open_id, quit_id, std::move(on_open), std::move(on_quit)});
    menus.install_handler([handler](MenuEntryId id) { tray_menu_handler(*handler, id); });
    return menus.create_status_item(draw_menu_bar_icon(), kMenuTooltip);
}

}  // namespace vestrel::gui
