/*
 * Draws the audio section anew each frame: one block for outputs and one for microphones, both
 * through the same functions, with AudioKind choosing texts, symbols and actions. Devices, volumes
 * and the active device come from the snapshot, while the cycle entries are edited directly in the
 * window's configuration. Clicks that reorder or remove entries are only noted in CycleRequests
 * while the rows are drawn and applied afterwards, so the list keeps its order and length during
 * the loop. Devices and entries are matched by name, an entry's search text being looked for
 * inside the device name.
 */
#include "gui/panels/audio_panel.hpp"

#include "config/bindings.hpp"
#include "core/unicode.hpp"
#include "gui/binding/key_display_editor.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/hex_color_field.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"
#include "icons/symbols.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

namespace vestrel::gui {

namespace {

constexpr float kDeviceGlyph = 18.0f;
constexpr float kActiveGlyph = 16.0f;
constexpr float kStatusSize = 11.5f;
constexpr float kMatchFieldWidth = 150.0f;
constexpr float kLabelFieldWidth = 120.0f;
constexpr float kSmallButtonGap = 4.0f;

// Filled by position, so the order must follow the fields of AudioBlockTexts.
constexpr AudioBlockTexts kOutputTexts{
    "Ausgabegeräte am Mac",
    "Keine Ausgabegeräte gefunden",
    "Wechsel-Liste",
    "Zwischen diesen Geräten schaltet „Ausgabegerät wechseln“ um, in dieser Reihenfolge. Ein Eintrag gilt für jedes "
    "Gerät, dessen Name den Suchtext enthält – „Astro“ trifft also auch „Astro A50 Game“. Nicht angeschlossene "
    "Geräte werden übersprungen.",
    "Leer – dann wird durch alle Ausgabegeräte gewechselt.",
};
constexpr AudioBlockTexts kMicrophoneTexts{
    "Mikrofone am Mac",
    "Keine Mikrofone gefunden",
    "Wechsel-Liste der Mikrofone",
    "Zwischen diesen Mikrofonen schaltet „Eingabegerät wechseln“ um, in dieser Reihenfolge. Das wirkt in allen Apps, "
    "die das Standard-Mikrofon des Macs benutzen – nicht in Apps, in denen ein Mikrofon fest eingestellt ist.",
    "Leer – dann wird durch alle Mikrofone gewechselt.",
};

// What one block works on for a single frame. `devices` is a view and `entries` a reference into
// the edited configuration, so copying a Block still edits the same list. Adding an entry may move
// the vector's elements; hold no reference to one across it.
struct Block {
    AudioKind kind;
    std::span<const audio::AudioDevice> devices;
    std::optional<audio::DeviceId> active;
    std::vector<config::OutputConfig>& entries;
};

// The action names the device instead of using its id, and the kind decides whether output or
// input is switched.
config::Action test_action(AudioKind kind, const std::string& name) {
    if (kind == AudioKind::Outputs) return config::Action(config::action::SetOutput{name});
    return config::Action(config::action::SetInput{name});
}

// The right-hand part of a device row, from the right edge.
void audio_device_row(SettingsWindow& w, Block& b, const audio::AudioDevice& d, bool in_list, bool active,
                      RightToLeft& rtl) {
    const Palette& p = current_palette();
    // Offered only while no entry matches the device. The new entry takes the full name as its
    // search text, so from the next frame on the device counts as listed and the button goes away.
    if (!in_list && row_button(rtl, "add-to-cycle", "Zur Wechsel-Liste")) {
        config::OutputConfig entry;
        entry.match = d.name;
        b.entries.push_back(std::move(entry));
    }
    if (active) {
        // The row fills from the right, so the word is placed before the check mark that stands to
        // its left.
        rtl.place(text_size(kBody, "Aktiv"));
        label("Aktiv", kBody, p.green);
        StyledText check = symbol_text(symbol_glyph("check-circle"), kActiveGlyph);
        rtl.place(text_size(check.font, check.text));
        label(check.text, check.font, p.green);
    } else if (row_button(rtl, "activate", "Aktivieren")) {
        send_gui_command(*w.engine_link, engine::command::RunAction{test_action(b.kind, d.name), std::nullopt});
    }
}

void device_row(SettingsWindow& w, const Snapshot& snap, Block& b, const audio::AudioDevice& d) {
    const Palette& p = current_palette();
    bool active = b.active && *b.active == d.id;
    // The row shows the symbol the cycle entry sets for this device, and the default for its name
    // when there is no entry or the entry sets none.
    std::optional<size_t> entry = device_entry(d.name, b.entries);
    std::string symbol = entry && b.entries[*entry].symbol ? *b.entries[*entry].symbol
                                                           : default_audio_symbol(b.kind, d.name);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    float cy = pos.y + kRowHeight / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    StyledText glyph = symbol_text(symbol_glyph(symbol), kDeviceGlyph);
    float x = pos.x;
    draw_text_left_centred(dl, x, cy, glyph.font, active ? p.accent : p.text_secondary, glyph.text);
    // Reserves at least the nominal glyph width, so that names line up behind narrower symbols.
    x += std::max(kDeviceGlyph, text_size(glyph.font, glyph.text).x) + kRowGap;
    std::string volume;
    if (b.kind == AudioKind::Outputs) {
        // An output absent from the map has no volume to show and says so; for microphones the
        // text stays empty and takes no room.
        auto v = snap.output_volumes.find(d.id);
        volume = v != snap.output_volumes.end() ? fmt::format("{} %", v->second) : "ohne Lautstärkeregelung";
    }
    // The right-hand part first: the name gets the room left before the
    // volume, cut with "…" when it is longer; the whole name shows on hover.
    RightToLeft rtl(x, pos.x + width, cy);
    ImGui::PushID(int(d.id));
    audio_device_row(w, b, d, entry.has_value(), active, rtl);
    const float volume_width = volume.empty() ? 0.0f : text_size(kBody, volume).x + kRowGap;
    const std::string name = cut_to_width(d.name, rtl.right() - x - volume_width,
                                          [](std::string_view t) { return text_size(kBody, t).x; });
    const ImVec2 name_size = text_size(kBody, name);
    const ImRect name_rect(ImVec2(x, cy - name_size.y / 2), ImVec2(x + name_size.x, cy + name_size.y / 2));
    draw_text_left_centred(dl, x, cy, kBody, p.text, name);
    // An item for the hover text only: no stop of the keyboard navigation.
    ImGui::ItemAdd(name_rect, ImGui::GetID("device-name"), nullptr,
                   ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus);
    note_item("device-name", name_rect);
    if (name != d.name) item_tooltip(d.name);
    x += name_size.x + kRowGap;
    if (!volume.empty()) {
        const ImVec2 size = text_size(kBody, volume);
        draw_text_left_centred(dl, x, cy, kBody, p.text_secondary, volume);
        note_item("device-volume", ImRect(ImVec2(x, cy - size.y / 2), ImVec2(x + size.x, cy + size.y / 2)));
    }
    ImGui::PopID();
    // The buttons moved the cursor. Going back to the row's start and reporting the full row as
    // one item lets the layout continue exactly one row height further down.
    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, kRowHeight));
}

