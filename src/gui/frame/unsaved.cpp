#include "gui/frame/unsaved.hpp"

#include "config/store.hpp"
#include "gui/frame/frame.hpp"
#include "gui/frame/window_requests.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

namespace vestrel::gui {

namespace {

constexpr char kQuestionId[] = "quit_question";
constexpr char kReloadQuestionId[] = "reload_question";
constexpr float kQuestionWidth = 420.0f;
constexpr std::string_view kNothingSaved = " – solange wird nichts gespeichert.";
constexpr std::string_view kReloadWaits =
    "Die Config-Datei wurde außerhalb geändert – deine Änderungen sind noch nicht gespeichert.";

constexpr float kWarningRounding = 10.0f;
constexpr float kWarningMarginX = 12.0f;
constexpr float kWarningMarginY = 8.0f;
constexpr float kWarningGlyphSize = 15.0f;
constexpr float kWarningSpaceBelow = 8.0f;
constexpr FontSpec kNoticeDetail{Family::Monospace, 11.5f};

// The configuration the window edits is the file's as far as it knows.
bool differs_from_file(const SettingsWindow& w) { return !w.saved_config || w.config != *w.saved_config; }

void close_other_dialogs(SettingsWindow& w) {
    // A question replaces any other dialog: a symbol not yet chosen is not
    // chosen.
    w.symbol_picker_state = SymbolPickerState{};
    if (w.platform.host) w.platform.host->request_repaint();
}

void ask(SettingsWindow& w, QuitBy by) {
    close_other_dialogs(w);
    if (!w.quit_question || by == QuitBy::Menu) w.quit_question = by;
}

// The reload replaces the edited configuration. The file's own text is what
// the file holds; a text read from a copy is not: the file holds what it
// held, and the text becomes the file's once the engine reports it saved.
void adopt_reload(SettingsWindow& w, config::Config reloaded) {
    w.config = std::move(reloaded);
    w.config_error.reset();
    w.started_empty = false;
    if (!w.reload_from_copy) {
        config_adopted(w);
    } else if (w.reload_in_question) {
        // Asked about, the copy's text stood in for the file's meanwhile.
        w.saved_config = w.file_beside_copy;
    }
    w.reload_in_question.reset();
    w.reload_from_copy = false;
    w.file_beside_copy.reset();
    config_replaced(w);
}

// Two buttons at the right end of a dialog's row, `outer` outermost; which
// one was clicked (none in a frame without a click).
struct DialogButtons {
    bool outer = false;
    bool inner = false;
};
DialogButtons dialog_buttons(std::string_view outer_id, std::string_view outer_text, std::string_view inner_id,
                             std::string_view inner_text, bool inner_danger) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    const float height = kMinInteractSize.y;
    RightToLeft right(pos.x, pos.x + kQuestionWidth, pos.y + height / 2);
    DialogButtons clicked;
    right.place(ImVec2(button_width(outer_text), height));
    clicked.outer = text_button(outer_id, outer_text).clicked;
    right.place(ImVec2(button_width(inner_text), height));
    clicked.inner = inner_danger ? danger_text_button(inner_id, inner_text) : text_button(inner_id, inner_text).clicked;
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(kQuestionWidth, height));
    return clicked;
}

void dialog_title(std::string_view text) {
    ImGui::Dummy(ImVec2(kQuestionWidth, 0.0f));
    label(text, FontSpec{Family::Semibold, 15.0f}, current_palette().text);
    vspace(2.0f);
}

// A button of a pinned notice: its id and text, or a symbol (a small icon
// button with the text as its hover text).
struct NoticeButton {
    std::string_view id;
    std::string_view text;
    std::string_view symbol;
    bool enabled = true;
};

