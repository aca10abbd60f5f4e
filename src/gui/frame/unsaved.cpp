#include "gui/frame/unsaved.hpp"

#include "gui/frame/frame.hpp"
#include "gui/frame/sidebar.hpp"
#include "gui/frame/window_requests.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

constexpr char kQuestionId[] = "quit_question";
constexpr float kQuestionWidth = 420.0f;
constexpr std::string_view kNothingSaved = " – solange wird nichts gespeichert.";

constexpr float kWarningRounding = 10.0f;
constexpr float kWarningMarginX = 12.0f;
constexpr float kWarningMarginY = 8.0f;
constexpr float kWarningGlyphSize = 15.0f;
constexpr float kWarningSpaceBelow = 8.0f;

void ask(SettingsWindow& w, QuitBy by) {
    // The question replaces any other dialog: a symbol not yet chosen is
    // not chosen.
    w.symbol_picker_state = SymbolPickerState{};
    if (!w.quit_question || by == QuitBy::Menu) w.quit_question = by;
    if (w.platform.host) w.platform.host->request_repaint();
}

void quit_as_asked(SettingsWindow& w, QuitBy by) {
    w.quit_question.reset();
    if (by == QuitBy::Menu) {
        quit_from_menu(*w.engine_link, w.platform.exit_process);
    } else if (w.platform.host) {
        w.platform.host->close_for_good();
    }
}

}  // namespace

bool unsaved_changes(SettingsWindow& w) {
    if (w.engine_shared.mutex) w.engine_shared.with_state([&](const engine::SharedState& s) { saves_reported(w, s); });
    return !w.saved_config || w.config != *w.saved_config;
}

void config_adopted(SettingsWindow& w) { w.saved_config = std::make_shared<const config::Config>(w.config); }

void saves_reported(SettingsWindow& w, const engine::SharedState& s) {
    // A reload the frame has not adopted yet goes first: a save reported
    // beside it came after it.
    if (s.reloaded_config || s.saved_config_changes == w.saved_config_seen) return;
    w.saved_config_seen = s.saved_config_changes;
    if (s.saved_config) w.saved_config = s.saved_config;
}

void quit_requests(SettingsWindow& w) {
    WindowHost* host = w.platform.host;
    if (!w.menu_bar_icon && host && host->close_requested() && unsaved_changes(w)) {
        host->cancel_close();
        ask(w, QuitBy::Close);
    }
    if (w.requests && w.requests->take_quit()) {
        if (!unsaved_changes(w)) {
            quit_from_menu(*w.engine_link, w.platform.exit_process);
            return;
        }
        if (host) {
            host->set_visible(true);
            host->focus();
        }
        ask(w, QuitBy::Menu);
    }
}

std::optional<std::string> not_saved_text(const SettingsWindow& w) {
    if (w.config_error) return "Die Config-Datei hat einen Fehler" + std::string(kNothingSaved);
    if (auto invalid = config_validity(w.config)) return *invalid + std::string(kNothingSaved);
    return std::nullopt;
}

void quit_question_host(SettingsWindow& w) {
    if (!w.quit_question) return;
    const QuitBy by = *w.quit_question;
    if (!unsaved_changes(w)) {
        quit_as_asked(w, by);
        return;
    }
    if (!begin_dialog(kQuestionId)) return;
    const Palette& p = current_palette();
    ImGui::Dummy(ImVec2(kQuestionWidth, 0.0f));
    label("Änderungen nicht gespeichert", FontSpec{Family::Semibold, 15.0f}, p.text);
    vspace(2.0f);
    if (auto why = not_saved_text(w)) label(*why, kBody, p.red, kQuestionWidth);
    label("Beendest du vestrel jetzt, gehen die Änderungen seit dem letzten Speichern verloren.", kBody,
          p.text_secondary, kQuestionWidth);
    vspace(8.0f);

    // The buttons at the right: "Zurück" outermost.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    const float height = kMinInteractSize.y;
    RightToLeft right(pos.x, pos.x + kQuestionWidth, pos.y + height / 2);
    right.place(ImVec2(button_width("Zurück"), height));
    bool back = text_button("quit-back", "Zurück").clicked;
    right.place(ImVec2(button_width("Verwerfen und beenden"), height));
    bool discard = danger_text_button("quit-discard", "Verwerfen und beenden");
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(kQuestionWidth, height));

    back = back || dialog_close_gesture();
    if (back || discard) ImGui::CloseCurrentPopup();
    end_dialog();
    if (discard) {
        quit_as_asked(w, by);
    } else if (back) {
        w.quit_question.reset();
    }
}

void pinned_validity_warning(const SettingsWindow& w, float width) {
    std::optional<std::string> invalid = config_validity(w.config);
    if (!invalid) return;
    const std::string text = *invalid + std::string(kNothingSaved);
    const Palette& p = current_palette();
    const ErrorFrameColours colours = error_frame_colours(p);
    const std::string glyph = symbol_glyph("warning-circle");
    const FontSpec glyph_font{Family::Symbols, kWarningGlyphSize};
    const ImVec2 glyph_size = text_size(glyph_font, glyph);
    const float text_left = kWarningMarginX + glyph_size.x + kRowGap;
    const float wrap = std::max(1.0f, width - text_left - kWarningMarginX);
    const ImVec2 size = text_size(kBody, text, wrap);
    const float height = std::max(size.y, glyph_size.y) + 2 * kWarningMarginY;

    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + width, pos.y + height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, im_col(unpremultiply(colours.fill)), kWarningRounding);
    stroke_inside(dl, r.Min, r.Max, unpremultiply(colours.stroke), kWarningRounding, 1.0f);
    const float centre_y = r.GetCenter().y;
    draw_text_left_centred(dl, pos.x + kWarningMarginX, centre_y, glyph_font, p.red, glyph);
    draw_text(dl, ImVec2(pos.x + text_left, centre_y - size.y / 2), kBody, p.text, text, wrap);
    ImGui::ItemSize(r.GetSize());
    note_item("validity-warning", r);
    vspace(kWarningSpaceBelow);
}

}  // namespace vestrel::gui
