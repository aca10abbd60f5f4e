#include "gui/frame/sidebar.hpp"
#include "gui/widgets/fonts.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"
#include "icons/symbols.hpp"

#include "gui_test_support.hpp"
#include "pipe_without_writer.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vestrel::gui {
namespace {

TEST(Palette, PaletteForPicksBySetFlag) {
    EXPECT_EQ(palette_for(true).sidebar_bg, opaque(0x2A2A2C));
    EXPECT_EQ(palette_for(false).sidebar_bg, opaque(0xE6E6E9));
    EXPECT_EQ(palette_for(true).window_bg, opaque(0x1E1E20));
    EXPECT_EQ(palette_for(false).window_bg, opaque(0xF3F3F5));
    EXPECT_EQ(palette_for(false).accent, opaque(0x007AFF));
    EXPECT_EQ(palette_for(true).device_bg, opaque(0x151517));
    EXPECT_TRUE(palette_for(true).is_dark);
    EXPECT_FALSE(palette_for(false).is_dark);
}

TEST(Palette, ErrorFrameColoursArePremultipliedRed) {
    ErrorFrameColours dark = error_frame_colours(kDarkPalette);
    EXPECT_EQ(dark.fill, (Rgba{41, 11, 9, 41}));
    EXPECT_EQ(dark.stroke, (Rgba{128, 35, 29, 128}));
    ErrorFrameColours light = error_frame_colours(kLightPalette);  // #E03025
    EXPECT_EQ(light.fill, (Rgba{36, 8, 6, 41}));
    EXPECT_EQ(light.stroke, (Rgba{112, 24, 19, 128}));
    // ImGui blends straight alpha: the same colour at that opacity.
    EXPECT_EQ(unpremultiply(Rgba{128, 35, 29, 128}), (Rgba{255, 70, 58, 128}));
    EXPECT_EQ(unpremultiply(Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0}));
}

TEST(Theme, TextStylesAndSpacing) {
    EXPECT_EQ(text_style(TextStyle::Heading), (FontSpec{Family::Semibold, 22}));
    EXPECT_EQ(text_style(TextStyle::Body), (FontSpec{Family::Proportional, 13}));
    EXPECT_EQ(text_style(TextStyle::Button), (FontSpec{Family::Proportional, 13}));
    EXPECT_EQ(text_style(TextStyle::Small), (FontSpec{Family::Proportional, 11}));
    EXPECT_EQ(text_style(TextStyle::Monospace), (FontSpec{Family::Monospace, 12}));
    WindowStyle s = window_style(kLightPalette);
    EXPECT_EQ(s.imgui.ItemSpacing.x, 8);
    EXPECT_EQ(s.imgui.ItemSpacing.y, 8);
    EXPECT_EQ(s.imgui.FramePadding.x, 11);
    EXPECT_EQ(s.imgui.FramePadding.y, 4);
    EXPECT_EQ(s.imgui.ScrollbarSize, 7);
    EXPECT_EQ(s.imgui.WindowRounding, 12);
    EXPECT_EQ(s.imgui.PopupRounding, 9);
    EXPECT_EQ(s.visuals(WidgetState::Inactive).fill, opaque(0xE9E9EC));
    EXPECT_EQ(s.visuals(WidgetState::Active).outline, opaque(0x007AFF));
    EXPECT_EQ(s.visuals(WidgetState::NonInteractive).outline, opaque(0xE0E0E4));
    EXPECT_EQ(s.window_shadow.blur, 36);
    EXPECT_EQ(s.window_shadow.colour, black_alpha(90));
    EXPECT_EQ(s.popup_shadow.offset.y, 6);
}

TEST(Theme, AppearanceFollowsPreferenceAndSystem) {
    test::Headless h(true);
    ThemeState& t = h.ui->theme;
    apply_appearance(t, config::Appearance::System);
    EXPECT_TRUE(t.dark);
    h.appearance.set_dark(false);  // the Mac switches to light
    refresh_theme(t);
    EXPECT_FALSE(t.dark);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0xF3 / 255.0f);
    apply_appearance(t, config::Appearance::Dark);
    EXPECT_TRUE(t.dark);
    h.appearance.set_dark(true);
    apply_appearance(t, config::Appearance::Light);
    refresh_theme(t);
    EXPECT_FALSE(t.dark);
}

std::filesystem::path temp_file(const vestrel::test::TempFolder& dir, const std::string& name,
                                const std::string& content) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

