/*
 * Holds drawing helpers for ImGui draw lists and the step that closes a frame. render_frame lets
 * ImGui finish, then puts a list filled by draw_shadow before the own list of the popups and
 * tooltips it selects. Those lists and the pointer array live in the UiContext, because the
 * returned draw data points into them. The stroke and text helpers append to the list they are
 * given, and the centring ones measure with text_size first.
 */
#include "gui/widgets/draw.hpp"

#include "gui/widgets/ui_context.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vestrel::gui {

namespace {
constexpr int kShadowLayers = 12;
}

void draw_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& s) {
    if (s.colour.a == 0) return;
    ImVec2 a(min.x + s.offset.x - s.spread, min.y + s.offset.y - s.spread);
    ImVec2 b(max.x + s.offset.x + s.spread, max.y + s.offset.y + s.spread);
    if (s.blur <= 0.5f) {
        dl->AddRectFilled(a, b, im_col(s.colour), rounding);
        return;
    }
    // Each layer covers the rectangle grown by one step more; a point at depth
    // d inside the ramp lies under a share of the layers proportional to d, so
    // the summed opacity rises nearly linearly across the blur.
    const float per_layer = 1.0f - std::pow(1.0f - s.colour.a / 255.0f, 1.0f / kShadowLayers);
    Rgba layer = s.colour;
    // Stacked layers of opacity p let (1 - p)^12 through, hence the root above: alpha 128 gives
    // about 0.056 a layer, stored as 14. The lower limit of 1 keeps a faint shadow from rounding
    // away.
    layer.a = uint8_t(std::clamp(std::lround(per_layer * 255.0f), 1L, 255L));
    for (int i = 0; i < kShadowLayers; ++i) {
        // The middle of step i: with blur 24 the layers grow by -11, -9 and so on up to 11.
        float grow = -s.blur / 2 + s.blur * (float(i) + 0.5f) / kShadowLayers;
        ImVec2 la(a.x - grow, a.y - grow), lb(b.x + grow, b.y + grow);
        // A negative growth beyond half a side turns a small rectangle inside out; such a layer is
        // left out.
        if (lb.x <= la.x || lb.y <= la.y) continue;
        float r = std::max(0.0f, rounding + grow);
        r = std::min(r, std::min(lb.x - la.x, lb.y - la.y) / 2);
        dl->AddRectFilled(la, lb, im_col(layer), r);
    }
}

ImDrawData* render_frame() {
    ImGui::Render();
    ImDrawData* dd = ImGui::GetDrawData();
    UiContext* u = current_ui();
    if (!u || !dd || !dd->Valid) return dd;
    const Shadow& shadow = current_style().popup_shadow;
    std::vector<ImDrawList*>& order = u->draw_lists;
    order.assign(dd->CmdLists, dd->CmdLists + dd->CmdListsCount);
    size_t used = 0;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!(w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip))) continue;
        if (w->Flags & (ImGuiWindowFlags_Modal | ImGuiWindowFlags_ChildWindow)) continue;
        // Searched afresh for each window, because the insert below shifts the entries and may
        // move the storage.
        auto at = std::find(order.begin(), order.end(), w->DrawList);
        if (at == order.end()) continue;  // not drawn in this frame
        // The lists are reused from frame to frame. Held by pointer, they keep their addresses
        // when this vector grows, which `order` relies on.
        if (used == u->shadow_lists.size()) {
            u->shadow_lists.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
        }
        ImDrawList* dl = u->shadow_lists[used++].get();
        dl->_ResetForNewFrame();
        // Set after the reset, which puts the list's initial flags back.
        dl->Flags = w->DrawList->Flags;
        dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
        dl->PushClipRectFullScreen();
        draw_shadow(dl, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), w->WindowRounding, shadow);
        if (!dl->CmdBuffer.empty() && dl->CmdBuffer.back().ElemCount == 0) dl->CmdBuffer.pop_back();
        order.insert(at, dl);
        // Renderers size their buffers by these totals, so they must count the added lists.
        dd->TotalVtxCount += dl->VtxBuffer.Size;
        dd->TotalIdxCount += dl->IdxBuffer.Size;
    }
    dd->CmdLists = order.data();
    dd->CmdListsCount = int(order.size());
    return dd;
}

void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour, float rounding, float width) {
    float h = width / 2;
    // Path and radius both move in by half the width: width 2 and rounding 8 give radius 7.
    dl->AddRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), im_col(colour),
                std::max(0.0f, rounding - h), 0, width);
}

void stroke_centred(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour, float rounding, float width) {
    dl->AddRect(min, max, im_col(colour), rounding, 0, width);
}

ImVec2 text_size(FontSpec ft, std::string_view text, float wrap_width) {
    ImFont* f = font_of(ft);
    return f->CalcTextSizeA(ft.size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, ImVec2 pos, FontSpec ft, Rgba colour, std::string_view text, float wrap_width) {
    ImFont* f = font_of(ft);
    dl->AddText(f, ft.size, pos, im_col(colour), text.data(), text.data() + text.size(), wrap_width);
}

void draw_text_centred(ImDrawList* dl, ImVec2 centre, FontSpec ft, Rgba colour, std::string_view text) {
    ImVec2 sz = text_size(ft, text);
    draw_text(dl, ImVec2(centre.x - sz.x / 2, centre.y - sz.y / 2), ft, colour, text);
}

void draw_text_left_centred(ImDrawList* dl, float x, float y, FontSpec ft, Rgba colour, std::string_view text) {
    ImVec2 sz = text_size(ft, text);
    draw_text(dl, ImVec2(x, y - sz.y / 2), ft, colour, text);
}

float rounded_radius(float radius) {
    // NaN fails both comparisons in clamp and would pass through it, so it is caught first.
    if (std::isnan(radius)) return 0.0f;
    return float(std::clamp(std::round(radius), 0.0f, 255.0f));
}

float ring_radius(float rounded) { return std::min(255.0f, rounded + 3.0f); }

}  // namespace vestrel::gui