// A notice pinned at the top of a section, `width` wide at the cursor: a
// frame tinted in `tint` (its colour times 0.16 as the fill, times 0.5 as
// the outline) holding a symbol in that colour, the text, an optional
// detail below it in the monospace style, and buttons at the right; 8
// points of space below. Returns the index of the button clicked.
std::optional<size_t> pinned_notice(std::string_view id, Rgba tint, std::string_view symbol, std::string_view text,
                                    std::string_view detail, std::span<const NoticeButton> buttons, float width) {
    const Palette& p = current_palette();
    const std::string glyph = symbol_glyph(symbol);
    const FontSpec glyph_font{Family::Symbols, kWarningGlyphSize};
    const ImVec2 glyph_size = text_size(glyph_font, glyph);
    float buttons_width = 0.0f;
    std::vector<ImVec2> button_sizes;
    for (const NoticeButton& b : buttons) {
        ImVec2 size = b.symbol.empty() ? ImVec2(button_width(b.text), kMinInteractSize.y)
                                       : icon_button_size(symbol_glyph(b.symbol));
        button_sizes.push_back(size);
        buttons_width += size.x + kRowGap;
    }
    const float text_left = kWarningMarginX + glyph_size.x + kRowGap;
    const float wrap = std::max(1.0f, width - text_left - kWarningMarginX - buttons_width);
    const ImVec2 text_block = text_size(kBody, text, wrap);
    const ImVec2 detail_block = detail.empty() ? ImVec2(0, 0) : text_size(kNoticeDetail, detail, wrap);
    const float gap = detail.empty() ? 0.0f : 2.0f;
    const float content = text_block.y + gap + detail_block.y;
    const float buttons_height = buttons.empty() ? 0.0f : kMinInteractSize.y;
    const float height = std::max({content, glyph_size.y, buttons_height}) + 2 * kWarningMarginY;

    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect r(pos, ImVec2(pos.x + width, pos.y + height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, im_col(unpremultiply(premultiplied_times(tint, 0.16f))), kWarningRounding);
    stroke_inside(dl, r.Min, r.Max, unpremultiply(premultiplied_times(tint, 0.5f)), kWarningRounding, 1.0f);
    const float centre_y = r.GetCenter().y;
    draw_text_left_centred(dl, pos.x + kWarningMarginX, centre_y, glyph_font, tint, glyph);
    const float top = centre_y - content / 2;
    draw_text(dl, ImVec2(pos.x + text_left, top), kBody, p.text, text, wrap);
    if (!detail.empty()) {
        draw_text(dl, ImVec2(pos.x + text_left, top + text_block.y + gap), kNoticeDetail, p.text, detail, wrap);
    }
    std::optional<size_t> clicked;
    RightToLeft right(pos.x, r.Max.x - kWarningMarginX, centre_y);
    for (size_t i = buttons.size(); i-- > 0;) {
        const NoticeButton& b = buttons[i];
        right.place(button_sizes[i]);
        ImGui::BeginDisabled(!b.enabled);
        bool hit = b.symbol.empty() ? text_button(b.id, b.text).clicked : icon_button(b.id, b.symbol, b.text).clicked;
        ImGui::EndDisabled();
        if (hit) clicked = i;
    }
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(r.GetSize());
    note_item(id, r);
    vspace(kWarningSpaceBelow);
    // The next notice starts where this one did.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetCursorScreenPos().y));
    return clicked;
}

// The engine's reports of saves and its answers are accounted for up to
// the state `s`.
void take_reports(SettingsWindow& w, const engine::SharedState& s) {
    w.saved_config_seen = s.saved_config_changes;
    w.answers_seen = s.apply_configs_answered;
}

void quit_as_asked(SettingsWindow& w, QuitBy by) {
    w.quit_question.reset();
    if (by == QuitBy::Menu) {
        quit_from_menu(*w.engine_link, w.platform.exit_process);
    } else if (w.platform.host) {
        w.platform.host->close_for_good();
    }
}

// Why the edits cannot be saved, apart from a change of the file outside
// (the question about a reload says that): the file's error, or else the
// first failing check, and a failed save. A save error tells only while the
// edits differ from the file: the engine keeps it until a save succeeds,
// also once the edits were taken back or the file was taken over them.
std::vector<std::string> why_not_saved(const SettingsWindow& w) {
    if (w.config_error) return {"Die Config-Datei hat einen Fehler" + std::string(kNothingSaved)};
    std::vector<std::string> why;
    if (auto invalid = config_validity(w.config)) why.push_back(*invalid + std::string(kNothingSaved));
    if (w.save_error && !w.save_error_outside && differs_from_file(w)) {
        why.push_back(fmt::format("Belegung nicht gespeichert: {}", *w.save_error));
    }
    return why;
}

std::optional<std::string> joined_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::nullopt;
    std::string text = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
    return text;
}

// The edits wait for the question about a file changed outside, or for the
// reload that brings it (a save found the change).
bool outside_change_waits(const SettingsWindow& w) {
    return w.reload_in_question || (w.save_error && w.save_error_outside && differs_from_file(w));
}

}  // namespace

bool unsaved_changes(SettingsWindow& w) {
    if (w.engine_shared.mutex) w.engine_shared.with_state([&](const engine::SharedState& s) { saves_reported(w, s); });
    return differs_from_file(w);
}