void device_list(SettingsWindow& w, const Snapshot& snap, Block& b) {
    const AudioBlockTexts& t = audio_block_texts(b.kind);
    card_body([&] {
        if (b.devices.empty()) {
            form_row(t.no_devices, {});
            return;
        }
        for (size_t i = 0; i < b.devices.size(); ++i) {
            if (i > 0) separator_line();
            ImGui::PushID(int(i));
            device_row(w, snap, b, b.devices[i]);
            ImGui::PopID();
        }
    });
}

// Left to right: symbol, colour button, colour text, search text, label; the
// order buttons at the right end.
void cycle_entry_row(Block& b, size_t i, const std::optional<audio::AudioDevice>& device, CycleRequests& r) {
    const Palette& p = current_palette();
    config::OutputConfig& e = b.entries[i];
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = area_width();
    // The entry's own symbol wins, then the default for the connected device's name, then the
    // default for the search text. An entry without its own symbol can therefore change its
    // picture when a device is plugged in.
    std::optional<std::string> shown_symbol =
        e.symbol ? e.symbol : std::optional<std::string>(default_audio_symbol(b.kind, device ? device->name : e.match));
    ImVec2 sym_size = symbol_button_size(shown_symbol);
    // The taller of the symbol button and the minimum control height sets the row height; `at`
    // then centres each item on the same line.
    float h = std::max(sym_size.y, kMinInteractSize.y);
    float cy = pos.y + h / 2;
    auto at = [&](float x, float item_h) { ImGui::SetCursorScreenPos(ImVec2(x, cy - item_h / 2)); };

    float x = pos.x;
    at(x, sym_size.y);
    Response sym = symbol_button("cycle-symbol", shown_symbol);
    item_tooltip("Symbol auf der Taste");
    if (sym.clicked) r.symbol = i;
    x += sym_size.x + kRowGap;

    // The default colour is only shown, not stored: e.color stays empty until the user picks a
    // colour, so merely drawing the row does not change the configuration.
    config::Rgb shown = e.color.value_or(kCycleEntryDefaultColour);
    float rgb[3] = {shown.r / 255.0f, shown.g / 255.0f, shown.b / 255.0f};
    float swatch = kMinInteractSize.y;
    at(x, swatch);
    ImGui::SetNextItemWidth(swatch);
    if (ImGui::ColorEdit3("##colour", rgb,
                          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoTooltip |
                              ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_DisplayRGB)) {
        // Rounds instead of truncating, since a channel that went through the division by 255 may
        // come back slightly below its whole number and would lose a step.
        e.color = config::Rgb{whole_value<uint8_t>(std::lround(rgb[0] * 255.0f)),
                              whole_value<uint8_t>(std::lround(rgb[1] * 255.0f)),
                              whole_value<uint8_t>(std::lround(rgb[2] * 255.0f))};
    }
    item_tooltip("Farbe der Taste");
    x += ImGui::GetItemRectSize().x + kRowGap;

    at(x, kMinInteractSize.y);
    hex_color_field(i, e.color, kCycleEntryDefaultColour);
    x += kHexFieldWidth + kRowGap;

    auto caption = [&](std::string_view text) {
        draw_text_left_centred(ImGui::GetWindowDrawList(), x, cy, kBody, p.text_secondary, text);
        x += text_size(kBody, text).x + kRowGap;
    };
    caption("Suchtext");
    at(x, kMinInteractSize.y);
    themed_text_edit("cycle-match", e.match, field_options({}, kMatchFieldWidth));
    x += kMatchFieldWidth + kRowGap;
    caption("Name auf der Taste");
    at(x, kMinInteractSize.y);
    // Edited in a copy and written back only on a change, so a missing label stays missing while
    // nobody types.
    std::string label_text = e.label.value_or("");
    if (themed_text_edit("cycle-label", label_text, field_options("Gerätename", kLabelFieldWidth)).changed) {
        e.label = optional_from_edit(std::move(label_text));
    }

    float bx = pos.x + width;
    // Puts each button to the left of the one before, so the first call ends up rightmost. `bx`
    // must move by the button and then by the gap, whether or not the button is enabled.
    auto small = [&](std::string_view id, std::string_view symbol, std::string_view hover, bool enabled) {
        ImVec2 size = icon_button_size(symbol_glyph(symbol));
        bx -= size.x;
        at(bx, size.y);
        ImGui::BeginDisabled(!enabled);
        bool clicked = icon_button(id, symbol, hover).clicked && enabled;
        ImGui::EndDisabled();
        bx -= kSmallButtonGap;
        return clicked;
    };
    if (small("cycle-remove", "trash", "Eintrag entfernen", true)) r.remove = i;
    // A move of m swaps entries m - 1 and m. Down on row 1 therefore asks for the same swap as up
    // on row 2, namely m = 2. The last row cannot go down and the first cannot go up.
    if (small("cycle-down", "arrow-down", "Nach unten", i + 1 < b.entries.size())) r.move = i + 1;
    if (small("cycle-up", "arrow-up", "Nach oben", i > 0)) r.move = i;

    ImGui::SetCursorScreenPos(pos);
    ImGui::ItemSize(ImVec2(width, h));
}

