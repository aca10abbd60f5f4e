#include "gui/widgets/widgets.hpp"

#include "core/unicode.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "icons/symbols.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace vestrel::gui {

using unicode::append_utf8;
using unicode::count_code_points;

namespace {


ImGuiID id_of(std::string_view id) { return ImGui::GetID(id.data(), id.data() + id.size()); }

// Reserves a rectangle at the cursor as one laid-out item.
ImRect allocate(ImVec2 size, ImGuiID id = 0) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    ImGui::ItemAdd(r, id);
    return r;
}

Response behave(ImRect r, ImGuiID id) {
    Response resp;
    resp.rect = r;
    if (!ImGui::ItemAdd(r, id)) return resp;
    resp.clicked = ImGui::ButtonBehavior(r, id, &resp.hovered, &resp.held);
    return resp;
}

void request_repaint_soon() {
    if (UiContext* u = current_ui(); u && u->host) u->host->request_repaint();
}

uint8_t lerp_channel(uint8_t off, uint8_t on, float t) {
    float v = float(off) + (float(on) - float(off)) * t;
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// ---------------------------------------------------------------- measures

DescribedColumns described_row_columns(float row_width, float field_width) {
    float reserve = std::max(kDescribedRowReserve, field_width + kRowGap);
    float text = std::max(row_width - reserve, kDescribedRowMinColumn);
    return {text, std::max(0.0f, row_width - text - kRowGap)};
}

std::vector<float> segment_widths(std::span<const float> label_widths) {
    std::vector<float> w;
    for (float l : label_widths) w.push_back(l + kSegmentPadding);
    return w;
}

float segmented_width(std::span<const float> label_widths) {
    float sum = 4.0f;
    for (float w : segment_widths(label_widths)) sum += w;
    return sum;
}

float pill_tab_width(float label_width, bool dot) { return label_width + 24.0f + (dot ? 12.0f : 0.0f); }

Rgba toggle_track_colour(bool dark, float t) {
    Rgba off = dark ? opaque(0x5A5A5E) : opaque(0xD1D1D6);
    Rgba on = palette_for(dark).green;
    return Rgba{lerp_channel(off.r, on.r, t), lerp_channel(off.g, on.g, t), lerp_channel(off.b, on.b, t), 255};
}

float toggle_knob_x(float left, float right, float t) {
    float from = left + kToggleSize.y / 2, to = right - kToggleSize.y / 2;
    return from + (to - from) * t;
}

float button_width(std::string_view text, FontSpec ft) {
    return text_size(ft, text).x + 2 * kButtonPadding.x;
}

// ---------------------------------------------------------------- layout

RightToLeft::RightToLeft(float left, float right, float centre_y) : left_(left), right_(right), centre_y_(centre_y) {}

ImVec2 RightToLeft::place(ImVec2 size) {
    ImVec2 pos(right_ - size.x, centre_y_ - size.y / 2);
    right_ = pos.x - kRowGap;
    ImGui::SetCursorScreenPos(pos);
    return pos;
}

float area_width() {
    float avail = ImGui::GetContentRegionAvail().x;
    UiContext* u = current_ui();
    if (u && !u->area_right.empty()) {
        avail = std::min(avail, u->area_right.back() - ImGui::GetCursorScreenPos().x);
    }
    return std::max(0.0f, avail);
}

void vspace(float h) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += h;
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

ImRect label(std::string_view text, FontSpec ft, Rgba colour, float wrap) {
    ImVec2 size = text_size(ft, text, wrap);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    draw_text(ImGui::GetWindowDrawList(), pos, ft, colour, text, wrap);
    return allocate(size);
}

namespace {

// The bar of the current scroll area, at its right edge. A drag moves the
// content in this frame: the layout cursor, placed from the old scroll
// position, moves with it.
void floating_scrollbar(ImGuiWindow* win) {
    if (win->ScrollMax.y <= 0.0f) return;
    const ImRect inner = win->InnerRect;
    ImRect bar(ImVec2(inner.Max.x - kScrollbarWidth, inner.Min.y), inner.Max);
    ImGuiID id = ImGui::GetWindowScrollbarID(win, ImGuiAxis_Y);
    ImGui::KeepAliveID(id);
    ImS64 scroll = ImS64(win->Scroll.y);
    ImGui::ScrollbarEx(bar, id, ImGuiAxis_Y, &scroll, ImS64(inner.GetHeight()),
                       ImS64(win->ContentSize.y + 2 * win->WindowPadding.y), ImDrawFlags_RoundCornersAll);
    float moved = float(scroll) - win->Scroll.y;
    if (moved == 0.0f) return;
    win->Scroll.y = float(scroll);
    for (ImVec2* p : {&win->DC.CursorPos, &win->DC.CursorStartPos, &win->DC.CursorPosPrevLine, &win->DC.CursorMaxPos,
                      &win->DC.IdealMaxPos}) {
        p->y -= moved;
    }
}

}  // namespace

void begin_scroll_area(std::string_view id, ImVec2 size) {
    std::string name(id);
    ImGui::BeginChild(name.c_str(), size, false, ImGuiWindowFlags_NoScrollbar);
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    auto& splitters = ui().scroll_splitters;
    splitters.push_back(std::make_unique<ImDrawListSplitter>());
    ImDrawListSplitter& split = *splitters.back();
    split.Split(win->DrawList, 2);
    split.SetCurrentChannel(win->DrawList, 1);
    floating_scrollbar(win);
    split.SetCurrentChannel(win->DrawList, 0);
}

void end_scroll_area() {
    auto& splitters = ui().scroll_splitters;
    splitters.back()->Merge(ImGui::GetCurrentWindow()->DrawList);
    splitters.pop_back();
    ImGui::EndChild();
}

namespace {

// Runs a row body of a fixed height: the label left, the field from the
// right; the layout cursor ends below the row.
// The row's field widgets are scoped by the row's label: a scope that does
// not depend on where the row stands, so that an active text field, an open
// drop-down or a widget's remembered state survives a warning line appearing
// above the row or the area being scrolled.
void push_row_scope(std::string_view label_text) {
    ImGui::PushID(label_text.data(), label_text.data() + label_text.size());
}

void row_body(std::string_view label_text, float height,
              const std::function<float(ImVec2 pos, float width)>& left_part, const FieldFn& field) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    float used = left_part(pos, width);
    RightToLeft rtl(pos.x + used, pos.x + width, pos.y + height / 2);
    push_row_scope(label_text);
    if (field) field(rtl);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, height));
}

}  // namespace

