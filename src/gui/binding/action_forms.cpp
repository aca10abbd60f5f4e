// The forms of the action kinds, drawn below the action editor's first row.
#include "gui/binding/action_forms.hpp"

#include "core/unicode.hpp"
#include "gui/binding/action_form_logic.hpp"
#include "gui/binding/entity_picker.hpp"
#include "gui/platform/file_dialogs.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/value_fields.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace vestrel::gui {

namespace {

constexpr float kBlockSpace = 8.0f;
constexpr float kLabelSpace = 4.0f;
constexpr float kHotkeyFieldWidth = 166.0f;
// For lists short enough to open at full height; passed where a drop-down expects its height
// limit.
constexpr float kNoListLimit = FLT_MAX;

// A form row preceded by its separator.
void row(std::string_view label_text, const FieldFn& field) {
    separator_line();
    form_row(label_text, field);
}

// A template because the edited fields may differ in their integer type. The width is reserved
// from the upper bound and the suffix, before the slider itself is drawn into that place.
template <class T>
void slider_row(std::string_view label_text, std::string_view id, T& field, int min, int max, std::string_view suffix) {
    row(label_text, [&](RightToLeft& rtl) {
        rtl.place(ImVec2(value_slider_width(max, suffix), kMinInteractSize.y));
        field_slider(id, field, min, max, suffix);
    });
}

// Line heights plus the frame padding above and below: two rows of 16 with a padding of 4 give 2 *
// 16 + 2 * 4 = 40.
float text_rows_height(int rows) {
    return float(rows) * ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y;
}

// A separator, space, an optional label, a multi-line field over the full
// width with `rows` visible rows, space.
bool text_block(std::string_view id, std::string_view label_text, std::string& text, int rows, std::string_view hint) {
    const Palette& p = current_palette();
    separator_line();
    vspace(kBlockSpace);
    if (!label_text.empty()) {
        label(label_text, kBody, p.text);
        vspace(kLabelSpace);
    }
    TextFieldOptions o;
    o.hint = hint;
    o.width = area_width();
    o.multiline = true;
    o.height = text_rows_height(rows);
    Response r = themed_text_edit(id, text, o);
    vspace(kBlockSpace);
    // Lets a caller that edits a temporary copy, such as the HTTP body, write it back only after a
    // real edit.
    return r.changed;
}

// A drop-down of texts placed in a row: each choice sets `value` to its text.
void text_choices(RightToLeft& rtl, std::string_view id, std::string& value, std::string_view face,
                  const std::vector<std::string>& choices, size_t shown_chars = 0) {
    // The reserved size has to match the width and height the drop-down draws with.
    rtl.place(ImVec2(kFormComboWidth, drop_down_height()));
    drop_down(id, face, kFormComboWidth, kNoListLimit, [&] {
        for (size_t i = 0; i < choices.size(); ++i) {
            // Two choices may have the same text, so the index keeps their ids apart.
            ImGui::PushID(int(i));
            // Shortening affects the display alone: `value` gets the full choice, and 0 for
            // shown_chars means no shortening.
            std::string shown = shown_chars ? truncate_chars(choices[i], shown_chars) : choices[i];
            if (combo_item(shown, choices[i] == value)) value = choices[i];
            ImGui::PopID();
        }
    });
}

void device_form(std::string_view label_text, std::string_view id, std::string& name,
                 std::span<const config::OutputConfig> entries, std::span<const audio::AudioDevice> devices) {
    // The name may become a configured match text or a full device name, as the list mixes both. A
    // name that is in neither stays on the face without being added to the choices.
    std::vector<std::string> choices = device_choices(entries, devices);
    row(label_text, [&](RightToLeft& rtl) { text_choices(rtl, id, name, choice_face(name), choices); });
}

// A "Wählen …" button at the right end of a row and a text field left of it.
void chooser_row(std::string_view label_text, std::string_view id, std::string& text, float width,
                 std::string_view hint, const std::function<void()>& choose) {
    row(label_text, [&](RightToLeft& rtl) {
        // The button's id is derived from the field's, so several such rows can share a form. It
        // is placed first to sit at the right end, and a choice made in `choose` is in `text`
        // before the field is drawn.
        std::string button_id = std::string(id) + "-choose";
        if (row_button(rtl, button_id, "Wählen …")) choose();
        row_text_field(rtl, id, text, width, hint);
    });
}

void warn(std::string_view text, Rgba colour) { warning_line(text, colour); }

// Returns a reference to avoid copying the entity list each frame. The empty fallback is static so
// that the reference stays valid after the return; otherwise it points into the snapshot and must
// not be kept beyond it.
const std::vector<live::HaEntity>& entities_of(const ActionEditorCtx& ctx) {
    static const std::vector<live::HaEntity> kNone;
    return ctx.snapshot.ha_entities ? *ctx.snapshot.ha_entities : kNone;
}

void entity_row(std::string& entity, const ActionEditorCtx& ctx) {
    const auto& entities = entities_of(ctx);
    row("Entität", [&](RightToLeft& rtl) {
        rtl.place(searchable_combo_size(entity, entities));
        searchable_combo("entity", entity, entities);
    });
}

// Takes the frame's key events away from every widget drawn after this one.
std::vector<KeyPress> take_key_events() {
    // Leaves the shared list empty, so a later reader in this frame finds no presses.
    std::vector<KeyPress> presses = std::exchange(ui().key_presses, {});
    ImGuiIO& io = ImGui::GetIO();
    // Typed characters are queued apart from the key presses; left in place, a text field drawn
    // later could insert the letter of the recorded hotkey.
    io.InputQueueCharacters.resize(0);
    // Marks every key as up for widgets that read the key state directly.
    std::memset(io.KeysDown, 0, sizeof io.KeysDown);
    return presses;
}

}  // namespace

