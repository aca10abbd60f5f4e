/*
 * Lets the user search the symbol font in a modal dialog and writes the choice into the config.
 * `open_symbol_picker` only fills `w.symbol_picker_state`; from then on `symbol_picker_host` shows
 * the dialog frame by frame while a target is set. `symbol_picker` draws the content and reports a
 * result without touching the config, and `apply_symbol_choice` stores it at the target. Resetting
 * the state is what ends the dialog.
 */
#include "gui/binding/symbol_picker.hpp"

#include "config/bindings.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"
#include "icons/symbols.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

// Ten cells and nine gaps take 10 * 40 + 9 * 6 = 454 points, which leaves 14 of the width free at
// the right of the grid.
constexpr float kPickerWidth = 468.0f;
constexpr float kGridMaxHeight = 330.0f;
constexpr float kCellSize = 40.0f;
constexpr float kCellGap = 6.0f;
constexpr float kCellGlyphSize = 21.0f;
constexpr char kModalId[] = "symbol_picker";

// One cell of the grid: no frame until the pointer is over it.
bool symbol_cell(const std::string& name) {
    const WindowStyle& style = current_style();
    std::string glyph = symbol_glyph(name);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + kCellSize, pos.y + kCellSize));
    // The space is claimed before `ItemAdd` can refuse the cell, so a clipped cell still keeps its
    // place and its neighbours do not shift.
    ImGui::ItemSize(r.GetSize());
    ImGuiID id = ImGui::GetID(name.c_str());
    if (!ImGui::ItemAdd(r, id)) return false;
    bool hovered = false, held = false;
    bool clicked = ImGui::ButtonBehavior(r, id, &hovered, &held);
    note_item("symbol-" + name, r);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered || held) {
        // A held press wins over hovering when both are true.
        const WidgetVisuals& v = style.visuals(held ? WidgetState::Active : WidgetState::Hovered);
        dl->AddRectFilled(r.Min, r.Max, im_col(v.fill), v.rounding);
    }
    draw_text_centred(dl, r.GetCenter(), FontSpec{Family::SymbolsFill, kCellGlyphSize}, style.palette.text, glyph);
    hover_tooltip(hovered, id, name);
    return clicked;
}

}  // namespace

// Rounds up: 0 matches give 0 rows, 10 give (10 + 9) / 10 = 1 and 11 give 20 / 10 = 2.
size_t symbol_rows(size_t matches) { return (matches + kSymbolsPerRow - 1) / kSymbolsPerRow; }

