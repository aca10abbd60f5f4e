#include "gui/platform/menu_bar.hpp"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

struct PixelCase {
    uint32_t x, y;
    uint8_t alpha;
};

TEST(MenuBarIcon, PixelsOfTheSixSquares) {
    const PixelCase cases[] = {
        {9, 15, 255},  // centre of the first square
        {0, 0, 0},     // corner of the picture
        {9, 10, 127},  // upper edge: half the samples inside
        {4, 10, 0},    // outside the rounded corner
        {4, 11, 95},   // inside the rounded corner
        {3, 15, 0},    // left of the first square
        {14, 15, 0},   // right of it
        {4, 15, 255},
        {13, 15, 255},
        {22, 28, 255},  // centre of the fifth square
        {35, 28, 255},
        {39, 28, 255},  // last column of the last square
        {40, 28, 0},
        {43, 43, 0},
    };
    MenuBarIcon icon = draw_menu_bar_icon();
    ASSERT_EQ(icon.side, 44u);
    ASSERT_EQ(icon.rgba.size(), 44u * 44u * 4u);
    for (const auto& c : cases) {
        EXPECT_EQ(icon.alpha(c.x, c.y), c.alpha) << "pixel (" << c.x << ", " << c.y << ")";
    }
}

TEST(MenuBarIcon, BlackTemplateWithSixSymmetricSquares) {
    MenuBarIcon icon = draw_menu_bar_icon();
    for (uint32_t y = 0; y < 44; ++y) {
        for (uint32_t x = 0; x < 44; ++x) {
            const uint8_t* px = &icon.rgba[(size_t(y) * 44 + x) * 4];
            ASSERT_EQ(px[0] | px[1] | px[2], 0) << x << "," << y;
        }
    }
    // The first and the last square have the same coverage, mirrored.
    for (uint32_t y = 8; y < 23; ++y) {
        for (uint32_t x = 2; x < 16; ++x) EXPECT_EQ(icon.alpha(x, y), icon.alpha(x + 26, y)) << x << "," << y;
    }
}

struct Calls {
    int open = 0, quit = 0;
};

TEST(TrayMenuHandler, RunsTheCallbackOfTheChosenEntryOnly) {
    Calls calls;
    MenuHandler h{7, 9, [&] { ++calls.open; }, [&] { ++calls.quit; }};
    tray_menu_handler(h, 7);
    EXPECT_EQ(calls.open, 1);
    tray_menu_handler(h, 9);
    EXPECT_EQ(calls.quit, 1);
    tray_menu_handler(h, 8);  // an entry of another menu
    EXPECT_EQ(calls.open, 1);
    EXPECT_EQ(calls.quit, 1);
}

TEST(BuildTrayMenu, MenuIconTooltipAndHandler) {
    test::FakeMenus menus;
    Calls calls;
    auto item = build_tray_menu(menus, [&] { ++calls.open; }, [&] { ++calls.quit; });
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(menus.menu, (std::vector<std::string>{"vestrel öffnen", "-", "vestrel beenden"}));
    EXPECT_EQ(menus.tooltip, "vestrel");
    EXPECT_EQ(menus.icon_side, 44u);
    EXPECT_TRUE(menus.item_alive);
    menus.choose(menus.entries[0].first);
    menus.choose(menus.entries[1].first);
    menus.choose(12345);
    EXPECT_EQ(calls.open, 1);
    EXPECT_EQ(calls.quit, 1);
    item->reset();
    EXPECT_FALSE(menus.item_alive);
}

TEST(BuildTrayMenu, FailuresGiveTheMenuSystemsText) {
    test::FakeMenus refusing;
    refusing.refuse = "kein Platz";
    auto a = build_tray_menu(refusing, [] {}, [] {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().outer(), "kein Platz");

    test::FakeMenus bad_append;
    bad_append.refuse_append = "Menü voll";
    auto b = build_tray_menu(bad_append, [] {}, [] {});
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().outer(), "Menü voll");
}

TEST(BuildTrayMenu, TheStandInHasNoMenuBar) {
    auto menus = platform_menu_system();
    auto item = build_tray_menu(*menus, [] {}, [] {});
    EXPECT_FALSE(item.ok());
}

}  // namespace
}  // namespace vestrel::gui
