// Small widgets the editors of the section "Belegung" share: the icon button
// (a symbol glyph on a button of at least 26 × 26 points with a hover text),
// the warning and hint lines under form rows, and a drop-down of labelled
// entries.
#pragma once

#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>

namespace vestrel::gui {

inline const ImVec2 kIconButtonMin{26.0f, 26.0f};
inline constexpr float kIconGlyphSize = 15.0f;
inline constexpr float kWarningSize = 11.5f;
inline constexpr float kWarningGap = 6.0f;

// The size of an icon button for a glyph text at a size.
ImVec2 icon_button_size(std::string_view glyph, float size = kIconGlyphSize, ImVec2 min = kIconButtonMin);

// A button at the cursor showing a symbol (by name) of the regular symbol
// font; `tooltip` shows while the pointer rests on it (none when empty).
Response icon_button(std::string_view id, std::string_view symbol, std::string_view tooltip,
                     float size = kIconGlyphSize, ImVec2 min = kIconButtonMin);

// A button at the cursor of the given size showing a glyph text centred, in
// the style's widget states.
Response glyph_button(std::string_view id, const StyledText& glyph, ImVec2 size);

// Paints the current window's own frame in its draw list, for windows drawn
// without a background (popups and dialogs whose shadow the toolkit cannot
// draw): optionally a backdrop over the whole display first, then the
// shadow, the `card_bg` fill and a 1-point `separator` outline.
void own_window_frame(float rounding, const Shadow& shadow, std::optional<Rgba> backdrop = std::nullopt);

// A modal dialog over the whole window, centred and as large as its content,
// in the window's dialog look: a backdrop of black at alpha 100 over
// everything, then 16 points of margin, `card_bg` with a 1-point `separator`
// outline, corner radius 14 and a shadow 14 points down, blur 40, black at
// alpha 100. Opens the dialog when it is not open yet; true while it shows,
// and then the content and `end_dialog` follow.
bool begin_dialog(const char* id);
void end_dialog();
// Whether the dialog being drawn is asked to close by the toolkit's close
// gesture: Escape, or a click on the backdrop beside it, made once the
// dialog was on screen.
bool dialog_close_gesture();

inline constexpr float kTooltipDelay = 0.5f;   // seconds the pointer rests before a hover text shows
inline constexpr float kTooltipWrap = 320.0f;  // points

// The hover text of the last item (also of a disabled one): it shows once the
// pointer has rested on the item for half a second (a repaint is asked for
// then), wrapped at 320 points, in a tooltip that ImGui keeps inside the
// window.
void item_tooltip(std::string_view text);
// The same for a hover the caller found itself, kept apart by `id`.
void hover_tooltip(bool hovered, ImGuiID id, std::string_view text);

// A line of 11.5-point text in a colour, wrapped at the available width and
// followed by 6 points of space: warnings use `red` or `orange`, hints
// `text_secondary`.
void warning_line(std::string_view text, Rgba colour);

// A drop-down at the cursor: `id` as the toolkit id, `width` wide, its list
// at most `max_list_height` high, the closed face showing `face`. `list`
// draws the open list's entries. Returns whether the list is open.
bool drop_down(std::string_view id, std::string_view face, float width, float max_list_height,
               const std::function<void()>& list);

// Where an open list goes for the control it belongs to (`anchor`): below it,
// `gap` apart, when its natural `height` fits above the bottom of `bounds`;
// else above it when it fits there; else on the side with more room, cut to
// that room. `edge` is the list's top edge below the control, or its bottom
// edge above it; `height` what it may take.
struct DropPlacement {
    bool above = false;
    float edge = 0.0f;
    float height = 0.0f;
    bool operator==(const DropPlacement&) const = default;
};
DropPlacement place_drop_down(const ImRect& anchor, float height, const ImRect& bounds, float gap);

// The part of the window open lists and popups keep inside: the display
// less 8 points at each edge.
ImRect popup_bounds();

// The height of a drop-down's closed face (the toolkit's frame height).
float drop_down_height();

}  // namespace vestrel::gui