void form_row(std::string_view label_text, const FieldFn& field) {
    const Palette& p = current_palette();
    row_body(label_text, kRowHeight,
             [&](ImVec2 pos, float) {
                 if (label_text.empty()) return 0.0f;
                 ImVec2 sz = text_size(kBody, label_text);
                 draw_text(ImGui::GetWindowDrawList(), ImVec2(pos.x, pos.y + (kRowHeight - sz.y) / 2), kBody,
                           p.text, label_text);
                 return sz.x + kRowGap;
             },
             field);
}

void described_row(std::string_view title, std::string_view description, Rgba description_colour,
                   const FieldFn& field, float field_width) {
    const Palette& p = current_palette();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    DescribedColumns cols = described_row_columns(width, field_width);
    FontSpec desc_spec{Family::Proportional, kDescriptionSize};
    ImVec2 title_size = text_size(kBody, title, cols.text);
    ImVec2 desc_size = text_size(desc_spec, description, cols.text);
    float text_h = title_size.y + 2.0f + desc_size.y;
    float height = std::max(kMinInteractSize.y, text_h);
    float top = pos.y + (height - text_h) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_text(dl, ImVec2(pos.x, top), kBody, p.text, title, cols.text);
    draw_text(dl, ImVec2(pos.x, top + title_size.y + 2.0f), desc_spec, description_colour, description, cols.text);
    note_item(std::string(title) + "/text",
              ImRect(ImVec2(pos.x, top), ImVec2(pos.x + std::max(title_size.x, desc_size.x), top + text_h)));
    RightToLeft rtl(pos.x + cols.text + kRowGap, pos.x + width, pos.y + height / 2);
    push_row_scope(title);
    if (field) field(rtl);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, height));
}

void card(const std::function<void()>& content) {
    const Palette& p = current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);

    UiContext& u = ui();
    u.area_right.push_back(pos.x + width - kCardMargin.x);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + kCardMargin.x, pos.y + kCardMargin.y));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    u.area_right.pop_back();
    float content_h = ImGui::GetItemRectSize().y;
    float height = content_h + 2 * kCardMargin.y;

    splitter.SetCurrentChannel(dl, 0);
    ImVec2 max(pos.x + width, pos.y + height);
    dl->AddRectFilled(pos, max, im_col(p.card_bg), kCardRounding);
    stroke_inside(dl, pos, max, p.is_dark ? white_alpha(10) : black_alpha(14), kCardRounding, 1.0f);
    splitter.Merge(dl);

    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, height));
}

