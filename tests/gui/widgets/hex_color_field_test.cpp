// Reading colour texts.
#include "gui/widgets/hex_color_field.hpp"

#include "gui/widgets/ui_context.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace vestrel::gui {
namespace {

using config::Rgb;

TEST(ParseHexColor, Table) {
    struct Row {
        std::string_view text;
        std::optional<Rgb> want;
    };
    const Row rows[] = {
        {"#0a84ff", Rgb{0x0A, 0x84, 0xFF}},
        {"0A84FF", Rgb{0x0A, 0x84, 0xFF}},
        {"  ##0a84ff\t", Rgb{0x0A, 0x84, 0xFF}},
        {"#fa0", Rgb{0xFF, 0xAA, 0x00}},
        {"F0a", Rgb{0xFF, 0x00, 0xAA}},
        {"#0a84f", std::nullopt},     // five digits
        {"#0a84ff0", std::nullopt},   // seven digits
        {"#0g84ff", std::nullopt},    // not a hexadecimal digit
        {"#0a 4ff", std::nullopt},
        {"#äbc", std::nullopt},       // a byte outside ASCII
        {"", std::nullopt},
        {"#", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(parse_hex_color(r.text), r.want) << r.text;
}

TEST(HexText, LowerCaseWithHash) { EXPECT_EQ(hex_text(Rgb{0xFF, 0x9F, 0x0A}), "#ff9f0a"); }

// The field in a window of its own, with its text typed, pasted and
// selected as a user would.
struct HexField : testing::Test {
    test::Headless h;
    std::optional<Rgb> value = Rgb{0xFF, 0x9F, 0x0A};
    ImRect rect;

    void body() {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        hex_color_field("bg", value, Rgb{0x1C, 0x1C, 0x1E});
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::End();
    }
    void frame() { h.frame([&] { body(); }); }
    void focus() {
        frame();
        h.click(rect.GetCenter(), [&] { body(); });
        frame();
    }
    // A shortcut (Ctrl or Cmd) with a key, pressed for one frame.
    void shortcut(ImGuiKey key) {
        h.modifiers(true, false);
        h.key(key, true);
        frame();
        h.key(key, false);
        h.modifiers(false, false);
        frame();
    }
    void select_all() { shortcut(ImGuiKey_A); }
    void press(ImGuiKey key) {
        h.key(key, true);
        frame();
        h.key(key, false);
        frame();
    }
    void type_each(std::string_view text) {
        for (char c : text) {
            h.type(std::string(1, c));
            frame();
        }
    }
};

// A full field takes a new colour over its selection, typed key by key or in
// one go, and stores it at once.
TEST_F(HexField, ASelectedColourIsOvertyped) {
    for (bool one_frame : {false, true}) {
        value = Rgb{0xFF, 0x9F, 0x0A};
        focus();
        select_all();
        if (one_frame) {
            h.type("#123456");
            frame();
        } else {
            type_each("#123456");
        }
        EXPECT_EQ(test::shown_in_active_field(), "#123456") << one_frame;
        EXPECT_EQ(value, (Rgb{0x12, 0x34, 0x56})) << one_frame;
        ImGui::ClearActiveID();
        frame();
    }
}

TEST_F(HexField, TheLimitHoldsWithoutASelection) {
    focus();
    press(ImGuiKey_End);
    type_each("9");
    EXPECT_EQ(test::shown_in_active_field(), "#ff9f0a");
    EXPECT_EQ(value, (Rgb{0xFF, 0x9F, 0x0A}));
}

TEST_F(HexField, APartSelectionIsReplacedUpToTheLimit) {
    focus();
    press(ImGuiKey_End);
    // Shift+Left twice selects "0a"; three characters typed: two fit.
    ImGui::GetIO().KeyShift = true;
    press(ImGuiKey_LeftArrow);
    press(ImGuiKey_LeftArrow);
    ImGui::GetIO().KeyShift = false;
    h.type("123");
    frame();
    EXPECT_EQ(test::shown_in_active_field(), "#ff9f12");
    EXPECT_EQ(value, (Rgb{0xFF, 0x9F, 0x12}));
}

// The limit is seven characters, not bytes: letters of two and three bytes
// count one each, typed or pasted.
TEST_F(HexField, TheLimitCountsCharactersNotBytes) {
    focus();
    select_all();
    type_each("#");
    h.type("äöü€");
    frame();
    ImGui::SetClipboardText("ßéèx");
    shortcut(ImGuiKey_V);
    EXPECT_EQ(test::shown_in_active_field(), "#äöü€ßé");
    EXPECT_EQ(value, (Rgb{0xFF, 0x9F, 0x0A}));  // no colour: nothing stored
}

TEST_F(HexField, APasteOverTheSelectionKeepsWhatFits) {
    focus();
    select_all();
    ImGui::SetClipboardText("#abcdef0123");
    shortcut(ImGuiKey_V);
    EXPECT_EQ(test::shown_in_active_field(), "#abcdef");
    EXPECT_EQ(value, (Rgb{0xAB, 0xCD, 0xEF}));
}

}  // namespace
}  // namespace vestrel::gui
