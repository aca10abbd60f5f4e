/*
 * Draws the sidebar and the configuration error frame, reading clicks in the same pass that draws.
 * Title and section rows flow down from the cursor, while the connection status is measured up
 * from the window's bottom edge and painted without moving the cursor. A click on a row changes
 * the window's `section`. The error frame lays out its content first and paints its background
 * afterwards, because its height depends on how the text wraps.
 */
#include "gui/frame/sidebar.hpp"

#include "gui/frame/frame.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace vestrel::gui {

namespace {
constexpr float kErrorFrameRounding = 10.0f;
constexpr float kErrorMargins[4] = {14.0f, 14.0f, 12.0f, 12.0f};  // left, right, top, bottom
}  // namespace

// A state that is neither searching nor connected gets the last text, so a new alternative of the
// variant would read as "Getrennt" until it has its own branch.
ConnectionStatus connection_status_text(const engine::DeviceStatus& status, const Palette& p) {
    if (std::holds_alternative<engine::device_status::Searching>(status)) {
        return {"Suche Gerät …", "Steck das AKP03E per USB an.", p.orange};
    }
    if (auto* c = std::get_if<engine::device_status::Connected>(&status)) {
        return {"Verbunden", c->info.model, p.green};
    }
    return {"Getrennt", "Das Gerät ist freigegeben.", p.text_faint};
}

ErrorFrameColours error_frame_colours(const Palette& p) {
    return {premultiplied_times(p.red, 0.16f), premultiplied_times(p.red, 0.5f)};
}

void sidebar_title() {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 8.0f, pos.y));
    label("vestrel", {Family::Semibold, 15.0f}, current_palette().text);
    // Undoes the indent of 8 but keeps the height the label used, so the rows start at the left
    // edge.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetCursorScreenPos().y));
}

void connection_status_block(const Snapshot& snap) {
    const Palette& p = current_palette();
    ConnectionStatus st = connection_status_text(snap.device, p);
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    // Measured from the window's inner rectangle, not the cursor, so the rows above do not push
    // the block down.
    float left = win->InnerRect.Min.x;
    float bottom = win->InnerRect.Max.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    FontSpec small{Family::Proportional, 11.5f};
    float detail_h = text_size(small, st.detail).y;
    float detail_top = bottom - detail_h;
    draw_text(dl, ImVec2(left + 8.0f, detail_top), small, p.text_secondary, st.detail);
    // At least 10 high, the width kept for the dot. With a bottom of 600, a detail height of 14
    // and a title height of 17, the detail starts at 586, the title at 567, and dot and title
    // centre on 575.5.
    float title_h = std::max(10.0f, text_size(kBody, st.title).y);
    float title_top = detail_top - 2.0f - title_h;
    float cy = title_top + title_h / 2;
    dl->AddCircleFilled(ImVec2(left + 8.0f + 5.0f, cy), 4.5f, im_col(st.colour), 24);
    draw_text_left_centred(dl, left + 8.0f + 10.0f + 2.0f, cy, kBody, p.text, st.title);
}

void sidebar(SettingsWindow& w, const Snapshot& snap) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemSpacing, 2.0f));
    sidebar_title();
    vspace(12.0f);
    for (const SectionRow& row : kSectionRows) {
        std::string id = "nav" + std::string(row.label);
        // The clicked row was compared with the old section, so it is passed as selected from the
        // next frame on.
        if (nav_row(id, symbol_glyph(row.symbol), row.label, w.section == row.section)) w.section = row.section;
    }
    connection_status_block(snap);
    ImGui::PopStyleVar();
}

void config_error_frame(SettingsWindow& w) {
    if (!w.config_error) return;
    const Palette& p = current_palette();
    ErrorFrameColours colours = error_frame_colours(p);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    // Kept at 1 or more: a width of 20 less the margins of 28 would give a wrap width of -8.
    float inner = std::max(1.0f, width - kErrorMargins[0] - kErrorMargins[1]);

    // Two channels let the content be drawn first and still lie on top: it goes to channel 1, the
    // background later to channel 0, and the merge puts channel 0 underneath.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    UiContext& u = ui();
    // `width` was taken before this narrower right edge is pushed; the pop after the group must
    // match it, or later widgets would keep the edge.
    u.area_right.push_back(pos.x + width - kErrorMargins[1]);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + kErrorMargins[0], pos.y + kErrorMargins[2]));
    // The group makes the labels and the button one item, whose size gives the content's height
    // below.
    ImGui::BeginGroup();
    label("Die Config-Datei hat einen Fehler und wurde nicht geladen", {Family::Semibold, 13.0f}, p.text, inner);
    label(*w.config_error, {Family::Monospace, 11.5f}, p.text, inner);
    // At the start the window holds the empty configuration; when the file
    // broke later, the last one that loaded, with the edits since.
    label(w.started_empty ? "Korrigier die Datei – sie wird dann automatisch geladen – oder fang neu an."
                          : "Korrigier die Datei – sie wird dann automatisch geladen – oder überschreib sie mit der "
                            "Belegung aus dem Fenster.",
          kBody, p.text_secondary, inner);
    // A configuration that fails its checks is not written (the warning
    // above says why), as nothing else of it is.
    ImGui::BeginDisabled(config_validity(w.config).has_value());
    // The id stays the same while the text depends on `started_empty`.
    if (text_button("overwrite-file", w.started_empty ? "Mit leerer Belegung überschreiben"
                                                      : "Mit der Belegung aus dem Fenster überschreiben")
            .clicked) {
        // The error's text is already laid out for this frame; the next call returns at once
        // unless an error is set again.
        w.config_error.reset();
        w.started_empty = false;
        send_gui_command(*w.engine_link,
                         engine::command::ApplyConfig{std::make_shared<config::Config>(w.config), true});
    }
    ImGui::EndDisabled();
    ImGui::EndGroup();
    u.area_right.pop_back();
    // The group has no margins of its own: content 90 high gives a frame of 90 + 12 + 12 = 114.
    float height = ImGui::GetItemRectSize().y + kErrorMargins[2] + kErrorMargins[3];

    splitter.SetCurrentChannel(dl, 0);
    ImVec2 max(pos.x + width, pos.y + height);
    dl->AddRectFilled(pos, max, im_col(unpremultiply(colours.fill)), kErrorFrameRounding);
    stroke_inside(dl, pos, max, unpremultiply(colours.stroke), kErrorFrameRounding, 1.0f);
    splitter.Merge(dl);
    // Back to the corner to claim the whole frame as one item; the group alone would leave out the
    // bottom margin, and what follows would overlap it.
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, height));
    vspace(8.0f);
}

}  // namespace vestrel::gui