void section_header(std::string_view title) {
    vspace(6.0f);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 4.0f, pos.y));
    label(title, {Family::Semibold, 13.0f}, current_palette().text);
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetCursorScreenPos().y));
}

void help_text(std::string_view text) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 4.0f, pos.y));
    label(text, {Family::Proportional, 12.0f}, current_palette().text_secondary, std::max(1.0f, width - 4.0f));
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetCursorScreenPos().y));
}

void page_heading(std::string_view title) { label(title, text_style(TextStyle::Heading), current_palette().text); }

void separator_line() {
    float width = area_width();
    ImRect r = allocate(ImVec2(width, 1.0f));
    ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, im_col(current_palette().separator));
}

// ---------------------------------------------------------------- widgets

Response toggle_switch(std::string_view id, bool& value) {
    ImGuiID wid = id_of(id);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + kToggleSize.x, pos.y + kToggleSize.y));
    ImGui::ItemSize(kToggleSize);
    Response resp = behave(r, wid);
    note_item(id, r);
    if (resp.clicked) {
        value = !value;
        resp.changed = true;
    }
    // The animation value follows the flag over 0.12 s from wherever it is.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID anim_id = wid + 1;
    float* t = storage->GetFloatRef(anim_id, value ? 1.0f : 0.0f);
    float target = value ? 1.0f : 0.0f;
    if (*t != target) {
        float step = ImGui::GetIO().DeltaTime / kToggleSeconds;
        *t = target > *t ? std::min(target, *t + step) : std::max(target, *t - step);
        if (*t != target) request_repaint_soon();
    }

    bool dark = style_is_dark();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, im_col(toggle_track_colour(dark, *t)), kToggleSize.y / 2);
    ImVec2 knob(toggle_knob_x(r.Min.x, r.Max.x, *t), (r.Min.y + r.Max.y) / 2);
    dl->AddCircleFilled(ImVec2(knob.x, knob.y + 0.5f), kToggleKnobRadius, im_col(black_alpha(40)), 32);
    dl->AddCircleFilled(knob, kToggleKnobRadius, im_col(white_alpha(255)), 32);
    return resp;
}

bool segmented_control_index(std::string_view id, int& index, std::span<const std::string_view> labels) {
    const Palette& p = current_palette();
    FontSpec ft{Family::Proportional, kSegmentFontSize};
    std::vector<float> label_w;
    for (auto l : labels) label_w.push_back(text_size(ft, l).x);
    std::vector<float> seg_w = segment_widths(label_w);
    ImVec2 size(segmented_width(label_w), kSegmentedHeight);
    ImGuiID wid = id_of(id);
    ImRect area = allocate(size, 0);
    note_item(id, area);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(area.Min, area.Max, im_col(p.control_bg), 7.0f);
    bool changed = false;
    float x = area.Min.x + 2.0f;
    ImGui::PushID(int(wid));
    for (size_t i = 0; i < labels.size(); ++i) {
        ImRect seg(ImVec2(x, area.Min.y + 2.0f), ImVec2(x + seg_w[i], area.Min.y + 24.0f));
        std::string seg_id = "segment" + std::string(labels[i]);
        Response r = behave(seg, id_of(seg_id));
        if (r.clicked && index != int(i)) {
            index = int(i);
            changed = true;
        }
        bool selected = index == int(i);
        if (selected) {
            draw_shadow(dl, seg.Min, seg.Max, 5.0f, Shadow{ImVec2(0, 1), 3.0f, 0.0f, black_alpha(40)});
            dl->AddRectFilled(seg.Min, seg.Max, im_col(p.is_dark ? opaque(0x6C6C72) : opaque(0xFFFFFF)), 5.0f);
        }
        draw_text_centred(dl, seg.GetCenter(), ft, selected || r.hovered ? p.text : p.text_secondary, labels[i]);
        x += seg_w[i];
    }
    ImGui::PopID();
    return changed;
}

