/*
 * Small widgets on top of ImGui: glyph buttons, tooltips, warning lines, drop-downs and the frame
 * of a window that draws its own card. Buttons and drop-downs report their rectangle through
 * note_item as well as taking part in ImGui's layout. Colours come from the current style or
 * palette, except where the caller passes them.
 */
#include "gui/small_widgets.hpp"

#include "gui/draw.hpp"
#include "gui/theme.hpp"
#include "gui/ui_context.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace vestrel::gui {

// The vertical padding is used on both axes, so the glyph gets the same margin on all sides. With
// a padding of 4, a glyph 14 wide needs 22, and a minimum of 28 wins.
ImVec2 icon_button_size(std::string_view glyph, float size, ImVec2 min) {
    ImVec2 ts = text_size(FontSpec{Family::Symbols, size}, glyph);
    return ImVec2(std::max(min.x, ts.x + 2 * kButtonPadding.y), std::max(min.y, ts.y + 2 * kButtonPadding.y));
}

Response glyph_button(std::string_view id, const StyledText& glyph, ImVec2 size) {
    const WindowStyle& style = current_style();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    ImGuiID wid = ImGui::GetID(id.data(), id.data() + id.size());
    Response resp;
    resp.rect = r;
    // Noted before ItemAdd, so a button scrolled out of view is still reported; it then returns
    // with its rectangle but without input or drawing.
    note_item(id, r);
    if (!ImGui::ItemAdd(r, wid)) return resp;
    resp.clicked = ImGui::ButtonBehavior(r, wid, &resp.hovered, &resp.held);
    // Held goes first: a button pressed and then left by the pointer still shows as active.
    WidgetState st = resp.held ? WidgetState::Active : resp.hovered ? WidgetState::Hovered : WidgetState::Inactive;
    const WidgetVisuals& v = style.visuals(st);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, im_col(v.fill), v.rounding);
    if (v.outline.a) stroke_inside(dl, r.Min, r.Max, v.outline, v.rounding, v.outline_width);
    draw_text_centred(dl, r.GetCenter(), glyph.font, style.palette.text, glyph.text);
    return resp;
}

Response icon_button(std::string_view id, std::string_view symbol, std::string_view tooltip, float size, ImVec2 min) {
    StyledText glyph = symbol_text(symbol_glyph(symbol), size);
    Response resp = glyph_button(id, glyph, icon_button_size(glyph.text, size, min));
    // Must directly follow the button, since item_tooltip asks about the last item submitted.
    if (!tooltip.empty()) item_tooltip(tooltip);
    return resp;
}

// Call it before the window's contents, because the card is filled into the same draw list and
// would cover what was drawn earlier. The full-screen clip is needed since the shadow and the
// backdrop reach beyond the window.
void own_window_frame(float rounding, const Shadow& shadow, std::optional<Rgba> backdrop) {
    const Palette& p = current_palette();
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    ImDrawList* dl = win->DrawList;
    ImVec2 min = win->Pos, max(win->Pos.x + win->Size.x, win->Pos.y + win->Size.y);
    dl->PushClipRectFullScreen();
    if (backdrop) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), im_col(*backdrop));
    }
    draw_shadow(dl, min, max, rounding, shadow);
    dl->AddRectFilled(min, max, im_col(p.card_bg), rounding);
    stroke_inside(dl, min, max, p.separator, rounding, 1.0f);
    dl->PopClipRect();
}

void item_tooltip(std::string_view text) {
    // The "%s" keeps percent signs in the text literal, and the copy supplies the terminating null
    // that a string_view may lack.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", std::string(text).c_str());
}

void warning_line(std::string_view text, Rgba colour) {
    // At least 1 wide, so a region with no room left does not pass on a zero or negative width.
    label(text, FontSpec{Family::Proportional, kWarningSize}, colour, std::max(1.0f, area_width()));
    vspace(kWarningGap);
}

float drop_down_height() { return ImGui::GetFrameHeight(); }

// Returns whether the list is open, not whether something was chosen; `list` has to report a
// choice itself. It runs inside the popup, only in frames where that is open, and EndCombo belongs
// to that case alone.
bool drop_down(std::string_view id, std::string_view face, float width, float max_list_height,
               const std::function<void()>& list) {
    // ImGui hides what follows "##" but still derives the widget's id from it, so `id` must be
    // unique in its window.
    std::string label = "##" + std::string(id);
    std::string preview(face);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    note_item(id, ImRect(pos, ImVec2(pos.x + width, pos.y + drop_down_height())));
    ImGui::SetNextItemWidth(width);
    // Applies to the next window begun, here the combo's popup: at least as wide as the box, at
    // most max_list_height tall.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(FLT_MAX, max_list_height));
    bool open = ImGui::BeginCombo(label.c_str(), preview.c_str(), ImGuiComboFlags_HeightLargest);
    if (!open) return false;
    list();
    ImGui::EndCombo();
    return true;
}

}  // namespace vestrel::gui
