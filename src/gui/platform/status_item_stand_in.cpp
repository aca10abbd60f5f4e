// The menu system where there is no menu bar: entries and the menu are
// accepted, the status item is refused, so the window takes its no-icon path
// (it stays visible and closing it quits).
#include "gui/platform/menu_bar.hpp"

namespace vestrel::gui {

namespace {

class NoMenuBar final : public MenuSystem {
public:
    MenuEntryId new_entry(std::string_view) override { return ++last_; }
    Status append(std::optional<MenuEntryId>) override { return {}; }
    void install_handler(std::function<void(MenuEntryId)>) override {}
    Result<std::unique_ptr<StatusItem>> create_status_item(const MenuBarIcon&, std::string_view) override {
        return fail("dieses System hat keine Menüleiste");
    }

private:
    MenuEntryId last_ = 0;
};

}  // namespace

std::unique_ptr<MenuSystem> platform_menu_system() { return std::make_unique<NoMenuBar>(); }

}  // namespace vestrel::gui