namespace {

// The character limit of a field. ImGui asks for each typed or pasted
// character before it goes in; what the field will hold afterwards is its
// length now, less the selection the character replaces, plus the characters
// of the same paste already let through (a paste asks for all of its
// characters before inserting any, so the field's state does not move
// between them; a typed character is inserted before the next is asked for).
struct EditState {
    size_t max_chars = 0;
    ImGuiID id = 0;
    struct Mark {
        int length, cursor, select_start, select_end;
        bool operator==(const Mark&) const = default;
    };
    std::optional<Mark> last;  // the field's state when the last character was let through
    size_t pending = 0;        // characters let through since the state last moved
};

bool takes_char(const std::string& text, EditState& e) {
    if (e.max_chars == 0) return true;
    ImGuiInputTextState* st = ImGui::GetInputTextState(e.id);
    if (!st) return count_code_points(text) + e.pending++ < e.max_chars;
    EditState::Mark now{st->CurLenW, st->Stb.cursor, st->Stb.select_start, st->Stb.select_end};
    if (e.last != now) e.pending = 0;
    size_t selected = size_t(std::abs(now.select_end - now.select_start));
    size_t after = size_t(now.length) - std::min(selected, size_t(now.length)) + e.pending;
    if (after >= e.max_chars) return false;
    e.last = now;
    ++e.pending;
    return true;
}

int text_edit_callback(ImGuiInputTextCallbackData* data) {
    auto* ctx = static_cast<std::pair<std::string*, EditState*>*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        std::string* s = ctx->first;
        s->resize(size_t(data->BufTextLen));
        data->Buf = s->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        if (!takes_char(*ctx->first, *ctx->second)) return 1;
    }
    return 0;
}

// ImGui keeps one edit state, of the field edited last, and takes it up
// again when that field is activated once more: undo history, caret and
// selection, whatever happened to the text meanwhile. An undo then replays
// edits of another text, at places that text may not have. So whenever the
// text under the field is not the one the field left when it was last drawn
// (a reload, a cleared key, a picker, another record under the same id), the
// state is dropped before the field is drawn again and its next activation
// starts afresh on the new text. A field being edited at that moment ends
// its edit: it never writes its old text over the new one, and a field whose
// text stayed as it was keeps its edit, caret and undo.
// While a field is edited, its caller may store its change in a form of its
// own (a cleaned-up list of names) and pass that back in the next frame:
// that is the field's own change, not someone else's — unless the window
// replaced all texts meanwhile (a reload).
void drop_edit_state_of_replaced_text(ImGuiID id, const std::string& text) {
    ImGuiContext& g = *GImGui;
    if (g.InputTextState.ID != id) return;
    const UiContext& u = ui();
    const UiContext::EditedField& field = u.edited_field;
    if (field.id == id) {
        if (text == field.text) return;
        const bool own_change = field.changed && g.ActiveId == id && field.texts_replaced == u.texts_replaced;
        if (own_change) return;
    }
    if (g.ActiveId == id) ImGui::ClearActiveID();
    g.InputTextState.ID = 0;
}

// Keeps what the field that owns the edit state left, for the next frame.
void remember_edited_field(ImGuiID id, const std::string& text, bool changed) {
    if (GImGui->InputTextState.ID != id) return;
    UiContext& u = ui();
    u.edited_field.id = id;
    u.edited_field.text = text;
    u.edited_field.changed = changed;
    u.edited_field.texts_replaced = u.texts_replaced;
}

}  // namespace

Response themed_text_edit(std::string_view id, std::string& text, const TextFieldOptions& o) {
    const Palette& p = current_palette();
    std::string label = "##" + std::string(id);
    EditState state;
    state.max_chars = o.max_chars;
    state.id = ImGui::GetID(label.c_str());
    std::pair<std::string*, EditState*> ctx{&text, &state};
    drop_edit_state_of_replaced_text(state.id, text);
    ImGui::PushFont(font_of(o.font));
    if (o.colour) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(im_col(*o.colour)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, (kMinInteractSize.y - o.font.size) / 2));
    ImGui::SetNextItemWidth(o.width);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter;
    if (o.password) flags |= ImGuiInputTextFlags_Password;
    Response resp;
    if (o.multiline) {
        resp.changed = ImGui::InputTextMultiline(label.c_str(), text.data(), text.capacity() + 1,
                                                 ImVec2(o.width, o.height), flags, text_edit_callback, &ctx);
    } else {
        std::string hint(o.hint);
        resp.changed = ImGui::InputTextWithHint(label.c_str(), hint.c_str(), text.data(), text.capacity() + 1, flags,
                                                text_edit_callback, &ctx);
    }
    ImGui::PopStyleVar();
    if (o.colour) ImGui::PopStyleColor();
    ImGui::PopFont();
    remember_edited_field(state.id, text, resp.changed);
    resp.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    note_item(id, resp.rect);
    resp.hovered = ImGui::IsItemHovered();
    resp.focused = ImGui::IsItemActive();
    // ImGui 1.86 shows hints on single-line fields only.
    if (o.multiline && !o.hint.empty() && text.empty() && !resp.focused) {
        ImVec2 at(resp.rect.Min.x + 6.0f, resp.rect.Min.y + (kMinInteractSize.y - o.font.size) / 2);
        draw_text(ImGui::GetWindowDrawList(), at, o.font, p.text_faint, o.hint, std::max(1.0f, o.width - 12.0f));
    }
    if (resp.focused) stroke_centred(ImGui::GetWindowDrawList(), resp.rect.Min, resp.rect.Max, p.accent, kWidgetRounding, 2.0f);
    return resp;
}