// ---------------------------------------------------------------- local kinds

void volume_form(config::action::Volume& a, const ActionEditorCtx&) {
    // The range includes 0, a step without effect, which the action editor points out below this
    // row.
    slider_row("Schritt", "volume-delta", a.delta, -25, 25, " %");
}

void brightness_form(config::action::Brightness& a, const ActionEditorCtx&) {
    slider_row("Schritt", "brightness-delta", a.delta, -50, 50, " %");
}

void delay_form(config::action::Delay& a, const ActionEditorCtx&) {
    // At least 50 ms and at most 5 seconds; a new pause starts at 500.
    slider_row("Dauer", "delay-ms", a.ms, 50, 5000, " ms");
}

void media_form(config::action::Media& a, const ActionEditorCtx&) {
    static constexpr SegmentOption<config::MediaCommand> kOptions[] = {{config::MediaCommand::Previous, "Zurück"},
                                                                       {config::MediaCommand::PlayPause, "Play/Pause"},
                                                                       {config::MediaCommand::Next, "Weiter"}};
    row("Befehl", [&](RightToLeft& rtl) {
        std::vector<float> widths;
        // The row needs the control's width before it is drawn, so each label is measured in the
        // segment font first.
        for (const auto& o : kOptions) widths.push_back(text_size({Family::Proportional, kSegmentFontSize}, o.label).x);
        rtl.place(ImVec2(segmented_width(widths), kSegmentedHeight));
        segmented_control<config::MediaCommand>("media-command", a.command, kOptions);
    });
}

void set_output_form(config::action::SetOutput& a, const ActionEditorCtx& ctx) {
    // Configured entries come from the frame's configuration copy, the devices from the engine's
    // snapshot, so a configured output stays selectable while it is unplugged.
    device_form("Gerät", "output", a.name, ctx.config.audio.outputs, ctx.snapshot.output_devices);
}

void set_input_form(config::action::SetInput& a, const ActionEditorCtx& ctx) {
    device_form("Mikrofon", "input", a.name, ctx.config.audio.inputs, ctx.snapshot.input_devices);
}

void app_form(config::action::App& a, const ActionEditorCtx& ctx) {
    chooser_row("App", "app-name", a.name, 140.0f, "z. B. Spotify", [&] {
        auto chosen = ctx.files.open("App auswählen", FileFilter{"Programme", {"app"}}, "/Applications");
        // Without a choice the name stays as it was. Otherwise only the bare name is stored:
        // "Foo.app" becomes "Foo".
        if (chosen) a.name = app_name_of(*chosen);
    });
}

void open_form(config::action::Open& a, const ActionEditorCtx& ctx) {
    chooser_row("Ziel", "open-target", a.target, 150.0f, "https://… oder Pfad", [&] {
        auto chosen = ctx.files.open("Datei auswählen", FileFilter{});
        // Unlike the app form, this keeps the full path. Invalid UTF-8 is replaced, since the
        // target is text.
        if (chosen) a.target = unicode::utf8_lossy(chosen->native());
    });
}

