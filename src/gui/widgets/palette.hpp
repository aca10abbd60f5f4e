// The window's colours: the Palette of fifteen named colours in a dark and a
// light set, chosen by the dark flag of the style in force, and the colour
// type the window's drawing works with (RGBA, straight or premultiplied).
#pragma once

#include "config/records.hpp"

#include <cstdint>

namespace vestrel::gui {

// 8-bit RGBA with straight (not premultiplied) alpha, as ImGui blends.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba opaque(uint32_t rgb) {
    return Rgba{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
}
constexpr Rgba opaque(config::Rgb c) { return Rgba{c.r, c.g, c.b, 255}; }
// White or black at an alpha out of 255 (the same colour premultiplied or not).
constexpr Rgba white_alpha(uint8_t a) { return Rgba{255, 255, 255, a}; }
constexpr Rgba black_alpha(uint8_t a) { return Rgba{0, 0, 0, a}; }

// A colour with every channel, alpha included, multiplied by f and rounded to
// the nearest whole value: the premultiplied form of "c at opacity f".
Rgba premultiplied_times(Rgba c, float f);
// The straight form of a premultiplied colour (what ImGui draws with).
Rgba unpremultiply(Rgba premultiplied);

// ImGui's packed colour of a straight RGBA colour; inside a disabled part of
// a frame its alpha is lowered as ImGui lowers its own.
uint32_t im_col(Rgba c);

struct Palette {
    Rgba sidebar_bg;
    Rgba window_bg;
    Rgba card_bg;
    Rgba separator;
    Rgba text;
    Rgba text_secondary;
    Rgba text_faint;
    Rgba accent;
    Rgba control_bg;
    Rgba control_hover_bg;
    Rgba field_bg;
    Rgba device_bg;
    Rgba green;
    Rgba red;
    Rgba orange;
    bool is_dark = true;
    bool operator==(const Palette&) const = default;
};

inline constexpr Palette kDarkPalette{
    opaque(0x2A2A2C), opaque(0x1E1E20), opaque(0x2C2C2E), opaque(0x3D3D41), opaque(0xF2F2F4),
    opaque(0xA1A1A8), opaque(0x6C6C72), opaque(0x0A84FF), opaque(0x48484C), opaque(0x56565B),
    opaque(0x1A1A1C), opaque(0x151517), opaque(0x30D158), opaque(0xFF453A), opaque(0xFF9F0A),
    true};

inline constexpr Palette kLightPalette{
    opaque(0xE6E6E9), opaque(0xF3F3F5), opaque(0xFFFFFF), opaque(0xE0E0E4), opaque(0x1D1D1F),
    opaque(0x6B6B70), opaque(0xA0A0A6), opaque(0x007AFF), opaque(0xE9E9EC), opaque(0xDDDDE1),
    opaque(0xF4F4F6), opaque(0xE4E4E8), opaque(0x28A745), opaque(0xE03025), opaque(0xD97A00),
    false};

inline const Palette& palette_for(bool dark) { return dark ? kDarkPalette : kLightPalette; }

// The palette of the style in force in the current ImGui context.
const Palette& current_palette();

}  // namespace vestrel::gui
