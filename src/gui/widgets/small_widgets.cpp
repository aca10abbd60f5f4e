#include "gui/widgets/small_widgets.hpp"

#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace vestrel::gui {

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
    note_item(id, r);
    if (!ImGui::ItemAdd(r, wid)) return resp;
    resp.clicked = ImGui::ButtonBehavior(r, wid, &resp.hovered, &resp.held);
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
    if (!tooltip.empty()) item_tooltip(tooltip);
    return resp;
}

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

namespace {
constexpr float kDialogMargin = 16.0f;
constexpr float kDialogRounding = 14.0f;
}  // namespace

bool begin_dialog(const char* id) {
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kDialogMargin, kDialogMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0));
    bool open = ImGui::BeginPopupModal(id, nullptr,
                                       ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (!open) return false;
    // The backdrop is painted first in the dialog's own layer, so that it
    // covers every panel whatever their order; the toolkit's own dimming,
    // which misses panels drawn in front of the dialog's parent, stays off.
    own_window_frame(kDialogRounding, Shadow{ImVec2(0, 14), 40.0f, 0.0f, black_alpha(100)}, black_alpha(100));
    GImGui->DimBgRatio = 0.0f;
    return true;
}

void end_dialog() { ImGui::EndPopup(); }

bool dialog_close_gesture() {
    // A dialog shows from its second frame on (the toolkit measures it in
    // the first), and a frame's input was made while the frame before it was
    // on screen: a click or key before the third frame was not aimed at the
    // dialog (such as a click that came with the close request that opened
    // it) and does not close it.
    const ImGuiContext& g = *GImGui;
    if (!g.BeginPopupStack.empty() && g.FrameCount < g.BeginPopupStack.back().OpenFrameCount + 2) return false;
    bool backdrop = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                    !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    return backdrop || ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
}

namespace {

void show_tooltip(std::string_view text) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    float room = vp->WorkSize.x - 2 * (style.DisplaySafeAreaPadding.x + style.WindowPadding.x);
    // Tooltips are popups of the theme: its popup corner radius.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kPopupRounding);
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    ImGui::PopStyleVar();
    // ImGui measures a tooltip in the frame it appears and shows it from the
    // next, which must come without waiting for input.
    if (ImGui::GetCurrentWindow()->Hidden) {
        if (UiContext* u = current_ui(); u && u->host) u->host->request_repaint();
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, std::min(kTooltipWrap, room)));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

void hover_tooltip(bool hovered, ImGuiID id, std::string_view text) {
    if (!hovered || text.empty()) return;
    UiContext& u = ui();
    const int frame = ImGui::GetFrameCount();
    const double now = ImGui::GetTime();
    // The rest starts anew on another item, or when the pointer was elsewhere
    // in the frame before.
    if (u.tooltip_item != id || u.tooltip_frame + 1 < frame) {
        u.tooltip_item = id;
        u.tooltip_since = now;
    }
    u.tooltip_frame = frame;
    const double waited = now - u.tooltip_since;
    if (waited < kTooltipDelay) {
        if (u.host) u.host->request_repaint_after(std::chrono::milliseconds(int((kTooltipDelay - waited) * 1000) + 1));
        return;
    }
    show_tooltip(text);
}

void item_tooltip(std::string_view text) {
    hover_tooltip(ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), ImGui::GetItemID(), text);
}

void warning_line(std::string_view text, Rgba colour) {
    label(text, FontSpec{Family::Proportional, kWarningSize}, colour, std::max(1.0f, area_width()));
    vspace(kWarningGap);
}

DropPlacement place_drop_down(const ImRect& anchor, float height, const ImRect& bounds, float gap) {
    const float below_edge = anchor.Max.y + gap, above_edge = anchor.Min.y - gap;
    const float below = bounds.Max.y - below_edge, above = above_edge - bounds.Min.y;
    if (height <= below) return {false, below_edge, height};
    if (height <= above) return {true, above_edge, height};
    if (below >= above) return {false, below_edge, std::max(0.0f, below)};
    return {true, above_edge, std::max(0.0f, above)};
}

ImRect popup_bounds() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    constexpr float kMargin = 8.0f;
    return ImRect(ImVec2(vp->WorkPos.x + kMargin, vp->WorkPos.y + kMargin),
                  ImVec2(vp->WorkPos.x + vp->WorkSize.x - kMargin, vp->WorkPos.y + vp->WorkSize.y - kMargin));
}

float drop_down_height() { return ImGui::GetFrameHeight(); }

bool drop_down(std::string_view id, std::string_view face, float width, float max_list_height,
               const std::function<void()>& list) {
    std::string label = "##" + std::string(id);
    std::string preview(face);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    note_item(id, ImRect(pos, ImVec2(pos.x + width, pos.y + drop_down_height())));
    ImGui::SetNextItemWidth(width);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(FLT_MAX, max_list_height));
    bool open = ImGui::BeginCombo(label.c_str(), preview.c_str(), ImGuiComboFlags_HeightLargest);
    if (!open) return false;
    list();
    ImGui::EndCombo();
    return true;
}

}  // namespace vestrel::gui