TEST(Fonts, InterServesRegularAndSemibold) {
    FontCandidates c = system_font_candidates();
    c.ui.erase(c.ui.begin());  // no system font of the Mac here
    FontDefinitions d = window_font_definitions(c);
    auto ui = d.find("ui");
    auto semi = d.find("ui-semibold");
    ASSERT_TRUE(ui && semi);
    EXPECT_EQ(d.data[*ui].path.filename(), "Inter-Regular.otf");
    EXPECT_EQ(d.data[*semi].path.filename(), "Inter-SemiBold.otf");
    EXPECT_EQ(d.family_names(Family::Proportional), (std::vector<std::string>{"ui", "default"}));
    EXPECT_EQ(d.family_names(Family::Semibold), (std::vector<std::string>{"ui-semibold", "default"}));
    EXPECT_EQ(d.family_names(Family::Symbols), (std::vector<std::string>{"symbols", "default"}));
    EXPECT_EQ(d.family_names(Family::SymbolsFill), (std::vector<std::string>{"symbols-fill", "default"}));
    EXPECT_EQ(d.family_names(Family::Monospace), (std::vector<std::string>{"default-mono"}));
}

TEST(Fonts, WithoutAnyFileOnlyTheBuiltInFontsRemain) {
    FontCandidates none;
    none.ui = {{"/nonexistent/a.ttf", "/nonexistent/b.ttf"}};
    none.mono = {"/nonexistent/m.ttf"};
    FontDefinitions d = window_font_definitions(none);
    EXPECT_TRUE(d.families[size_t(Family::Proportional)].empty());
    EXPECT_TRUE(d.families[size_t(Family::Semibold)].empty());  // the heading still names it
    EXPECT_EQ(d.family_names(Family::Symbols), (std::vector<std::string>{"symbols"}));
    EXPECT_TRUE(d.families[size_t(Family::Monospace)].empty());
}

// A named pipe or a device among the font files is passed over at once: the
// window neither waits for a writer nor reads without end.
TEST(Fonts, PipesAndDevicesArePassedOver) {
    const vestrel::test::TempFolder dir("gui-fonts");
    const auto pipe = dir / "pipe.ttf";
    const vestrel::test::PipeWithoutWriter fifo(pipe);
    const std::filesystem::path fonts = VESTREL_TEST_FONT_DIR;
    FontCandidates c;
    c.ui = {{"/dev/zero", std::nullopt}, {pipe, std::nullopt}, {fonts / "DejaVuSans.ttf", fonts / "DejaVuSans-Bold.ttf"}};
    c.default_proportional = {pipe, fonts / "DejaVuSans.ttf"};
    c.default_monospace = {fonts / "DejaVuSansMono.ttf"};
    c.mono = {"/dev/zero"};
    FontDefinitions d = window_font_definitions(c);
    std::filesystem::remove(pipe);
    for (const FontData& f : d.data) {
        EXPECT_NE(f.path, pipe);
        EXPECT_NE(f.path, "/dev/zero");
    }
    ASSERT_TRUE(d.find("ui") && d.find("default") && d.find("default-mono"));
    EXPECT_EQ(d.data[*d.find("default")].path.filename(), "DejaVuSans.ttf");
}

TEST(Fonts, MissingSemiboldFallsBackToRegularAndVariableFontIsEmboldened) {
    const vestrel::test::TempFolder dir("gui-fonts");
    std::string regular = temp_file(dir, "r.ttf", "not really a font, but readable").string();
    FontCandidates c;
    c.ui = {{regular, std::filesystem::path("/nonexistent/semibold.ttf")}};
    FontDefinitions d = window_font_definitions(c);
    EXPECT_EQ(d.family_names(Family::Semibold), (std::vector<std::string>{"ui"}));

    FontCandidates variable;
    variable.ui = {{regular, std::nullopt}};
    FontDefinitions v = window_font_definitions(variable);
    auto semi = v.find("ui-semibold");
    ASSERT_TRUE(semi);
    EXPECT_TRUE(v.data[*semi].embolden);
    EXPECT_EQ(v.data[*semi].bytes.data(), v.data[*v.find("ui")].bytes.data());  // the same bytes, shared
}

