/*
 * Draws one optional action as form rows and edits it in place, frame by frame. action_editor
 * draws the kind row through action_kind_combo, then visits the action's variant with KindForm,
 * which passes it to the form of its kind. A sequence draws its steps by calling action_editor
 * again with nested set, which changes the kinds on offer and drops the test button. The kind
 * table links list positions to kinds, and its index is what the lookup, the filter and the
 * defaults exchange. A test run is not executed here: the action is copied into test_request for
 * the caller.
 */
#include "gui/binding/action_editor.hpp"

#include "gui/binding/action_forms.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/ui_context.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <variant>

namespace vestrel::gui {

using config::Action;
using config::ActionKind;
namespace action = config::action;

namespace {

constexpr float kKindComboWidth = 196.0f;
// Passed to the drop-down as the limit for the open list; the forms' short lists pass FLT_MAX
// instead.
constexpr float kKindListHeight = 520.0f;
constexpr float kStepGap = 4.0f;

}  // namespace

// An entry's index is its identity in the functions below and in the item names "kind-0" to
// "kind-23". Entry 0 has to stay the empty slot, since kind_entry searches from 1 and
// default_action_for_kind dereferences the kind of each later entry. The array would accept fewer
// than 24 rows and fill the rest with entries without a kind, which that dereference does not
// allow.
const std::array<KindEntry, kKindEntryCount> kKindEntries = {{
    {"Nichts", std::nullopt, KindOffer::OutsideSequences},
    {"Lautstärke ändern", ActionKind::Volume, KindOffer::Always},
    {"Stumm an/aus", ActionKind::Mute, KindOffer::Always},
    {"Ausgabegerät wechseln", ActionKind::CycleOutput, KindOffer::Always},
    {"Bestimmtes Ausgabegerät", ActionKind::SetOutput, KindOffer::Always},
    {"Eingabegerät wechseln", ActionKind::CycleInput, KindOffer::Always},
    {"Bestimmtes Eingabegerät", ActionKind::SetInput, KindOffer::Always},
    {"Mikrofon stumm an/aus", ActionKind::MicMute, KindOffer::Always},
    {"Musik steuern", ActionKind::Media, KindOffer::Always},
    {"App öffnen", ActionKind::App, KindOffer::Always},
    {"Link, Datei oder Ordner öffnen", ActionKind::Open, KindOffer::Always},
    {"Tastenkürzel senden", ActionKind::Hotkey, KindOffer::Always},
    {"Shell-Kommando", ActionKind::Shell, KindOffer::Always},
    {"Seite wechseln", ActionKind::Page, KindOffer::Always},
    {"Display-Helligkeit ändern", ActionKind::Brightness, KindOffer::Always},
    {"Home Assistant: Dienst", ActionKind::Ha, KindOffer::Always},
    {"Home Assistant: Regeln", ActionKind::HaAdjust, KindOffer::Always},
    {"GitLab-Pipeline", ActionKind::Gitlab, KindOffer::Always},
    {"VPN an/aus", ActionKind::Vpn, KindOffer::Always},
    {"HTTP-Anfrage", ActionKind::Http, KindOffer::Always},
    {"MQTT-Nachricht", ActionKind::Mqtt, KindOffer::Always},
    {"OBS steuern", ActionKind::Obs, KindOffer::Always},
    {"Mehrere Aktionen", ActionKind::Sequence, KindOffer::OutsideSequences},
    {"Pause", ActionKind::Delay, KindOffer::InsideSequences},
}};

// Searches the table from entry 1 for the action's kind, so a Mute action gives 2. A kind without
// a row would give 0 and be shown like an empty slot.
size_t kind_entry(const std::optional<Action>& slot) {
    if (!slot) return 0;
    for (size_t i = 1; i < kKindEntries.size(); ++i) {
        if (kKindEntries[i].kind == slot->kind()) return i;
    }
    return 0;
}

// At the top level this hides just entry 23 (Delay), leaving 23 choices. In a step it hides 0 and
// 22, leaving 22, so a step can't be emptied through the list nor turned into a sequence within a
// sequence. It filters the list only: a slot that already holds a hidden kind still shows its
// label.
bool entry_offered(size_t entry, bool nested) {
    if (entry >= kKindEntries.size()) return false;
    switch (kKindEntries[entry].offer) {
        case KindOffer::Always: return true;
        case KindOffer::OutsideSequences: return !nested;
        case KindOffer::InsideSequences: return nested;
    }
    return false;
}

std::optional<Action> default_action_for_kind(size_t entry, const ActionEditorCtx& ctx) {
    if (entry == 0 || entry >= kKindEntries.size()) return std::nullopt;
    const auto& snap = ctx.snapshot;
    // The dereference relies on the check above: entry 0 is the one row without a kind.
    switch (*kKindEntries[entry].kind) {
        case ActionKind::Volume: return Action(action::Volume{4});
        case ActionKind::Mute: return Action(action::Mute{});
        case ActionKind::CycleOutput: return Action(action::CycleOutput{});
        case ActionKind::SetOutput:
            // Takes the first device the snapshot lists. With no device the name is empty, which
            // the form shows as "wählen".
            return Action(action::SetOutput{snap.output_devices.empty() ? std::string() : snap.output_devices[0].name});
        case ActionKind::CycleInput: return Action(action::CycleInput{});
        case ActionKind::SetInput:
            return Action(action::SetInput{snap.input_devices.empty() ? std::string() : snap.input_devices[0].name});
        case ActionKind::MicMute: return Action(action::MicMute{});
        case ActionKind::Media: return Action(action::Media{config::MediaCommand::PlayPause});
        case ActionKind::App: return Action(action::App{});
        case ActionKind::Open: return Action(action::Open{});
        case ActionKind::Hotkey: return Action(action::Hotkey{});
        case ActionKind::Shell: return Action(action::Shell{});
        case ActionKind::Page: return Action(action::Page{"next"});
        case ActionKind::Brightness: return Action(action::Brightness{10});
        case ActionKind::Ha: return Action(action::Ha{"homeassistant.toggle", "", std::nullopt});
        case ActionKind::HaAdjust: return Action(action::HaAdjust{"", 10});
        case ActionKind::Gitlab: return Action(action::Gitlab{"", std::nullopt, config::GitlabCommand::Open});
        case ActionKind::Vpn: return Action(action::Vpn{});
        case ActionKind::Http: return Action(action::Http{"GET", "", {}, {}, std::nullopt});
        case ActionKind::Mqtt: {
            const auto& servers = ctx.config.mqtt.servers;
            // The server comes from the configuration, not from the snapshot. With none configured
            // the name is empty and the form warns about an unknown server.
            return Action(action::Mqtt{servers.empty() ? std::string() : servers[0].name, "", "", false, 0});
        }
        case ActionKind::Obs: {
            const auto& scenes = snap.obs_state.scenes;
            // Without known scenes the name is absent rather than empty; the form's own edits keep
            // blank names absent too.
            return Action(action::Obs{config::ObsCommand::Scene,
                                      scenes.empty() ? std::nullopt : std::optional<std::string>(scenes[0])});
        }
        case ActionKind::Sequence: return Action(action::Sequence{});
        case ActionKind::Delay: return Action(action::Delay{500});
    }
    return std::nullopt;
}

void action_kind_combo(RightToLeft& field, std::optional<Action>& slot, bool nested,
                       std::optional<Action>& test_request, const ActionEditorCtx& ctx) {
    if (slot && !nested) {
        // The field fills from right to left, so placing the button first puts it at the right
        // end. It copies the slot before the drop-down below can change it.
        field.place(icon_button_size(symbol_glyph("play")));
        if (icon_button("test", "play", "Jetzt ausführen, ohne das Gerät anzufassen").clicked) test_request = *slot;
    }
    size_t current = kind_entry(slot);
    // The choice is noted while the list is drawn and applied after it, so the slot and the marked
    // entry stay the same for the whole list.
    std::optional<size_t> chosen;
    field.place(ImVec2(kKindComboWidth, drop_down_height()));
    drop_down("kind", kKindEntries[current].label, kKindComboWidth, kKindListHeight, [&] {
        for (size_t i = 0; i < kKindEntries.size(); ++i) {
            if (!entry_offered(i, nested)) continue;
            ImGui::PushID(int(i));
            // The label is a string_view, which need not end in a null character, while Selectable
            // takes a C string.
            std::string text(kKindEntries[i].label);
            if (ImGui::Selectable(text.c_str(), i == current)) chosen = i;
            note_item(fmt::format("kind-{}", i), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
            ImGui::PopID();
        }
    });
    // Picking the current kind again keeps its fields. A different kind replaces the whole action
    // with that kind's defaults, and entry 0 empties the slot.
    if (chosen && *chosen != current) slot = default_action_for_kind(*chosen, ctx);
}

namespace {

void sequence_form(action::Sequence& seq, const ActionEditorCtx& ctx, std::optional<Action>& test_request) {
    // The removal waits until after the loop: erasing inside it would move the next step to the
    // index just drawn and skip it for this frame.
    std::optional<size_t> remove;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        separator_line();
        // Each step uses the same widget ids, so the index keeps them apart. State stored under
        // such an id belongs to the position: after a removal the next step takes it over.
        ImGui::PushID(int(i));
        // action_editor works on an optional, so the step is edited as a copy and written back
        // below. An emptied copy is dropped, which keeps the old step.
        std::optional<Action> step = seq.steps[i];
        action_editor(fmt::format("Schritt {}", i + 1), step, ctx, test_request, true);
        if (step) seq.steps[i] = std::move(*step);
        if (danger_text_button("remove-step", "Schritt entfernen")) remove = i;
        vspace(kStepGap);
        ImGui::PopID();
    }
    if (remove) seq.steps.erase(seq.steps.begin() + std::ptrdiff_t(*remove));
    separator_line();
    form_row("", [&](RightToLeft& field) {
        field.place(ImVec2(button_width("Schritt hinzufügen"), kMinInteractSize.y));
        // A step always holds an action, so a new one starts as Mute. The steps are already drawn
        // at this point, so it appears in the next frame.
        if (text_button("add-step", "Schritt hinzufügen").clicked) seq.steps.push_back(Action(action::Mute{}));
    });
}

// One form per kind; the kinds without fields draw nothing.
struct KindForm {
    // Both members are references, so a KindForm must not outlive the visit it is made for.
    // std::visit needs a matching overload for each alternative of the action, so a new kind needs
    // one here before this compiles.
    const ActionEditorCtx& ctx;
    std::optional<Action>& test_request;

    void operator()(action::Volume& a) const { volume_form(a, ctx); }
    void operator()(action::Mute&) const {}
    void operator()(action::CycleOutput&) const {}
    void operator()(action::SetOutput& a) const { set_output_form(a, ctx); }
    void operator()(action::CycleInput&) const {}
    void operator()(action::SetInput& a) const { set_input_form(a, ctx); }
    void operator()(action::Shell& a) const { shell_form(a, ctx); }
    void operator()(action::Open& a) const { open_form(a, ctx); }
    void operator()(action::App& a) const { app_form(a, ctx); }
    void operator()(action::Brightness& a) const { brightness_form(a, ctx); }
    void operator()(action::MicMute&) const {}
    void operator()(action::Http& a) const { http_form(a, ctx); }
    void operator()(action::Mqtt& a) const { mqtt_form(a, ctx); }
    void operator()(action::Page& a) const { page_form(a, ctx); }
    void operator()(action::Hotkey& a) const { hotkey_form(a, ctx); }
    void operator()(action::Media& a) const { media_form(a, ctx); }
    void operator()(action::Vpn&) const {}
    void operator()(action::Ha& a) const { ha_form(a, ctx); }
    void operator()(action::HaAdjust& a) const { ha_adjust_form(a, ctx); }
    void operator()(action::Gitlab& a) const { gitlab_form(a, ctx); }
    void operator()(action::Obs& a) const { obs_form(a, ctx); }
    void operator()(action::Delay& a) const { delay_form(a, ctx); }
    // Steps need test_request to call action_editor, though their nested level draws no test
    // button.
    void operator()(action::Sequence& a) const { sequence_form(a, ctx, test_request); }
};

// Covers the three kinds whose sliders pass through 0. A sequence gives false even if a step of it
// does nothing, because that step's own editor shows the warning.
bool changes_nothing(const Action& a) {
    if (auto* v = a.get<action::Volume>()) return v->delta == 0;
    if (auto* b = a.get<action::Brightness>()) return b->delta == 0;
    if (auto* h = a.get<action::HaAdjust>()) return h->step == 0;
    return false;
}

}  // namespace

void action_editor(std::string_view label, std::optional<Action>& slot, const ActionEditorCtx& ctx,
                   std::optional<Action>& test_request, bool nested) {
    // This row runs first and may replace or empty the slot. The check and the visit below
    // therefore see the new kind, and its form appears in the same frame.
    form_row(label, [&](RightToLeft& field) { action_kind_combo(field, slot, nested, test_request, ctx); });
    if (!slot) return;
    std::visit(KindForm{ctx, test_request}, slot->v);
    // Tested after the form, so dragging a step from 4 to 0 shows the warning at once.
    if (changes_nothing(*slot)) warning_line("Schritt 0 ändert nichts.", current_palette().red);
}

}  // namespace vestrel::gui