void shell_form(config::action::Shell& a, const ActionEditorCtx&) {
    // The empty label leaves out the label line. The field edits the command directly, so the
    // returned change flag isn't needed.
    text_block("shell-cmd", {}, a.cmd, 2, "z. B. osascript -e 'tell app \"Music\" to playpause'");
}

void page_form(config::action::Page& a, const ActionEditorCtx& ctx) {
    row("Wohin", [&](RightToLeft& rtl) {
        rtl.place(ImVec2(kFormComboWidth, drop_down_height()));
        drop_down("page", page_face(a.to), kFormComboWidth, kNoListLimit, [&] {
            // The two keywords are stored as "next" and "previous", not as their labels; page_face
            // turns them back into the labels for the closed drop-down.
            if (combo_item("Nächste Seite", a.to == "next")) a.to = "next";
            if (combo_item("Vorige Seite", a.to == "previous")) a.to = "previous";
            if (combo_item("Start", a.to == "Start")) a.to = "Start";
            for (size_t i = 0; i < ctx.config.pages.size(); ++i) {
                const std::string& name = ctx.config.pages[i].name;
                // Scopes the configured pages by index, so a page called "Start" does not share an
                // id with the fixed entry above.
                ImGui::PushID(int(i));
                if (combo_item(name, a.to == name)) a.to = name;
                ImGui::PopID();
            }
        });
    });
    // Checked after the drop-down, so choosing an existing page removes the warning in the same
    // frame. The pages are those of the frame's start.
    if (page_target_missing(ctx.config, a.to)) warn("Diese Seite gibt es nicht mehr.", current_palette().red);
}

void hotkey_form(config::action::Hotkey& a, const ActionEditorCtx&) {
    const Palette& p = current_palette();
    // The form keeps no object between frames, so the recording flag lives in ImGui's storage for
    // the current window. Its id includes the ids pushed around the form, which gives each hotkey
    // step of a sequence its own flag.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID flag_id = ImGui::GetID("record-hotkey");
    bool recording = storage->GetBool(flag_id, false);
    row("Kürzel", [&](RightToLeft& rtl) {
        if (!recording) {
            if (row_icon_button(rtl, "record-hotkey-button", "record",
                                "Kürzel aufnehmen: anklicken und die Tasten drücken")) {
                recording = true;
                // Takes the focus from whichever widget is active, so a text field being edited
                // does not go on receiving the keys meant for the recorder.
                ImGui::ClearActiveID();
            }
            // Still drawn in the frame of the click; the prompt takes its place from the next
            // frame on.
            row_text_field(rtl, "hotkey-keys", a.keys, kHotkeyFieldWidth, "z. B. cmd+shift+m");
        } else {
            if (row_button(rtl, "record-hotkey-cancel", "Abbrechen")) recording = false;
            const char* prompt = "Drück jetzt das Kürzel …";
            // Right to left again: the cancel button takes the right end and the prompt stands to
            // its left.
            rtl.place(text_size(kBody, prompt));
            label(prompt, kBody, p.accent);
        }
    });
    // Runs after the row, so a click on cancel has already cleared the flag and that frame's keys
    // stay with the other widgets.
    if (recording) {
        std::vector<KeyPress> presses = take_key_events();
        RecorderStep step = recorder_step(presses);
        // Escape, or a first press that gives a hotkey, ends recording; any other press waits for
        // the next frame. Escape brings no text, so the old keys remain.
        recording = step.recording;
        if (step.keys) a.keys = std::move(*step.keys);
        warn("Esc bricht ab. Kürzel, die macOS selbst abfängt (etwa cmd+q oder cmd+tab), tippst du von Hand ein.",
             p.text_secondary);
    }
    // Stored last, after the buttons and the recorder have had their say; a return before this
    // line would lose the change.
    storage->SetBool(flag_id, recording);
    // Checks typed and recorded text alike in each frame, and during recording the old text until
    // a new one replaces it.
    if (auto warning = hotkey_warning(a.keys)) warn(*warning, p.red);
}

// ---------------------------------------------------------------- network kinds