SymbolPickerResult symbol_picker(std::string& search, bool& focus_request) {
    const Palette& p = current_palette();
    SymbolPickerResult result;
    // An item without height that holds the content at full width even when no grid is drawn.
    ImGui::Dummy(ImVec2(kPickerWidth, 0.0f));
    label("Symbol wählen", FontSpec{Family::Semibold, 15.0f}, p.text);
    // The request is used up at once, or the field would grab the focus again each frame.
    // `SetKeyboardFocusHere` aims at the next widget, so the text field has to follow directly.
    if (focus_request) {
        focus_request = false;
        ImGui::SetKeyboardFocusHere();
    }
    TextFieldOptions o;
    o.hint = "Suchen – englische Namen, z. B. speaker, play, folder, lightbulb";
    o.width = kPickerWidth;
    themed_text_edit("symbol-search", search, o);

    // Searched after the field is drawn, so the text typed in this frame already counts.
    std::vector<std::string> matches = icons::search_symbols(search);
    vspace(2.0f);
    if (matches.empty()) {
        label("Kein Symbol passt auf diesen Suchtext.", kBody, p.text_secondary);
    } else {
        size_t rows = symbol_rows(matches.size());
        // The clipper relies on equal row heights, so this must match what ImGui really advances
        // per row, spacing included. With a spacing of 6, 7 rows take 7 * 46 = 322 points, while 8
        // would take 368 and are capped at 330 and scroll.
        float row_h = kCellSize + ImGui::GetStyle().ItemSpacing.y;
        float height = std::min(kGridMaxHeight, float(rows) * row_h);
        begin_scroll_area("symbol-grid", ImVec2(kPickerWidth, height));
        ImGuiListClipper clipper;
        clipper.Begin(int(rows), row_h);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                for (size_t col = 0; col < kSymbolsPerRow; ++col) {
                    size_t i = size_t(row) * kSymbolsPerRow + col;
                    // The last row may be partly filled; with 23 matches it ends after three
                    // cells.
                    if (i >= matches.size()) break;
                    if (col > 0) ImGui::SameLine(0.0f, kCellGap);
                    if (symbol_cell(matches[i])) result.choice = matches[i];
                }
            }
        }
        end_scroll_area();
    }

    // Footer: the count on the left, the two buttons on the right.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float height = kMinInteractSize.y;
    FontSpec small{Family::Proportional, kWarningSize};
    draw_text_left_centred(ImGui::GetWindowDrawList(), pos.x, pos.y + height / 2, small, p.text_secondary,
                           fmt::format("{} Symbole", matches.size()));
    // Placement runs from the right edge, so the button placed first, "Abbrechen", ends up
    // rightmost.
    RightToLeft right(pos.x, pos.x + kPickerWidth, pos.y + height / 2);
    right.place(ImVec2(button_width("Abbrechen"), height));
    if (text_button("picker-cancel", "Abbrechen").clicked) result.cancel = true;
    right.place(ImVec2(button_width("Kein Symbol"), height));
    // The outer optional is set and the inner one empty, meaning "chosen: no symbol". Assigning
    // `std::nullopt` would clear the outer one and read as no choice at all.
    if (text_button("picker-none", "Kein Symbol").clicked) result.choice = std::optional<std::string>();
    // Placing the buttons moved the cursor; it goes back so that the footer counts as one line of
    // full width.
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(kPickerWidth, height));
    return result;
}

void open_symbol_picker(SettingsWindow& w, PickerTarget target) {
    w.symbol_picker_state.target = std::move(target);
    w.symbol_picker_state.search.clear();
    w.symbol_picker_state.focus_request = true;
}

void apply_symbol_choice(config::Config& cfg, const PickerTarget& target, const std::optional<std::string>& symbol) {
    if (auto* key = std::get_if<picker_target::Key>(&target)) {
        if (key->page > cfg.pages.size()) return;
        const config::KeyConfig* found = config::page_key(cfg, key->page, key->index);
        // Works on a copy of the whole record, so a symbol choice keeps the key's other settings.
        config::KeyConfig rec = found ? *found : config::KeyConfig{};
        rec.symbol = symbol;
        config::set_page_key(cfg, key->page, key->index, std::move(rec));
    } else if (auto* out = std::get_if<picker_target::Output>(&target)) {
        if (out->index < cfg.audio.outputs.size()) cfg.audio.outputs[out->index].symbol = symbol;
    } else if (auto* in = std::get_if<picker_target::Input>(&target)) {
        if (in->index < cfg.audio.inputs.size()) cfg.audio.inputs[in->index].symbol = symbol;
    }
}

void symbol_picker_host(SettingsWindow& w) {
    SymbolPickerState& st = w.symbol_picker_state;
    if (std::holds_alternative<picker_target::None>(st.target)) return;
    if (!begin_dialog(kModalId)) return;
    SymbolPickerResult r = symbol_picker(st.search, st.focus_request);
    bool closing = dialog_close_gesture();
    // Applied before the reset below, which wipes `st.target`. A choice therefore still counts
    // when a closing gesture falls in the same frame.
    if (r.choice) apply_symbol_choice(w.config, st.target, *r.choice);
    if (r.choice || r.cancel || closing) {
        st = SymbolPickerState{};
        ImGui::CloseCurrentPopup();
    }
    end_dialog();
}

}  // namespace vestrel::gui
