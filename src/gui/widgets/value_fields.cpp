/*
 * Builds composite form rows out of the basic widgets, next to a few plain helpers for status
 * texts and names. A service state first becomes a text with a colour and is then drawn as one
 * row. Rows placed by hand remember the cursor, let their fields move it, then put it back and
 * reserve the full row, so the next row starts below. Fields in a row go through a RightToLeft, so
 * the first one placed stands rightmost. Edits land in the caller's strings within the same frame.
 */
#include "gui/widgets/value_fields.hpp"

#include "gui/widgets/draw.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

namespace vestrel::gui {

namespace {
}  // namespace

// Filled by position: all four members have the same type, so a changed order here or in the
// struct would still compile and swap colours.
StatusColours status_colours(const Palette& p) { return {p.text_faint, p.green, p.red, p.orange}; }

StatusText service_status_text(const StatusColours& c, const live::ServiceStatus& status,
                               std::string_view connected_text) {
    namespace st = live::service_status;
    if (std::holds_alternative<st::Off>(status)) return {"Nicht eingerichtet", c.off};
    if (std::holds_alternative<st::Connecting>(status)) return {"Verbindet …", c.connecting};
    if (auto* ok = std::get_if<st::Connected>(&status)) {
        if (ok->text.empty()) return {std::string(connected_text), c.connected};
        return {fmt::format("{} ({})", connected_text, ok->text), c.connected};
    }
    // std::get throws std::bad_variant_access for another alternative, so a new service state
    // needs its own branch above.
    const auto& failed = std::get<st::Failed>(status);
    return {fmt::format("Nicht erreichbar: {}", truncate_chars(failed.error, kServiceErrorChars)), c.failed};
}

void status_dot_row(std::string_view text, Rgba colour, const FieldFn& right) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    float cy = pos.y + kRowHeight / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(ImVec2(pos.x + kStatusDotBox / 2, cy), kStatusDotRadius, im_col(colour), 24);
    float text_x = pos.x + kStatusDotBox + kRowGap;
    draw_text_left_centred(dl, text_x, cy, kBody, colour, text);
    if (right) {
        RightToLeft rtl(text_x + text_size(kBody, text).x + kRowGap, pos.x + width, cy);
        // The scope is the same for every status row: two rows under one parent scope need
        // different field ids.
        ImGui::PushID("status-row");
        right(rtl);
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, kRowHeight));
}

void service_status_line(const StatusColours& colours, const live::ServiceStatus& status,
                         std::string_view connected_text) {
    StatusText t = service_status_text(colours, status, connected_text);
    status_dot_row(t.text, t.colour);
}

bool combo_item(std::string_view text, bool selected) {
    std::string s(text);
    bool chosen = ImGui::Selectable(s.c_str(), selected);
    if (selected) ImGui::SetItemDefaultFocus();
    return chosen;
}

void pair_list_editor(std::string_view salt, std::string_view title, std::vector<config::Pair>& pairs) {
    std::string salt_text(salt);
    form_row(title, [&](RightToLeft& rtl) {
        // The field callback runs inside form_row, so a new empty pair is already drawn by the
        // loop below in this frame.
        if (row_icon_button(rtl, salt_text + "-add", "plus", "Hinzufügen")) pairs.push_back(config::Pair{});
    });
    std::optional<size_t> remove;
    ImGui::PushID(salt_text.c_str());
    for (size_t i = 0; i < pairs.size(); ++i) {
        // The index keeps the repeated "name" and "value" ids apart. After a removal the later
        // pairs move up one id; themed_text_edit drops an edit state whose text no longer matches.
        ImGui::PushID(int(i));
        ImVec2 pos = ImGui::GetCursorScreenPos();
        ImVec2 remove_size = icon_button_size(symbol_glyph("x"));
        float h = std::max(kMinInteractSize.y, remove_size.y);
        float cy = pos.y + h / 2;
        float x = pos.x;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kMinInteractSize.y / 2));
        themed_text_edit("name", pairs[i].name, field_options("Name", kPairNameWidth));
        x += kPairNameWidth + kPairGap;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kMinInteractSize.y / 2));
        themed_text_edit("value", pairs[i].value, field_options("Wert", kPairValueWidth));
        // Relative to the line's start, the value field begins at 104 + 6 = 110 and the remove
        // button at 110 + 136 + 6 = 252.
        x += kPairValueWidth + kPairGap;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - remove_size.y / 2));
        if (icon_button(fmt::format("{}-remove-{}", salt_text, i), "x", "Entfernen").clicked) remove = i;
        ImGui::SetCursorScreenPos(pos);
        ImGui::ItemSize(ImVec2(area_width(), h));
        vspace(kPairGap);
        ImGui::PopID();
    }
    ImGui::PopID();
    // Erasing inside the loop would shift the pairs still to be drawn.
    if (remove) pairs.erase(pairs.begin() + ptrdiff_t(*remove));
}

std::vector<std::string> collect_known_names(std::span<const std::string> names,
                                             const std::map<std::string, bool>& known) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        // Only the key counts: a name mapped to false is kept too, and duplicates in the list
        // stay.
        if (known.count(n)) out.push_back(n);
    }
    return out;
}

ScopedMaxWidth::ScopedMaxWidth(float width) {
    float x = ImGui::GetCursorScreenPos().x;
    UiContext& u = ui();
    // The edge is an absolute x, and area_width() already respects the enclosing limit, so nesting
    // can only narrow: 400 inside a 300 wide area stays 300.
    float right = x + std::min(width, area_width());
    u.area_right.push_back(right);
}

// Pops the newest limit, so scopes must end in reverse order; card() uses the same stack.
ScopedMaxWidth::~ScopedMaxWidth() { ui().area_right.pop_back(); }

void card_body(const std::function<void()>& content) {
    card([&] {
        // Pushed inside the card's body, so the gap below the card keeps the outer spacing.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemSpacing, 0.0f));
        content();
        ImGui::PopStyleVar();
    });
}

TextFieldOptions field_options(std::string_view hint, float width) {
    TextFieldOptions o;
    o.hint = hint;
    o.width = width;
    return o;
}

bool row_text_field(RightToLeft& rtl, std::string_view id, std::string& text, float width, std::string_view hint,
                    bool password) {
    rtl.place(ImVec2(width, kMinInteractSize.y));
    TextFieldOptions o = field_options(hint, width);
    o.password = password;
    return themed_text_edit(id, text, o).changed;
}

bool row_icon_button(RightToLeft& rtl, std::string_view id, std::string_view symbol, std::string_view hover,
                     bool enabled) {
    rtl.place(icon_button_size(symbol_glyph(symbol)));
    ImGui::BeginDisabled(!enabled);
    bool clicked = icon_button(id, symbol, hover).clicked;
    ImGui::EndDisabled();
    return clicked && enabled;
}

bool row_button(RightToLeft& rtl, std::string_view id, std::string_view text) {
    rtl.place(ImVec2(button_width(text), kMinInteractSize.y));
    return text_button(id, text).clicked;
}

std::optional<std::string> optional_from_edit(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace vestrel::gui