void http_form(config::action::Http& a, const ActionEditorCtx&) {
    static const std::vector<std::string> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    row("Methode", [&](RightToLeft& rtl) {
        constexpr float kMethodWidth = 96.0f;
        rtl.place(ImVec2(kMethodWidth, drop_down_height()));
        drop_down("method", a.method, kMethodWidth, kNoListLimit, [&] {
            for (const auto& m : kMethods) {
                // A method that is not in the list stays as the face and is kept until another is
                // chosen.
                if (combo_item(m, a.method == m)) a.method = m;
            }
        });
    });
    row("URL", [&](RightToLeft& rtl) { row_text_field(rtl, "http-url", a.url, 250.0f, "https://…"); });
    separator_line();
    pair_list_editor("query", "URL-Parameter", a.query);
    separator_line();
    pair_list_editor("headers", "Header", a.headers);
    // Evaluated after the drop-down, so the block follows a new method at once. Switching to GET
    // hides the body but does not clear it: it is back after switching to POST.
    if (a.method != "GET") {
        std::string body = a.body.value_or("");
        // The field edits a copy in which an absent body reads as empty text. Writing back only on
        // a change means that drawing alone does not turn "absent" into something else.
        if (text_block("http-body", "Inhalt (Body)", body, 3, "{ \"an\": true }")) a.body = optional_from_edit(std::move(body));
    }
}

void mqtt_form(config::action::Mqtt& a, const ActionEditorCtx& ctx) {
    const Palette& p = current_palette();
    // Serves both as the choices of the drop-down and for the unknown-server check at the end.
    std::vector<std::string> names;
    for (const auto& s : ctx.config.mqtt.servers) names.push_back(s.name);
    row("Server", [&](RightToLeft& rtl) { text_choices(rtl, "server", a.server, choice_face(a.server), names); });
    row("Topic", [&](RightToLeft& rtl) { row_text_field(rtl, "mqtt-topic", a.topic, 230.0f, "z. B. licht/buero/set"); });
    text_block("mqtt-message", "Nachricht", a.message, 2, "z. B. ON oder { \"state\": \"ON\" }");
    row("Auf dem Server behalten (retain)", [&](RightToLeft& rtl) {
        rtl.place(kToggleSize);
        toggle_switch("mqtt-retain", a.retain);
    });
    row("Zustellung bestätigen lassen (QoS 1)", [&](RightToLeft& rtl) {
        rtl.place(kToggleSize);
        // Any value other than 0 shows as on. It is written only when the switch is used, so a
        // stored 2 stays 2 until then; switching off gives 0, switching on again gives 1.
        bool on = a.qos != 0;
        if (toggle_switch("mqtt-qos", on).changed) a.qos = on ? 1 : 0;
    });
    // An exact comparison after the drop-down was drawn. A renamed or removed server leaves the
    // old name in the action and brings up this warning.
    if (std::find(names.begin(), names.end(), a.server) == names.end()) {
        warn("Diesen Server gibt es nicht – leg ihn unter „Dienste“ an oder wähl einen anderen.", p.red);
    }
}

void ha_form(config::action::Ha& a, const ActionEditorCtx& ctx) {
    // Looked up once for the face and the marked item, so both agree even when a click changes the
    // service while the list is drawn.
    std::optional<size_t> preset = ha_preset_of(a.service);
    row("Dienst", [&](RightToLeft& rtl) {
        constexpr float kListHeight = 360.0f;
        rtl.place(ImVec2(kFormComboWidth, drop_down_height()));
        std::string face = preset ? std::string(kHaPresets[*preset].label) : std::string("Eigener Dienst");
        drop_down("service", face, kFormComboWidth, kListHeight, [&] {
            for (size_t i = 0; i < kHaPresets.size(); ++i) {
                if (combo_item(kHaPresets[i].label, preset == i)) a.service = kHaPresets[i].service;
            }
            // An empty service matches no preset, which is what makes the free text row below
            // appear.
            if (combo_item("Eigener Dienst", !preset)) a.service.clear();
        });
    });
    // Looked up again because the drop-down may just have changed the service. Typing "lock.lock"
    // in the free row makes it a preset, so from the next frame the row is gone and the face reads
    // "Schloss schließen".
    if (!ha_preset_of(a.service)) {
        row("Dienst-Kennung",
            [&](RightToLeft& rtl) { row_text_field(rtl, "ha-service", a.service, 200.0f, "z. B. light.turn_on"); });
    }
    entity_row(a.entity, ctx);
    row("Zusatzangaben", [&](RightToLeft& rtl) {
        std::string data = a.data.value_or("");
        // The text is stored as typed, without a check here that it is valid JSON.
        if (row_text_field(rtl, "ha-data", data, 200.0f, "{\"brightness_pct\": 50}")) a.data = optional_from_edit(data);
    });
}

