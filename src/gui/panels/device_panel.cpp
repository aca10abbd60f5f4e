/*
 * Draws the device page from one snapshot: a status card with the command buttons, a data card
 * while a device is connected, and the log. Button clicks become engine commands sent over the
 * window's engine link, while clearing the log changes the shared engine state directly. The rows
 * paint text and shapes at computed screen positions, which does not move ImGui's cursor, so each
 * of them then reports its own size to the layout. The log card takes the height that is left and
 * therefore has to be drawn last.
 */
#include "gui/panels/device_panel.hpp"

#include "gui/binding/device_view.hpp"
#include "gui/platform/file_dialogs.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/value_fields.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <ctime>

namespace vestrel::gui {

namespace {

// This is a diameter: `status_row` halves it to a radius of 23 and also reserves it as the height
// of the whole row.
constexpr float kStatusCircle = 46.0f;
constexpr float kStatusGlyph = 24.0f;
constexpr float kLogMargin = 12.0f;
constexpr float kLogRounding = 10.0f;
constexpr float kLogRowSpacing = 3.0f;

const char* kReleaseHover = "Gibt das Gerät frei, z. B. für die Hersteller-Software. Die Displays gehen dabei aus.";
const char* kDisplayTestHover = "Zeigt vier Sekunden lang die Tastennummern 1–6 auf den Displays.";
const char* kBootImageHover =
    "Ersetzt das Bild, das das Gerät beim Einstecken zeigt. Es wird auf 320 × 240 zugeschnitten und liegt hinter "
    "allen sechs Tasten. Das Bild bleibt im Gerät gespeichert, bis du ein anderes aufspielst – das ursprüngliche "
    "lässt sich nicht zurückholen.";

// The width is measured from the text and reserved before the button is drawn, so the order of the
// calls decides the order of the buttons along the row.
Response placed_button(RightToLeft& rtl, std::string_view id, std::string_view text, bool link = false) {
    rtl.place(ImVec2(button_width(text), kMinInteractSize.y));
    return link ? link_button(id, text) : text_button(id, text);
}

void device_buttons(SettingsWindow& w, const Snapshot& snap, RightToLeft& rtl) {
    using namespace engine;
    const EngineLink& link = *w.engine_link;
    bool connected = std::holds_alternative<device_status::Connected>(snap.device);
    // Only the released state offers "Verbinden". Every other state, including those without a
    // working connection, offers "Trennen", so the device can also be given up while it is not
    // connected.
    if (std::holds_alternative<device_status::Released>(snap.device)) {
        if (placed_button(rtl, "device-connect", "Verbinden", true).clicked) send_gui_command(link, command::Connect{});
    } else {
        Response r = placed_button(rtl, "device-release", "Trennen");
        item_tooltip(kReleaseHover);
        if (r.clicked) send_gui_command(link, command::Release{});
    }
    if (placed_button(rtl, "device-reconnect", "Neu verbinden").clicked) send_gui_command(link, command::Reconnect{});
    // Both buttons are drawn in every state and merely disabled without a connection, so the row
    // keeps its layout. Their clicks are evaluated after `EndDisabled`, which keeps the file
    // dialog out of the disabled block.
    ImGui::BeginDisabled(!connected);
    Response test = placed_button(rtl, "device-display-test", "Display-Test");
    item_tooltip(kDisplayTestHover);
    Response boot = placed_button(rtl, "device-boot-image", "Startbild ändern …");
    item_tooltip(kBootImageHover);
    ImGui::EndDisabled();
    if (test.clicked) send_gui_command(link, command::DisplayTest{});
    if (boot.clicked) {
        auto chosen = file_choice(w).open("Startbild für das Gerät wählen", FileFilter{"Bilder", {"png", "jpg", "jpeg"}});
        // A cancelled dialog yields no path, and then no command is sent.
        if (chosen) send_gui_command(link, command::SetBootLogo{*chosen});
    }
}

void status_row(SettingsWindow& w, const Snapshot& snap) {
    const Palette& p = current_palette();
    ConnectionStatus st = connection_status_text(snap.device, p);
    bool connected = std::holds_alternative<engine::device_status::Connected>(snap.device);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 centre(pos.x + kStatusCircle / 2, pos.y + kStatusCircle / 2);
    // The circle behind the symbol is the status colour at 18 percent. The scaling is done on
    // premultiplied values, which are converted back for `im_col`.
    dl->AddCircleFilled(centre, kStatusCircle / 2, im_col(unpremultiply(premultiplied_times(st.colour, 0.18f))), 48);
    StyledText glyph = symbol_text(symbol_glyph(connected ? "plugs-connected" : "plugs"), kStatusGlyph);
    draw_text_centred(dl, centre, glyph.font, st.colour, glyph.text);

    float column_x = pos.x + kStatusCircle + 12.0f;
    FontSpec title{Family::Semibold, 16.0f};
    // A message from the engine takes precedence over the standard detail of the connection state.
    std::string detail = snap.device_message ? *snap.device_message : st.detail;
    float y = pos.y + 4.0f;
    draw_text(dl, ImVec2(column_x, y), title, p.text, st.title);
    y += text_size(title, st.title).y + 2.0f;
    draw_text(dl, ImVec2(column_x, y), kBody, p.text_secondary, detail);
    // The wider of the two text lines sets the left limit of the buttons, which get the space from
    // 12 pixels beyond it to the right edge.
    float column_right = column_x + std::max(text_size(title, st.title).x, text_size(kBody, detail).x);

    RightToLeft rtl(column_right + 12.0f, pos.x + width, centre.y);
    device_buttons(w, snap, rtl);
    // The buttons have moved the cursor. It goes back to the row's corner so that the row counts
    // as one item of full width, and the next widget starts below the circle.
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, kStatusCircle));
}