void cycle_list(Block& b, CycleRequests& r) {
    const Palette& p = current_palette();
    card_body([&] {
        for (size_t i = 0; i < b.entries.size(); ++i) {
            if (i > 0) separator_line();
            // Looked up again each frame, so the status follows both typing in the search text and
            // devices coming and going.
            std::optional<audio::AudioDevice> device = entry_device(b.entries[i].match, b.devices);
            // The ids follow the position in the list, which keeps the equally named fields of
            // different rows apart.
            ImGui::PushID(int(i));
            vspace(9.0f);
            cycle_entry_row(b, i, device, r);
            vspace(5.0f);
            StatusText status = cycle_entry_status(b.entries[i], device, p);
            label(status.text, {Family::Proportional, kStatusSize}, status.colour, area_width());
            vspace(9.0f);
            ImGui::PopID();
        }
    });
}

void audio_device_block(SettingsWindow& w, const Snapshot& snap, Block b) {
    const AudioBlockTexts& t = audio_block_texts(b.kind);
    section_header(t.device_header);
    // Drawn before the cycle list, so an entry added from a device row already appears below in
    // the same frame.
    device_list(w, snap, b);
    help_text("Die Liste aktualisiert sich von selbst, sobald du etwas ansteckst.");
    vspace(10.0f);
    section_header(t.cycle_header);
    help_text(t.cycle_help);
    CycleRequests requests;
    if (b.entries.empty()) card_body([&] { form_row(t.empty_cycle, {}); });
    else cycle_list(b, requests);
    // Runs only after the rows are drawn: erasing or swapping inside the loop would change entries
    // that cycle_entry_row still refers to.
    apply_cycle_requests(b.entries, requests);
    // The index was noted before the requests were applied, so it is checked against the list as
    // it is now. The picker's target holds this index, not a reference to the entry.
    if (requests.symbol && *requests.symbol < b.entries.size()) {
        PickerTarget target = b.kind == AudioKind::Outputs ? PickerTarget(picker_target::Output{*requests.symbol})
                                                           : PickerTarget(picker_target::Input{*requests.symbol});
        w.symbol_picker_state = SymbolPickerState{target, {}, true};
    }
    vspace(4.0f);
    if (text_button("add-entry", "Eintrag hinzufügen").clicked) {
        config::OutputConfig entry;
        // A placeholder that is not blank, so cycle_entry_status does not report the search text
        // as missing.
        entry.match = "Gerätename";
        b.entries.push_back(std::move(entry));
    }
}

}  // namespace

