// The window's look on top of ImGui: the style derived from a Palette
// (`window_style`), the five named text styles, the choice of the dark or the
// light style from the configuration's `appearance` (`apply_appearance`),
// and the per-context state that holds both styles and follows the Mac's
// appearance from frame to frame.
#pragma once

#include "config/records.hpp"
#include "gui/widgets/fonts.hpp"
#include "gui/widgets/palette.hpp"

#include <imgui.h>

#include <array>

namespace vestrel::gui {

enum class TextStyle : uint8_t { Heading, Body, Button, Small, Monospace };

// The text styles: heading 22 semibold, body 13, button 13, small 11,
// monospace 12.
FontSpec text_style(TextStyle s);

// The body and monospace styles, which most drawing code uses directly.
inline constexpr FontSpec kBody{Family::Proportional, 13.0f};
inline constexpr FontSpec kMono{Family::Monospace, 12.0f};

// Widget sizes of the style (points).
inline constexpr float kItemSpacing = 8.0f;
inline const ImVec2 kButtonPadding{11.0f, 4.0f};
inline const ImVec2 kMinInteractSize{40.0f, 24.0f};
inline constexpr float kSliderWidth = 150.0f;
inline constexpr float kSliderRail = 4.0f;
inline constexpr float kComboWidth = 120.0f;
inline constexpr float kScrollbarWidth = 7.0f;
inline constexpr float kWidgetRounding = 6.0f;
inline constexpr float kWindowRounding = 12.0f;
inline constexpr float kPopupRounding = 9.0f;

// Colours of the widget states.
struct WidgetVisuals {
    Rgba fill;
    Rgba outline;  // alpha 0: none
    float outline_width = 0.0f;
    Rgba foreground;
    float foreground_width = 1.0f;
    float rounding = kWidgetRounding;
};
enum class WidgetState : uint8_t { NonInteractive, Inactive, Hovered, Active, Open };

// A shadow: offset, blur, spread and colour.
struct Shadow {
    ImVec2 offset;
    float blur = 0.0f;
    float spread = 0.0f;
    Rgba colour;
};

// Everything `window_style` decides beyond ImGui's own style record.
struct WindowStyle {
    Palette palette;
    ImGuiStyle imgui;
    std::array<WidgetVisuals, 5> widgets;
    Rgba selection;
    Rgba hyperlink;
    Rgba faint_bg;
    Rgba extreme_bg;
    Shadow window_shadow;
    Shadow popup_shadow;
    const WidgetVisuals& visuals(WidgetState s) const { return widgets[size_t(s)]; }
};

// Builds the style of one palette on top of ImGui's default dark or light
// style.
WindowStyle window_style(const Palette& palette);

class SystemAppearance;

// The appearance state of one ImGui context.
struct ThemeState {
    config::Appearance preference = config::Appearance::System;
    WindowStyle dark_style = window_style(kDarkPalette);
    WindowStyle light_style = window_style(kLightPalette);
    bool dark = true;  // the theme in force
    const SystemAppearance* system = nullptr;

    const WindowStyle& current() const { return dark ? dark_style : light_style; }
};

// Sets the preference and registers both styles, then puts the style in
// force into the current ImGui context.
void apply_appearance(ThemeState& theme, config::Appearance appearance);
// Re-reads the system appearance (for `system`) and restyles the context
// when the theme in force changed; called before every frame.
void refresh_theme(ThemeState& theme);

// The dark flag and style of the current context's theme in force.
bool style_is_dark();
const WindowStyle& current_style();

}  // namespace vestrel::gui