void info_rows(const engine::DeviceInfo& info, uint64_t inputs) {
    const Palette& p = current_palette();
    bool first = true;
    for (const auto& [name, value] : device_info_rows(info, inputs)) {
        if (!first) separator_line();
        first = false;
        // The init capture turns the structured binding into an ordinary reference. It points into
        // the vector that the loop keeps alive, so the callback may only run within this
        // iteration.
        form_row(name, [&, &value = value](RightToLeft& rtl) {
            rtl.place(text_size(kBody, value));
            label(value, kBody, p.text_secondary);
        });
    }
}

void log_row(const engine::LogEntry& e) {
    const Palette& p = current_palette();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    std::string time = log_time_text(e);
    float time_w = text_size(kMono, time).x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_text(dl, pos, kMono, p.text_faint, time);
    float x = pos.x + time_w + kItemSpacing;
    // In a very narrow area the time alone can use up the width. The lower bound keeps the wrap
    // width positive then.
    float wrap = std::max(1.0f, pos.x + area_width() - x);
    draw_text(dl, ImVec2(x, pos.y), kMono, log_level_colour(p, e.level), e.text, wrap);
    // The text is measured with the same wrap width it was drawn with. Otherwise a message of
    // several lines would overlap the next row.
    float h = std::max(text_size(kMono, time).y, text_size(kMono, e.text, wrap).y);
    ImGui::ItemSize(ImVec2(area_width(), h));
}

void log_list(const Snapshot& snap) {
    const Palette& p = current_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemSpacing, kLogRowSpacing));
    if (snap.log_ring.empty()) {
        label("Noch nichts passiert.", kBody, p.text_secondary);
    } else {
        for (const auto& e : snap.log_ring) log_row(e);
    }
    ImGui::PopStyleVar();
}