const AudioBlockTexts& audio_block_texts(AudioKind kind) {
    return kind == AudioKind::Outputs ? kOutputTexts : kMicrophoneTexts;
}

std::string default_audio_symbol(AudioKind kind, std::string_view name) {
    return std::string(kind == AudioKind::Outputs ? icons::output_symbol_for(name) : icons::input_symbol_for(name));
}

// The first device in the system's list wins. With “astro” as search text and “Astro A50 Game”
// listed before “Astro A50 Chat”, the entry shows the former. The result is a copy, independent of
// the snapshot.
std::optional<audio::AudioDevice> entry_device(std::string_view match, std::span<const audio::AudioDevice> devices) {
    for (const auto& d : devices) {
        if (config::contains_ignore_case(d.name, match)) return d;
    }
    return std::nullopt;
}

// The opposite lookup: the first entry whose search text occurs in the name. When several entries
// match one device, the upper one supplies the symbol in its row.
std::optional<size_t> device_entry(std::string_view device_name, std::span<const config::OutputConfig> entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (config::contains_ignore_case(device_name, entries[i].match)) return i;
    }
    return std::nullopt;
}

StatusText cycle_entry_status(const config::OutputConfig& entry, const std::optional<audio::AudioDevice>& device,
                              const Palette& p) {
    // A connected match is reported first. Without one, a search text of nothing but blanks counts
    // as missing, while other text just means that no such device is there now.
    if (device) return {fmt::format("Trifft „{}“", device->name), p.green};
    if (!unicode::trim(entry.match).empty()) return {"Gerade ist kein passendes Gerät angeschlossen", p.text_secondary};
    return {"Suchtext fehlt – solange wird nichts gespeichert", p.red};
}

void apply_cycle_requests(std::vector<config::OutputConfig>& entries, const CycleRequests& r) {
    // With entries A, B, C a move of 2 gives A, C, B. A move of 0 has no entry before it, and one
    // at or past the end has nothing to swap; both are ignored, as is a removal past the end.
    if (r.move && *r.move > 0 && *r.move < entries.size()) std::swap(entries[*r.move - 1], entries[*r.move]);
    if (r.remove && *r.remove < entries.size()) entries.erase(entries.begin() + ptrdiff_t(*r.remove));
}

void audio_panel(SettingsWindow& w, const Snapshot& snap) {
    ScopedMaxWidth max_width(kAudioMaxWidth);
    page_heading("Audio");
    config_error_frame(w);
    // While the configuration file has an error the blocks stay visible but take no input,
    // including the buttons that activate a device. The error frame is drawn before this and so is
    // not disabled with them.
    ImGui::BeginDisabled(w.config_error.has_value());
    // Both blocks use the same item names, such as "add-entry"; the outer id keeps them apart, or
    // a widget in one block would share its state with its twin in the other.
    ImGui::PushID("outputs");
    audio_device_block(w, snap, Block{AudioKind::Outputs, snap.output_devices, snap.default_output, w.config.audio.outputs});
    ImGui::PopID();
    vspace(18.0f);
    ImGui::PushID("inputs");
    audio_device_block(w, snap, Block{AudioKind::Microphones, snap.input_devices, snap.default_input, w.config.audio.inputs});
    ImGui::PopID();
    ImGui::EndDisabled();
}

}  // namespace vestrel::gui