bool nav_row(std::string_view id, std::string_view glyph, std::string_view label_text, bool selected) {
    const Palette& p = current_palette();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    ImRect r(pos, ImVec2(pos.x + width, pos.y + kNavRowHeight));
    ImGui::ItemSize(r.GetSize());
    Response resp = behave(r, id_of(id));
    note_item(id, r);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected) dl->AddRectFilled(r.Min, r.Max, im_col(p.accent), 7.0f);
    else if (resp.hovered) dl->AddRectFilled(r.Min, r.Max, im_col(p.is_dark ? white_alpha(14) : black_alpha(14)), 7.0f);
    float cy = (r.Min.y + r.Max.y) / 2;
    Rgba white = white_alpha(255);
    draw_text_centred(dl, ImVec2(r.Min.x + 19.0f, cy), {Family::Symbols, 16.0f}, selected ? white : p.accent, glyph);
    draw_text_left_centred(dl, r.Min.x + 36.0f, cy, kBody, selected ? white : p.text, label_text);
    return resp.clicked;
}

Response pill_tab(std::string_view id, std::string_view label_text, bool selected, bool dot) {
    const Palette& p = current_palette();
    FontSpec ft{selected ? Family::Semibold : Family::Proportional, kPillFontSize};
    float w = pill_tab_width(text_size(ft, label_text).x, dot);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + w, pos.y + kPillHeight));
    ImGui::ItemSize(r.GetSize());
    Response resp = behave(r, id_of(id));
    note_item(id, r);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Rgba fill = selected ? p.accent : resp.hovered ? p.control_hover_bg : p.control_bg;
    dl->AddRectFilled(r.Min, r.Max, im_col(fill), 13.0f);
    float cy = (r.Min.y + r.Max.y) / 2;
    if (dot) dl->AddCircleFilled(ImVec2(r.Min.x + 14.0f, cy), 3.5f, im_col(selected ? white_alpha(255) : p.green), 16);
    draw_text_left_centred(dl, r.Min.x + (dot ? 24.0f : 12.0f), cy, ft, selected ? white_alpha(255) : p.text,
                           label_text);
    return resp;
}

namespace {

Response button_impl(std::string_view id, std::string_view text, Rgba text_colour, bool framed_idle,
                     bool framed_hover) {
    const WindowStyle& style = current_style();
    ImVec2 ts = text_size(kBody, text);
    ImVec2 size(ts.x + 2 * kButtonPadding.x, std::max(ts.y + 2 * kButtonPadding.y, kMinInteractSize.y));
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    Response resp = behave(r, id_of(id));
    note_item(id, r);
    WidgetState st = resp.held ? WidgetState::Active : resp.hovered ? WidgetState::Hovered : WidgetState::Inactive;
    const WidgetVisuals& v = style.visuals(st);
    bool framed = resp.hovered || resp.held ? framed_hover : framed_idle;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (framed) {
        dl->AddRectFilled(r.Min, r.Max, im_col(v.fill), v.rounding);
        if (v.outline.a) stroke_inside(dl, r.Min, r.Max, v.outline, v.rounding, v.outline_width);
    }
    draw_text_centred(dl, r.GetCenter(), kBody, text_colour, text);
    return resp;
}

}  // namespace

Response link_button(std::string_view id, std::string_view text) {
    return button_impl(id, text, current_palette().accent, false, false);
}

bool danger_text_button(std::string_view id, std::string_view text) {
    return button_impl(id, text, current_palette().red, false, true).clicked;
}