void log_panel(SettingsWindow& w) {
    float left = ImGui::GetCursorScreenPos().x;
    float width = area_width();
    section_header("Protokoll");
    // The button belongs on the header's line, but the header has already moved the cursor below
    // it. That position is kept here and restored at the end, so the button takes no height of its
    // own.
    ImVec2 after = ImGui::GetCursorScreenPos();
    // This reads the rectangle of the last item, so it has to come directly after the header and
    // before anything else is drawn.
    ImRect header(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    RightToLeft rtl(header.Max.x, left + width, header.GetCenter().y);
    const char* text = "Leeren";
    // This predicts the size of `SmallButton`, which keeps the horizontal frame padding but drops
    // the vertical one; hence the bare font size as height.
    rtl.place(ImVec2(ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetFontSize()));
    bool clicked = ImGui::SmallButton(text);
    note_item("log-clear", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    if (clicked) clear_log(w.engine_shared);
    ImGui::SetCursorScreenPos(after);
}

void log_card(const Snapshot& snap) {
    const Palette& p = current_palette();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    // The card fills the rest of the page but never falls below 2 × 12 + 40 = 64 pixels, which
    // leaves 40 for the list.
    float height = std::max(kLogMargin * 2 + 40.0f, ImGui::GetContentRegionAvail().y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + height), im_col(p.card_bg), kLogRounding);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + kLogMargin, pos.y + kLogMargin));
    // The scroll area's own background is made transparent so that the rounded card painted before
    // it stays visible.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_scroll_area("log", ImVec2(width - 2 * kLogMargin, height - 2 * kLogMargin));
    UiContext& u = ui();
    // Inside the scroll area the rows end at its right edge, not at the page's. The value can only
    // be read after the area has begun, and it must be popped before the area ends.
    u.area_right.push_back(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x);
    // The list stays at its end while it is scrolled there, so new entries
    // stay in view. A scroll is asked for only when the list has grown: one
    // asked for in every frame would keep the window drawing (ImGui takes
    // it in the next frame), and a list that shrinks or keeps its height
    // stays at its end anyway.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Storage and key belong to the scroll area's window, so both are fetched between its begin
    // and end.
    const ImGuiID height_key = ImGui::GetID("list-height");
    // The position is checked before the new rows are drawn. A list that fits completely has a
    // maximum of 0 and counts as being at its end.
    bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    log_list(snap);
    const float list_height = ImGui::GetCursorPosY();
    if (at_end && list_height > storage->GetFloat(height_key, 0.0f)) ImGui::SetScrollHereY(1.0f);
    // The height is stored when the list shrinks, too. If it falls from 300 to 20 after clearing,
    // the next entry that makes it 37 counts as growth again; against the old 300 it would not.
    storage->SetFloat(height_key, list_height);
    u.area_right.pop_back();
    end_scroll_area();
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, height));
}

}  // namespace

// Each half is padded to four lowercase hex digits: 0x5A and 0x1234 give "005a:1234".
std::string usb_id_text(uint16_t vendor, uint16_t product) { return fmt::format("{:04x}:{:04x}", vendor, product); }

std::vector<std::pair<std::string, std::string>> device_info_rows(const engine::DeviceInfo& info, uint64_t inputs) {
    return {
        {"Modell", info.model},
        {"USB-Kennung", usb_id_text(info.vendor_id, info.product_id)},
        {"Seriennummer", info.serial},
        {"Firmware", info.firmware},
        {"Protokoll", fmt::format("Version {}", info.protocol_version)},
        {"Eingaben seit Start", fmt::format("{}", inputs)},
    };
}

std::string log_time_text(const engine::LogEntry& e) {
    std::time_t t = std::time_t(e.time_sec < 0 ? 0 : e.time_sec);
    std::tm tm{};
    // On failure the row is still drawn, with no time in front of its text.
    if (!localtime_r(&t, &tm)) return {};
    return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Rgba log_level_colour(const Palette& p, uint8_t level) {
    switch (level) {
        case 1: return p.text;
        case 2: return p.green;
        case 3: return p.red;
        default: return p.text_secondary;
    }
}

void clear_log(const engine::EngineShared& shared) {
    shared.with_state([](engine::SharedState& s) { s.log_ring.clear(); });
}

void device_panel(SettingsWindow& w, const Snapshot& snap) {
    ScopedMaxWidth max_width(kDevicePanelMaxWidth);
    page_heading("Verbindung");
    card_body([&] {
        vspace(12.0f);
        status_row(w, snap);
        vspace(12.0f);
    });
    // The pointer refers to the status inside the snapshot and is null in every other state, in
    // which case the data card is left out.
    if (auto* c = std::get_if<engine::device_status::Connected>(&snap.device)) {
        vspace(4.0f);
        card_body([&] { info_rows(c->info, snap.input_count); });
    }
    vspace(6.0f);
    log_panel(w);
    log_card(snap);
}

}  // namespace vestrel::gui