void ha_adjust_form(config::action::HaAdjust& a, const ActionEditorCtx& ctx) {
    entity_row(a.entity, ctx);
    // Has no unit suffix because the meaning depends on the entity: for heating, -10 is one degree
    // less, for a light ten percentage points less.
    slider_row("Schritt", "ha-step", a.step, -25, 25, "");
    warn("Licht, Lautstärke, Rollladen und Lüfter: Prozentpunkte. Heizung: Zehntelgrad (5 = 0,5 °C). Zahlen: "
         "Vielfache ihrer Schrittweite.",
         current_palette().text_secondary);
}

void gitlab_form(config::action::Gitlab& a, const ActionEditorCtx&) {
    row("Projekt", [&](RightToLeft& rtl) { row_text_field(rtl, "gitlab-project", a.project, 200.0f, "gruppe/projekt"); });
    row("Branch", [&](RightToLeft& rtl) {
        std::string branch = a.branch.value_or("");
        // An absent branch is edited as empty text, where the hint "alle" shows. It is written
        // back only on an edit, so an absent branch survives drawing.
        if (row_text_field(rtl, "gitlab-branch", branch, 200.0f, "alle")) a.branch = optional_from_edit(branch);
    });
    static constexpr SegmentOption<config::GitlabCommand> kOptions[] = {{config::GitlabCommand::Open, "Öffnen"},
                                                                        {config::GitlabCommand::Retry, "Neu starten"}};
    row("Letzte Pipeline", [&](RightToLeft& rtl) {
        // Measured before placing, as for the media command.
        std::vector<float> widths;
        for (const auto& o : kOptions) widths.push_back(text_size({Family::Proportional, kSegmentFontSize}, o.label).x);
        rtl.place(ImVec2(segmented_width(widths), kSegmentedHeight));
        segmented_control<config::GitlabCommand>("gitlab-command", a.command, kOptions);
    });
}

void obs_form(config::action::Obs& a, const ActionEditorCtx& ctx) {
    const Palette& p = current_palette();
    const live::ObsState& obs = ctx.snapshot.obs_state;
    // The status is a variant; each alternative other than Connected counts as not connected.
    bool connected = std::holds_alternative<live::service_status::Connected>(ctx.snapshot.obs_status);
    row("Befehl", [&](RightToLeft& rtl) {
        rtl.place(ImVec2(kFormComboWidth, drop_down_height()));
        drop_down("obs-command", obs_command_label(a.command), kFormComboWidth, kNoListLimit, [&] {
            for (const auto& o : kObsCommands) {
                // Clicking the current command again keeps the name. A real change drops it,
                // because a scene's name means nothing as an audio source and the other commands
                // draw no name row.
                if (combo_item(o.label, o.command == a.command) && o.command != a.command) {
                    a.command = o.command;
                    a.name.reset();
                }
            }
        });
    });
    // Read after the drop-down, so the row below already belongs to the newly chosen command, with
    // the name just cleared.
    bool scene = a.command == config::ObsCommand::Scene;
    if (scene || a.command == config::ObsCommand::Mute) {
        // Both widgets below edit this copy, in which an absent name reads as empty.
        std::string name = a.name.value_or("");
        std::vector<std::string> known = obs_name_choices(a.command, obs, name);
        row(scene ? "Szene" : "Quelle", [&](RightToLeft& rtl) {
            // Without known names, for example before OBS has reported any, the name can still be
            // typed by hand.
            if (known.empty()) {
                row_text_field(rtl, "obs-name-text", name, kFormComboWidth, scene ? "Name der Szene" : "Name der Quelle");
            } else {
                std::string face = name.empty() ? std::string("Auswählen") : truncate_chars(name, kComboFaceChars);
                // Items show up to 34 characters and the face up to 26, while the action gets the
                // full name.
                text_choices(rtl, "obs-name", name, face, known, kObsNameChoiceChars);
            }
        });
        // Compared with the stored name so that drawing alone changes nothing. An edit that leaves
        // only blanks makes the name absent again.
        if (name != a.name.value_or("")) a.name = obs_name_from_edit(std::move(name));
    }
    // Comes after the edits, so the warnings judge the command and name as they now stand: red for
    // what needs a correction, orange for a missing connection.
    for (const auto& [text, red] : obs_warnings(a, ctx.config, obs, connected)) warn(text, red ? p.red : p.orange);
}

}  // namespace vestrel::gui
