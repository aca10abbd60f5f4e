/*
 * Derives a dark and a light style from their palettes and puts one of them in force.
 * `apply_appearance` builds both into the ThemeState and copies the chosen one's ImGui part into
 * the current context; `refresh_theme` repeats only the choice and the copy. Drawing code reads
 * the same state through `current_style`, so ImGui's own widgets and hand-drawn ones agree.
 * `apply_appearance` has to come first, because `refresh_theme` does nothing while the `dark` flag
 * already matches, even if the context was never styled.
 */
#include "gui/widgets/theme.hpp"

#include "gui/platform/system_appearance.hpp"
#include "gui/widgets/ui_context.hpp"

namespace vestrel::gui {

namespace {

ImVec4 v4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// Alpha 0 stands for "not drawn": code that strokes an outline can test the alpha and skip it.
constexpr Rgba kNone{0, 0, 0, 0};

// Sets only the colours listed; the others keep what ImGui's dark or light defaults put there, so
// those defaults have to be loaded before this runs.
void set_colours(const Palette& p, ImGuiStyle& s) {
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = v4(p.text);
    c[ImGuiCol_TextDisabled] = v4(p.text_faint);
    c[ImGuiCol_WindowBg] = v4(p.window_bg);
    c[ImGuiCol_ChildBg] = v4(kNone);
    c[ImGuiCol_PopupBg] = v4(p.card_bg);
    c[ImGuiCol_Border] = v4(p.separator);
    c[ImGuiCol_BorderShadow] = v4(kNone);
    // The three field states share one colour, so a field's background does not change under the
    // pointer or while it is edited.
    c[ImGuiCol_FrameBg] = v4(p.field_bg);
    c[ImGuiCol_FrameBgHovered] = v4(p.field_bg);
    c[ImGuiCol_FrameBgActive] = v4(p.field_bg);
    c[ImGuiCol_TitleBg] = v4(p.card_bg);
    c[ImGuiCol_TitleBgActive] = v4(p.card_bg);
    c[ImGuiCol_TitleBgCollapsed] = v4(p.card_bg);
    c[ImGuiCol_MenuBarBg] = v4(p.card_bg);
    c[ImGuiCol_ScrollbarBg] = v4(kNone);
    c[ImGuiCol_ScrollbarGrab] = v4(p.control_bg);
    c[ImGuiCol_ScrollbarGrabHovered] = v4(p.control_hover_bg);
    c[ImGuiCol_ScrollbarGrabActive] = v4(p.control_hover_bg);
    c[ImGuiCol_CheckMark] = v4(p.accent);
    c[ImGuiCol_SliderGrab] = v4(p.control_bg);
    c[ImGuiCol_SliderGrabActive] = v4(p.control_hover_bg);
    c[ImGuiCol_Button] = v4(p.control_bg);
    c[ImGuiCol_ButtonHovered] = v4(p.control_hover_bg);
    c[ImGuiCol_ButtonActive] = v4(p.control_hover_bg);
    c[ImGuiCol_Header] = v4(p.accent);
    c[ImGuiCol_HeaderHovered] = v4(p.control_hover_bg);
    c[ImGuiCol_HeaderActive] = v4(p.accent);
    c[ImGuiCol_Separator] = v4(p.separator);
    c[ImGuiCol_SeparatorHovered] = v4(p.separator);
    c[ImGuiCol_SeparatorActive] = v4(p.accent);
    c[ImGuiCol_ResizeGrip] = v4(kNone);
    c[ImGuiCol_ResizeGripHovered] = v4(kNone);
    c[ImGuiCol_ResizeGripActive] = v4(kNone);
    c[ImGuiCol_Tab] = v4(p.control_bg);
    c[ImGuiCol_TabHovered] = v4(p.control_hover_bg);
    c[ImGuiCol_TabActive] = v4(p.accent);
    c[ImGuiCol_TableRowBgAlt] = v4(p.control_bg);
    c[ImGuiCol_TextSelectedBg] = v4(p.accent);
    c[ImGuiCol_NavHighlight] = v4(p.accent);
    c[ImGuiCol_ModalWindowDimBg] = v4(black_alpha(100));
}

}  // namespace

FontSpec text_style(TextStyle s) {
    switch (s) {
        case TextStyle::Heading: return {Family::Semibold, 22.0f};
        case TextStyle::Body: return kBody;
        case TextStyle::Button: return kBody;
        case TextStyle::Small: return {Family::Proportional, 11.0f};
        case TextStyle::Monospace: return kMono;
    }
    // Reached only for a value outside the enum, since each named style returns above.
    return {};
}

WindowStyle window_style(const Palette& p) {
    WindowStyle w;
    w.palette = p;
    ImGuiStyle& s = w.imgui;
    // Loading the defaults first gives every colour not set below a value that suits the palette's
    // brightness.
    if (p.is_dark) ImGui::StyleColorsDark(&s);
    else ImGui::StyleColorsLight(&s);

    s.ItemSpacing = ImVec2(kItemSpacing, kItemSpacing);
    s.ItemInnerSpacing = ImVec2(kItemSpacing, kItemSpacing);
    s.FramePadding = kButtonPadding;
    s.ScrollbarSize = kScrollbarWidth;
    s.ScrollbarRounding = kScrollbarWidth / 2;
    s.GrabMinSize = 10.0f;
    s.FrameRounding = kWidgetRounding;
    s.GrabRounding = kWidgetRounding;
    s.WindowRounding = kWindowRounding;
    s.ChildRounding = 0.0f;
    s.PopupRounding = kPopupRounding;
    s.FrameBorderSize = 0.0f;
    s.WindowBorderSize = 1.0f;
    s.PopupBorderSize = 1.0f;
    s.ChildBorderSize = 0.0f;
    s.WindowPadding = ImVec2(8.0f, 8.0f);
    s.IndentSpacing = 18.0f;
    set_colours(p, s);

    // The enum value is the array index, so a further WidgetState also needs a larger `widgets`
    // array. The values follow the field order of WidgetVisuals: fill, outline and its width,
    // foreground and its width, rounding.
    w.widgets[size_t(WidgetState::NonInteractive)] = {p.card_bg, p.separator, 1.0f, p.text, 1.0f, kWidgetRounding};
    w.widgets[size_t(WidgetState::Inactive)] = {p.control_bg, kNone, 0.0f, p.text, 1.2f, kWidgetRounding};
    w.widgets[size_t(WidgetState::Hovered)] = {p.control_hover_bg, kNone, 0.0f, p.text, 1.2f, kWidgetRounding};
    w.widgets[size_t(WidgetState::Active)] = {p.control_hover_bg, p.accent, 1.0f, p.text, 1.2f, kWidgetRounding};
    w.widgets[size_t(WidgetState::Open)] = {p.control_hover_bg, kNone, 0.0f, p.text, 1.2f, kWidgetRounding};
    w.selection = p.accent;
    w.hyperlink = p.accent;
    w.faint_bg = p.control_bg;
    w.extreme_bg = p.field_bg;
    w.window_shadow = Shadow{ImVec2(0, 12), 36.0f, 0.0f, black_alpha(90)};
    w.popup_shadow = Shadow{ImVec2(0, 6), 20.0f, 0.0f, black_alpha(70)};
    return w;
}

namespace {

bool wanted_dark(const ThemeState& t) {
    switch (t.preference) {
        case config::Appearance::Light: return false;
        case config::Appearance::Dark: return true;
        // With no system appearance to ask, dark is chosen, which matches the initial `dark` of
        // ThemeState.
        case config::Appearance::System: return t.system ? t.system->is_dark() : true;
    }
    return true;
}

void put_in_force(ThemeState& t) {
    // The flag has to be set before the copy, because `current()` picks the style by it.
    t.dark = wanted_dark(t);
    // The whole style record is replaced, so anything written directly into the context's style is
    // lost. Without a context only the flag changes.
    if (ImGui::GetCurrentContext()) ImGui::GetStyle() = t.current().imgui;
}

}  // namespace

void apply_appearance(ThemeState& theme, config::Appearance appearance) {
    theme.preference = appearance;
    // Both styles are built whichever is wanted, so a later switch is just a copy.
    theme.dark_style = window_style(kDarkPalette);
    theme.light_style = window_style(kLightPalette);
    put_in_force(theme);
}

void refresh_theme(ThemeState& theme) {
    // Only a changed result restyles the context; with a fixed Light or Dark preference the
    // system's appearance is not asked.
    if (wanted_dark(theme) != theme.dark) put_in_force(theme);
}

bool style_is_dark() {
    UiContext* u = current_ui();
    return u ? u->theme.dark : true;
}

const WindowStyle& current_style() {
    UiContext* u = current_ui();
    if (u) return u->theme.current();
    // Built once, on the first call without a UiContext, and kept so that the returned reference
    // stays valid.
    static const WindowStyle fallback = window_style(kDarkPalette);
    return fallback;
}

}  // namespace vestrel::gui
