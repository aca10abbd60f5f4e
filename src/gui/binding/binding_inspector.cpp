/*
 * Draws the editor for the control selected in the device picture and stores changes in the
 * window's configuration. The entry function builds one editor context per frame, then branches on
 * the control kind; each branch works on a local record, passes its action slots through the
 * shared cards and stores the record last. A test run requested in a card travels back through one
 * optional and is sent to the engine only after that store. The heading and hint helpers leave the
 * configuration unchanged.
 */
#include "gui/binding/binding_inspector.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"
#include "core/unicode.hpp"
#include "gui/binding/action_editor.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/binding/key_display_editor.hpp"
#include "gui/binding/symbol_picker.hpp"
#include "gui/panels/panels.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

namespace vestrel::gui {

using config::Action;
using config::Show;

namespace {

// The text column starts 44 units right of the cursor: the square's 34 plus the gap of 10.
constexpr float kHeadingSquare = 34.0f;
constexpr float kHeadingRounding = 9.0f;
constexpr float kHeadingGlyph = 19.0f;
constexpr float kHeadingGap = 10.0f;

const char* kStartPageHint =
    "Auf dieser Seite nicht belegt – es gilt die Startseite. Sobald du hier etwas einstellst, gilt das.";
const char* kResultHint =
    "Auf einer Display-Taste erscheint das Ergebnis kurz anstelle der Belegung: grün mit Haken bei Erfolg, rot mit "
    "Kreuz bei einem Fehler (bei HTTP ab Status 400, mit dem Statuscode).";
const char* kGestureHint =
    "Mit langem Druck löst der kurze erst beim Loslassen aus, mit Doppelklick nach einer Drittelsekunde – so lassen "
    "sie sich unterscheiden.";

// A card whose content has no vertical spacing between items.
void tight_card(const std::function<void()>& content) {
    // The push sits inside the callback so that it covers the content alone. The horizontal
    // spacing keeps its value.
    card([&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
        content();
        ImGui::PopStyleVar();
    });
}

bool shows_result(const std::optional<Action>& a) {
    return a && (a->get<config::action::Http>() || a->get<config::action::Mqtt>());
}

// All cards give their editor the same label, so the id scope is what keeps the widgets of
// different slots apart. Cards shown together must therefore have different ids, such as "cw" and
// "press".
void action_card(std::string_view id, std::optional<Action>& slot, const ActionEditorCtx& ctx,
                 std::optional<Action>& test_request) {
    tight_card([&] {
        std::string scope(id);
        ImGui::PushID(scope.c_str());
        action_editor("Aktion", slot, ctx, test_request, false);
        ImGui::PopID();
    });
    if (shows_result(slot)) help_text(kResultHint);
}

// A key without a record on the edited page starts from an empty one. The store at the end takes
// the edits of both the display editor and the gesture cards.
void display_key(SettingsWindow& w, const Snapshot& snap, uint8_t index, const ActionEditorCtx& ctx,
                 std::optional<Action>& test_request) {
    const config::KeyConfig* found = config::page_key(w.config, w.edited_page, index);
    config::KeyConfig rec = found ? *found : config::KeyConfig{};
    bool picker = false;
    section_header("Anzeige");
    // Static, so the reference below has a living list to bind to when the snapshot carries no
    // entities.
    static const std::vector<live::HaEntity> kNoEntities;
    const auto& entities = snap.ha_entities ? *snap.ha_entities : kNoEntities;
    tight_card([&] { key_display_editor(rec, entities, picker, index, ctx.files); });
    // Every status other than Off counts as set up, whatever it says about the connection. A
    // GitLab token of blanks alone counts as missing.
    bool ha_set_up = !std::holds_alternative<live::service_status::Off>(snap.ha_status);
    bool token = !unicode::trim(w.config.gitlab.token).empty();
    if (auto hint = show_hint(rec.show, ha_set_up, token)) {
        if (hint->error) {
            warning_line(hint->text, current_palette().red);
        } else {
            help_text(hint->text);
        }
    }
    if (picker) open_symbol_picker(w, picker_target::Key{index, w.edited_page});
    gesture_slots(rec.action, rec.long_, rec.double_, ctx, test_request);
    vspace(6.0f);
    // The comparison comes first so that the button is drawn only for a non-empty record. It runs
    // after the editors, so it already sees this frame's edits.
    if (rec != config::KeyConfig{} && danger_text_button("clear-key", "Taste leeren")) rec = config::KeyConfig{};
    config::set_page_key(w.config, w.edited_page, index, std::move(rec));
}

void button(SettingsWindow& w, uint8_t index, const ActionEditorCtx& ctx, std::optional<Action>& test_request) {
    const config::ButtonConfig* found = config::page_button(w.config, w.edited_page, index);
    config::ButtonConfig rec = found ? *found : config::ButtonConfig{};
    // With page 2 open and no record for this button there, the hint appears if page 0 has one.
    // Page 0 itself has nothing to fall back to.
    if (!found && w.edited_page != 0 && config::page_button(w.config, 0, index)) help_text(kStartPageHint);
    gesture_slots(rec.action, rec.long_, rec.double_, ctx, test_request);
    vspace(6.0f);
    if (rec != config::ButtonConfig{} && danger_text_button("clear-button", "Belegung entfernen")) {
        rec = config::ButtonConfig{};
    }
    config::set_page_button(w.config, w.edited_page, index, std::move(rec));
}

void knob(SettingsWindow& w, uint8_t index, const ActionEditorCtx& ctx, std::optional<Action>& test_request) {
    // Page numbers count from 1, so page 2 uses `pages[1].knobs`. Page 0 and numbers past the list
    // use the top-level map.
    bool own_page = w.edited_page >= 1 && w.edited_page <= w.config.pages.size();
    const config::KnobMap& map = own_page ? w.config.pages[w.edited_page - 1].knobs : w.config.knobs;
    std::string name = config::control_map_name({config::ControlKind::Knob, index});
    auto it = map.find(name);
    config::KnobConfig rec = it != map.end() ? it->second : config::KnobConfig{};
    if (it == map.end() && own_page && w.config.knobs.count(name)) help_text(kStartPageHint);
    section_header("Nach rechts drehen");
    action_card("cw", rec.cw, ctx, test_request);
    section_header("Nach links drehen");
    action_card("ccw", rec.ccw, ctx, test_request);
    gesture_slots(rec.press, rec.long_, rec.double_, ctx, test_request);
    vspace(6.0f);
    if (rec != config::KnobConfig{} && danger_text_button("clear-knob", "Belegung entfernen")) rec = config::KnobConfig{};
    config::set_page_knob(w.config, w.edited_page, index, std::move(rec));
}

}  // namespace

KindHeading kind_heading(config::ControlKind kind) {
    switch (kind) {
        case config::ControlKind::Key: return {"square", "Taste mit Display"};
        case config::ControlKind::Button: return {"pill", "Taste ohne Display"};
        case config::ControlKind::Knob: return {"circle-notch", "Drehregler"};
    }
    return {};
}

std::string inspector_subtitle(const config::Config& cfg, uint64_t page, config::ControlKind kind) {
    std::string_view label = kind_heading(kind).label;
    if (cfg.pages.empty()) return std::string(label);
    // Both branches are made string views explicitly: mixing a string with a literal would create
    // a temporary string and leave the view dangling.
    std::string_view page_name = page >= 1 && page <= cfg.pages.size() ? std::string_view(cfg.pages[page - 1].name)
                                                                      : std::string_view("Start");
    return fmt::format("{} · Seite „{}“", label, page_name);
}

// Home Assistant and GitLab have two texts each, chosen by the flags, with the missing set-up
// marked as an error. The texts are literals, so the returned views stay valid.
std::optional<ShowHint> show_hint(std::optional<Show> show, bool ha_set_up, bool gitlab_token) {
    if (!show) return std::nullopt;
    switch (*show) {
        case Show::Output: return ShowHint{"Name, Symbol und Farbe je Gerät legst du unter „Audio“ fest."};
        case Show::Input: return ShowHint{"Name, Symbol und Farbe je Mikrofon legst du unter „Audio“ fest."};
        case Show::Ha:
            if (ha_set_up) {
                return ShowHint{"Die Taste zeigt den Zustand sofort, wenn er sich ändert. Klingel-Ereignisse und "
                                "Melder lassen sie blinken."};
            }
            return ShowHint{"Home Assistant ist noch nicht eingerichtet – das geht unter „Dienste“.", true};
        case Show::Gitlab:
            if (gitlab_token) {
                return ShowHint{
                    "Grün: erfolgreich. Rot: fehlgeschlagen. Blau: läuft. Abgefragt wird alle 20 Sekunden."};
            }
            return ShowHint{"Das GitLab-Token fehlt noch – das trägst du unter „Dienste“ ein.", true};
        case Show::Status:
            return ShowHint{"Grün, solange die Adresse antwortet (Status unter 400). Abgefragt wird alle 30 Sekunden."};
        case Show::Vpn:
            return ShowHint{"Zeigt, ob Tailscale verbunden ist – das funktioniert auch mit deinem Headscale-Server."};
        case Show::Media: return ShowHint{"Zeigt den Titel aus Spotify oder Apple Music."};
        default: return std::nullopt;
    }
}

void inspector_heading(config::ControlId control, uint64_t page, const config::Config& cfg) {
    const Palette& p = current_palette();
    KindHeading kind = kind_heading(control.kind);
    std::string title = config::control_name(control);
    std::string subtitle = inspector_subtitle(cfg, page, control.kind);
    FontSpec title_font{Family::Semibold, 16.0f};
    FontSpec sub_font{Family::Proportional, 11.5f};
    ImVec2 ts = text_size(title_font, title), ss = text_size(sub_font, subtitle);
    // Square and text block share the centre line `cy`. Text lines of 20 and 16 give a height of
    // 36, and the square starts 1 below the top; lines of 16 and 12 leave the height at the
    // square's 34.
    float height = std::max(kHeadingSquare, ts.y + ss.y);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float cy = pos.y + height / 2;
    ImVec2 sq_min(pos.x, cy - kHeadingSquare / 2), sq_max(pos.x + kHeadingSquare, cy + kHeadingSquare / 2);
    dl->AddRectFilled(sq_min, sq_max, im_col(p.accent), kHeadingRounding);
    draw_text_centred(dl, ImVec2((sq_min.x + sq_max.x) / 2, cy), FontSpec{Family::Symbols, kHeadingGlyph},
                      white_alpha(255), symbol_glyph(kind.symbol));
    float x = sq_max.x + kHeadingGap;
    float top = cy - (ts.y + ss.y) / 2;
    draw_text(dl, ImVec2(x, top), title_font, p.text, title);
    draw_text(dl, ImVec2(x, top + ts.y), sub_font, p.text_secondary, subtitle);
    // Draw-list calls do not move the layout cursor, so the space is reserved here; without this
    // the next widget would be drawn over the heading.
    ImGui::ItemSize(ImVec2(area_width(), height));
}

// The slots are references into the caller's record, which holds the edits on return. The closing
// hint appears once a long or double action is set, because either one delays the short press.
void gesture_slots(std::optional<Action>& press, std::optional<Action>& long_, std::optional<Action>& double_,
                   const ActionEditorCtx& ctx, std::optional<Action>& test_request) {
    section_header("Drücken");
    action_card("press", press, ctx, test_request);
    section_header("Lange drücken");
    action_card("long", long_, ctx, test_request);
    section_header("Doppelt drücken");
    action_card("double", double_, ctx, test_request);
    if (long_ || double_) help_text(kGestureHint);
}

// A configuration error disables the whole panel. BeginDisabled and EndDisabled must pair up, so
// there can be no early return between them.
void binding_inspector(SettingsWindow& w, const Snapshot& snap) {
    ImGui::BeginDisabled(w.config_error.has_value());
    if (!w.selected_control) {
        label("Klick links ein Bedienelement an.", kBody,
              current_palette().text_secondary);
    } else {
        ControlId c = *w.selected_control;
        // Widget ids are scoped by page and control: a field edited for one
        // record never writes into another.
        ImGui::PushID(fmt::format("inspector-{}-{}-{}", w.edited_page, int(c.kind), int(c.index)).c_str());
        inspector_heading(c, w.edited_page, w.config);
        vspace(4.0f);
        // Taken before the kind functions write to `w.config`, so the editors' context describes
        // one fixed state for the frame. Being declared before `ctx`, it also outlives it.
        const config::Config copy = w.config;
        ActionEditorCtx ctx{snap, copy, file_choice(w)};
        std::optional<Action> test_request;
        switch (c.kind) {
            case ControlKind::Key: display_key(w, snap, c.index, ctx, test_request); break;
            case ControlKind::Button: button(w, c.index, ctx, test_request); break;
            case ControlKind::Knob: knob(w, c.index, ctx, test_request); break;
        }
        // Placed after the switch, so the edited record is already in `w.config` when the command
        // goes out. The cards share one optional, so a frame sends at most one run.
        if (test_request) send_gui_command(*w.engine_link, engine::command::RunAction{std::move(*test_request), c});
        ImGui::PopID();
    }
    vspace(18.0f);
    ImGui::EndDisabled();
}

}  // namespace vestrel::gui