TEST(Fonts, BakedSizeLookupTakesTheNextLargerSize) {
    FontSet& fonts = test::shared_fonts();
    EXPECT_EQ(fonts.baked_size({Family::Proportional, 13}), 13);
    EXPECT_EQ(fonts.baked_size({Family::Proportional, 11.2f}), 11.5f);
    EXPECT_EQ(fonts.baked_size({Family::Proportional, 40}), 17.5f);
    EXPECT_EQ(fonts.baked_size({Family::Semibold, 22}), 22);
    // Between sizes, only those that hold the user's texts are taken: a
    // scaled label never lands in the heading's size.
    EXPECT_EQ(fonts.baked_size({Family::Semibold, 12.6f}), 13);
    EXPECT_EQ(fonts.baked_size({Family::Semibold, 20}), 19);
    EXPECT_EQ(fonts.baked_size({Family::Semibold, 30}), 19);
    ASSERT_NE(fonts.font({Family::Symbols, 16}), nullptr);
    // The texts' special characters and the symbols are in the atlas.
    ImFont* body = fonts.font({Family::Proportional, 13});
    for (ImWchar c : {0x201E, 0x201C, 0x2013, 0x2026, 0x21BB, 0x00FC}) {
        const ImFontGlyph* g = body->FindGlyphNoFallback(c);
        EXPECT_NE(g, nullptr) << std::hex << c;
    }
    ImFont* symbols = fonts.font({Family::Symbols, 16});
    for (const char* name : {"squares-four", "speaker-high", "cloud", "usb", "gear-six", "sun", "check-circle"}) {
        auto cp = icons::symbol_codepoint(name);
        ASSERT_TRUE(cp) << name;
        EXPECT_NE(symbols->FindGlyphNoFallback(ImWchar(*cp)), nullptr) << name;
    }
    // A character the symbol font lacks comes from the text fonts.
    EXPECT_NE(symbols->FindGlyphNoFallback('A'), nullptr);
}

// The atlas bakes every family and size from the bytes the definitions hold:
// one copy of each font, however many sizes are baked from it, and none the
// atlas frees.
TEST(Fonts, TheAtlasReadsEachFontsBytesInPlace) {
    FontSet& fonts = test::shared_fonts();
    std::set<const void*> held;
    for (const FontData& d : fonts.definitions().data) held.insert(d.bytes.data());
    const ImFontAtlas& atlas = test::shared_atlas();
    ASSERT_FALSE(atlas.ConfigData.empty());
    for (const ImFontConfig& c : atlas.ConfigData) {
        EXPECT_TRUE(held.count(c.FontData)) << c.Name;
        EXPECT_FALSE(c.FontDataOwnedByAtlas) << c.Name;
    }
}

// Names and labels in Greek, Cyrillic and extended Latin are drawn from the
// faces that hold them, in every style that shows the user's own texts.
TEST(Fonts, UserTextStylesHoldGreekCyrillicAndExtendedLatin) {
    FontSet& fonts = test::shared_fonts();
    const std::u32string text = U"Кухня Ελληνικά Łódź Șură Việt Ґ";
    const FontSpec user_styles[] = {
        kBody,                                  // fields, rows, device names
        {Family::Proportional, kPillFontSize},  // page tabs
        {Family::Semibold, kPillFontSize},      // the selected page tab
        {Family::Proportional, 11.5f},          // labels on the device picture
        {Family::Semibold, 12.5f * 1.04f},      // the big knob's label, the window a little wider
        {Family::Proportional, 11.0f * 1.4f},   // a label, the window much wider
        {Family::Proportional, 12.0f},          // entity names
        kMono,                                  // the log
    };
    for (FontSpec ft : user_styles) {
        ImFont* f = fonts.font(ft);
        ASSERT_NE(f, nullptr);
        for (char32_t c : text) {
            EXPECT_NE(f->FindGlyphNoFallback(ImWchar(c)), nullptr) << int(ft.family) << " " << ft.size << " U+"
                                                                    << std::hex << uint32_t(c);
        }
    }
    // The program's own headings need none of it.
    EXPECT_EQ(fonts.font(text_style(TextStyle::Heading))->FindGlyphNoFallback(ImWchar(U'К')), nullptr);
}

// A character no face holds shows the replacement glyph; the text fonts' lookup
// tables end at their highest real character, not at U+FFFD.
TEST(Fonts, MissingCharactersShowTheReplacementGlyph) {
    FontSet& fonts = test::shared_fonts();
    for (FontSpec ft : {kBody, kMono, text_style(TextStyle::Heading)}) {
        ImFont* f = fonts.font(ft);
        const ImFontGlyph* replacement = f->FindGlyphNoFallback(kReplacementSlot);
        ASSERT_NE(replacement, nullptr);
        EXPECT_TRUE(replacement->Visible);
        EXPECT_EQ(f->FindGlyph(ImWchar(0x4E2D)), replacement);  // 中
        EXPECT_NE(f->FindGlyph(ImWchar('?')), replacement);
        EXPECT_LT(f->IndexLookup.Size, 0x3000);
    }
}

}  // namespace
}  // namespace vestrel::gui