void config_adopted(SettingsWindow& w) { w.saved_config = std::make_shared<const config::Config>(w.config); }

void saves_reported(SettingsWindow& w, const engine::SharedState& s) {
    // A reload the frame has not taken yet goes first: a save reported
    // beside it came after it. One held aside keeps the report for its
    // decision.
    if (s.reloaded_config || w.reload_awaiting_answers) return;
    const bool new_report = s.saved_config_changes != w.saved_config_seen;
    // Answers without a new report were of changes not saved: the file
    // holds what it held.
    take_reports(w, s);
    if (!new_report || !s.saved_config) return;
    w.saved_config = s.saved_config;
    // The engine wrote what the window sent over the file it had reloaded:
    // the file holds the window's configuration again, and there is nothing
    // left to choose.
    w.reload_in_question.reset();
    w.file_beside_copy.reset();
}

void reload_reported(SettingsWindow& w, std::optional<config::Config> reloaded, const engine::SharedState& s) {
    // A newer reload replaces an older one held aside.
    if (reloaded) {
        w.reload_awaiting_answers = std::move(reloaded);
        w.reload_from_copy = s.reloaded_from_copy;
    }
    if (!w.reload_awaiting_answers) return;
    const bool new_report = s.saved_config_changes != w.saved_config_seen;
    // The engine clears its report of a save when it reloads: a report
    // beside the reload is of a save after it, over the reloaded file (whose
    // bytes the engine kept as a copy). The file holds what the window sent;
    // the report, taken next, says which.
    if (new_report && s.saved_config) {
        w.reload_awaiting_answers.reset();
        w.reloads_shown = s.reloaded_config_changes;
        return;
    }
    // The engine takes what the window sent one at a time between its looks
    // at the file: a change not answered yet comes after the reload (the
    // engine saves none made before the window showed it) and its answer
    // tells what the file holds. Nothing is decided until it is answered.
    if (s.apply_configs_answered != w.applies_sent) return;
    // Saves before the reload, whose publication cleared the report: the
    // engine saves in the order it was sent, so what the window sent last
    // was saved when every answer since the report last taken was a save.
    if (new_report && s.saved_config_changes - w.saved_config_seen == s.apply_configs_answered - w.answers_seen &&
        w.last_sent) {
        w.saved_config = w.last_sent;
    }
    take_reports(w, s);
    config::Config file = std::move(*w.reload_awaiting_answers);
    w.reload_awaiting_answers.reset();
    // Decided below: adopted, found to be what the file held, or asked about.
    w.reloads_shown = s.reloaded_config_changes;
    // A reload from a copy is an outside change a save went over: the
    // window's saved changes are not in it, and the question asks.
    if (file == w.config || (!differs_from_file(w) && !w.reload_from_copy)) {
        // A copy's text that is the window's own is not the file's either:
        // it goes to the file, as taken it would.
        const bool from_copy = w.reload_from_copy;
        adopt_reload(w, std::move(file));
        if (from_copy && differs_from_file(w) && may_save(w)) send_config(w);
        return;
    }
    // The file holds what the window knew it held, only its stamp changed
    // (made writable again, touched): the engine reloaded it because it ran
    // changes whose save failed. Nothing changed outside, so nothing is
    // asked; the changes go back to the engine, which saves them if it can.
    if (!w.reload_in_question && !w.config_error && w.saved_config && file == *w.saved_config) {
        if (may_save(w)) send_config(w);
        return;
    }
    // Changes the file does not hold: they stay, and the question asks. The
    // file holds what was reloaded; a newer reload replaces an older one. A
    // text read from a copy counts as the file's while it is asked about;
    // what the file does hold is kept for the answer (the question open
    // about an earlier copy already keeps it).
    if (!w.reload_from_copy) {
        w.file_beside_copy.reset();
    } else if (!w.reload_in_question || !w.file_beside_copy) {
        w.file_beside_copy = w.saved_config;
    }
    w.saved_config = std::make_shared<const config::Config>(file);
    w.reload_in_question = std::move(file);
    close_other_dialogs(w);
}