Response text_button(std::string_view id, std::string_view text) {
    return button_impl(id, text, current_palette().text, true, true);
}

Response number_field(std::string_view id, int& value, int min, int max, float width) {
    std::string label = "##" + std::string(id);
    const ImGuiID field_id = ImGui::GetID(label.c_str());
    // Typed into, the field uses the toolkit's one edit state, which it takes
    // up again on the next double-click like a text field does: the same
    // drop when the number was changed by something else. The field's text
    // is the number as "%d" writes it.
    drop_edit_state_of_replaced_text(field_id, std::to_string(value));
    ImGui::SetNextItemWidth(width);
    Response resp;
    resp.changed = ImGui::DragInt(label.c_str(), &value, 1.0f, min, max, "%d", ImGuiSliderFlags_AlwaysClamp);
    remember_edited_field(field_id, std::to_string(value), resp.changed);
    resp.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    note_item(id, resp.rect);
    resp.hovered = ImGui::IsItemHovered();
    resp.focused = ImGui::IsItemActive();
    return resp;
}

namespace {
const float kSliderHandleRadius = kMinInteractSize.y / 2.5f;

std::string slider_value_text(int value, std::string_view suffix) { return std::to_string(value) + std::string(suffix); }
}  // namespace

float value_slider_width(int max, std::string_view suffix) {
    return kSliderWidth + kRowGap + button_width(slider_value_text(max, suffix));
}

bool value_slider(std::string_view id, int& value, int min, int max, std::string_view suffix) {
    const WindowStyle& style = current_style();
    const Palette& p = style.palette;
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = value_slider_width(max, suffix);
    ImRect r(pos, ImVec2(pos.x + kSliderWidth, pos.y + kMinInteractSize.y));
    ImGui::ItemSize(ImVec2(width, kMinInteractSize.y));
    Response resp = behave(r, id_of(id));
    note_item(id, r);
    float rail_left = r.Min.x + kSliderHandleRadius, rail_right = r.Max.x - kSliderHandleRadius;
    bool changed = false;
    if (resp.held && max > min) {
        float f = std::clamp((ImGui::GetIO().MousePos.x - rail_left) / (rail_right - rail_left), 0.0f, 1.0f);
        int v = min + int(std::lround(f * float(max - min)));
        if (v != value) {
            value = v;
            changed = true;
        }
    }
    float f = max > min ? std::clamp(float(value - min) / float(max - min), 0.0f, 1.0f) : 0.0f;
    float cy = r.GetCenter().y;
    float hx = rail_left + (rail_right - rail_left) * f;
    WidgetState st = resp.held ? WidgetState::Active : resp.hovered ? WidgetState::Hovered : WidgetState::Inactive;
    const WidgetVisuals& v = style.visuals(st);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 rail_min(r.Min.x, cy - kSliderRail / 2), rail_max(r.Max.x, cy + kSliderRail / 2);
    dl->AddRectFilled(rail_min, rail_max, im_col(style.visuals(WidgetState::Inactive).fill), kSliderRail / 2);
    dl->AddRectFilled(rail_min, ImVec2(hx, rail_max.y), im_col(p.accent), kSliderRail / 2);
    dl->AddCircleFilled(ImVec2(hx, cy), kSliderHandleRadius, im_col(v.fill), 32);
    dl->AddCircle(ImVec2(hx, cy), kSliderHandleRadius, im_col(v.foreground), 32, v.foreground_width);

    std::string text = slider_value_text(value, suffix);
    ImVec2 box_min(r.Max.x + kRowGap, r.Min.y);
    ImVec2 box_max(box_min.x + button_width(text), r.Max.y);
    const WidgetVisuals& idle = style.visuals(WidgetState::Inactive);
    dl->AddRectFilled(box_min, box_max, im_col(idle.fill), idle.rounding);
    draw_text_centred(dl, ImVec2((box_min.x + box_max.x) / 2, cy), kBody, p.text, text);
    return changed;
}

StyledText symbol_text(std::string_view glyph, float size) {
    return StyledText{std::string(glyph), FontSpec{Family::Symbols, size}};
}

std::string symbol_glyph(std::string_view name) {
    auto cp = icons::symbol_codepoint(name);
    if (!cp) return {};
    std::string out;
    append_utf8(out, *cp);
    return out;
}

Response interact(std::string_view id, ImRect rect) {
    note_item(id, rect);
    return behave(rect, id_of(id));
}

}  // namespace vestrel::gui
