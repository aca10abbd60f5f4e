// Drawing that ImGui 1.86 lacks or that the window does the same way in many
// places: soft shadows from stacked rounded rectangles, strokes on the inside
// of an edge, text in a family at any size, and rounding as the window's
// corner rules want it.
#pragma once

#include "gui/widgets/fonts.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui.h>

#include <string_view>

namespace vestrel::gui {

// A soft shadow under a rounded rectangle: the rectangle moved by the offset
// and grown by the spread, its edge fading over `blur` points (a ramp from
// half the blur inside to half the blur outside, built from stacked
// translucent rounded rectangles).
void draw_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);

// Ends the frame's drawing: ImGui::Render, then the theme's popup shadow
// under every popup, menu, drop-down list and tooltip of the frame, which
// ImGui draws without one (a draw list of its own, put right before the
// window's own list; modal dialogs draw their own). Returns the frame's draw
// data.
ImDrawData* render_frame();

// A stroke of `width` points drawn just inside the rectangle's edge.
void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour, float rounding, float width);

// A stroke centred on the rectangle's edge.
void stroke_centred(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour, float rounding, float width);

// The width and height of a text in a family at a size (points); one line,
// or wrapped at `wrap_width` when it is above 0.
ImVec2 text_size(FontSpec ft, std::string_view text, float wrap_width = 0.0f);

// Draws a text with its top-left corner at `pos`.
void draw_text(ImDrawList* dl, ImVec2 pos, FontSpec ft, Rgba colour, std::string_view text,
               float wrap_width = 0.0f);
// Draws a text centred on `centre`.
void draw_text_centred(ImDrawList* dl, ImVec2 centre, FontSpec ft, Rgba colour, std::string_view text);
// Draws a text with its left edge at x, centred vertically on y.
void draw_text_left_centred(ImDrawList* dl, float x, float y, FontSpec ft, Rgba colour, std::string_view text);

// A corner radius given in canvas units times a scale: rounded half away
// from zero to whole points and limited to 0-255.
float rounded_radius(float radius);
// A ring's corner radius: 3 more, saturating at 255.
float ring_radius(float rounded);

// ImGui's vector of two floats from any pair.
inline ImVec2 vec(float x, float y) { return ImVec2(x, y); }

}  // namespace vestrel::gui