void save_outcomes_reported(SettingsWindow& w, const engine::SharedState& s) {
    w.save_error = s.save_error;
    w.save_error_outside = s.save_error_outside;
    // "Gespeichert." is no longer true of the file once a save failed.
    if (w.save_error) w.copy_notice.reset();
    if (s.save_copy_changes == w.save_copy_seen) return;
    w.save_copy_seen = s.save_copy_changes;
    if (s.save_copy) w.copy_notice = s.save_copy;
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
    std::vector<std::string> why = why_not_saved(w);
    if (!w.config_error && outside_change_waits(w)) why.emplace_back(kReloadWaits);
    return joined_lines(why);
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
    dialog_title("Änderungen nicht gespeichert");
    if (auto why = not_saved_text(w)) label(*why, kBody, p.red, kQuestionWidth);
    label("Beendest du vestrel jetzt, gehen die Änderungen seit dem letzten Speichern verloren.", kBody,
          p.text_secondary, kQuestionWidth);
    vspace(8.0f);
    // "Zurück" outermost.
    DialogButtons clicked = dialog_buttons("quit-back", "Zurück", "quit-discard", "Verwerfen und beenden", true);
    bool back = clicked.outer || dialog_close_gesture();
    const bool discard = clicked.inner;
    if (back || discard) ImGui::CloseCurrentPopup();
    end_dialog();
    if (discard) {
        quit_as_asked(w, by);
    } else if (back) {
        w.quit_question.reset();
    }
}

void reload_question_host(SettingsWindow& w) {
    // The question before quitting goes first; this one comes back after it.
    if (!w.reload_in_question || w.quit_question) return;
    if (!begin_dialog(kReloadQuestionId)) return;
    const Palette& p = current_palette();
    dialog_title("Config-Datei geändert");
    label("Die Datei wurde außerhalb von vestrel geändert, während hier Änderungen noch nicht gespeichert waren.",
          kBody, p.text_secondary, kQuestionWidth);
    if (auto why = joined_lines(why_not_saved(w))) label(*why, kBody, p.red, kQuestionWidth);
    label("Übernimmst du die Datei, gehen deine Änderungen verloren. Behältst du sie, werden sie gespeichert, "
          "sobald das möglich ist – der jetzige Inhalt der Datei bleibt dann als Kopie erhalten.",
          kBody, p.text_secondary, kQuestionWidth);
    vspace(8.0f);
    // Keeping the edits, which loses nothing, outermost. There is no third
    // way out: Escape and a click beside the dialog leave it open.
    DialogButtons clicked = dialog_buttons("reload-keep", "Meine Änderungen behalten", "reload-take",
                                           "Datei übernehmen", true);
    if (clicked.outer || clicked.inner) ImGui::CloseCurrentPopup();
    end_dialog();
    if (clicked.inner) {
        // The file's own: nothing to send back; but a text read from a copy
        // (the file holds the window's saved text) goes to the file, and is
        // unsaved until the engine reports it saved.
        const bool from_copy = w.reload_from_copy;
        adopt_reload(w, std::move(*w.reload_in_question));
        w.skip_send_at_frame_end = !from_copy;
    } else if (clicked.outer) {
        // The engine runs the reloaded configuration now: it gets the
        // window's back, to apply and save, as soon as that may be saved.
        // A copy's text stood in for the file's while asked about; the file
        // holds what it held.
        if (w.reload_from_copy) w.saved_config = w.file_beside_copy;
        w.reload_in_question.reset();
        w.reload_from_copy = false;
        w.file_beside_copy.reset();
        w.started_empty = false;
        if (may_save(w)) send_config(w);
    }
}

void pinned_notices(SettingsWindow& w, float width, bool settings) {
    const Palette& p = current_palette();
    if (settings) {
        if (auto invalid = config_validity(w.config)) {
            pinned_notice("validity-warning", p.red, "warning-circle", *invalid + std::string(kNothingSaved), {}, {},
                          width);
        }
    }
    if (w.save_error && differs_from_file(w)) {
        // A save that found the file changed outside is not tried again: the
        // file's text comes as a reload, and its question decides.
        const NoticeButton retry[] = {{"save-retry", "Erneut speichern", {}, may_save(w)}};
        const std::span<const NoticeButton> buttons = w.save_error_outside ? std::span<const NoticeButton>() : retry;
        if (pinned_notice("save-error", p.red, "warning-circle", "Belegung nicht gespeichert", *w.save_error, buttons,
                          width)) {
            send_config(w);
        }
    }
    if (w.copy_notice) {
        const NoticeButton dismiss[] = {{"copy-notice-dismiss", "Ausblenden", "x"}};
        if (pinned_notice("copy-notice", p.accent, "copy",
                          "Gespeichert. Was vorher in der Config-Datei stand, liegt als Kopie hier:",
                          config::display_path(*w.copy_notice), dismiss, width)) {
            w.copy_notice.reset();
        }
    }
}

}  // namespace vestrel::gui
