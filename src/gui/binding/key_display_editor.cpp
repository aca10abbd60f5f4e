/*
 * Draws the form for what one key shows and keeps the key's press action in step with it. The
 * choice of what is shown is drawn first; the list of further rows is built from the value it
 * leaves behind, so a new choice changes the form in the same frame. The rows write straight into
 * the KeyConfig. Changing the shown kind, the entity or the GitLab project and branch also runs
 * rules that may set, replace or clear the action. The symbol picker is not opened here, only
 * requested through a flag.
 */
#include "gui/binding/key_display_editor.hpp"

#include "core/unicode.hpp"
#include "gui/binding/entity_picker.hpp"
#include "gui/binding/file_choice.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/hex_color_field.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/ui_context.hpp"
#include "icons/symbols.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace vestrel::gui {

using config::Action;
using config::Show;
namespace action = config::action;

namespace {

constexpr float kShowComboWidth = 196.0f;
constexpr float kShowListHeight = 340.0f;
constexpr float kGlyphButtonSize = 17.0f;
const ImVec2 kSymbolButtonMin{34.0f, 26.0f};
constexpr size_t kPictureNameChars = 18;
constexpr config::Rgb kLiveBackground{0xFF, 0x9F, 0x0A};
constexpr config::Rgb kPlainBackground{0x1C, 0x1C, 0x1E};
constexpr config::Rgb kWhite{0xFF, 0xFF, 0xFF};

// Tells whether an action still equals the default for show, which lets apply_show_change replace
// it. The kinds are compared first, so the default is known to hold a Media action when its
// command is read. Media must also have the same command, and Obs must be Record without a name;
// every other kind counts as the default by its kind alone.
bool same_as_default(const Action& a, std::optional<Show> show) {
    std::optional<Action> d = default_press_action(show);
    if (!d || d->kind() != a.kind()) return false;
    if (auto* m = a.get<action::Media>()) return m->command == d->get<action::Media>()->command;
    if (auto* o = a.get<action::Obs>()) return o->command == config::ObsCommand::Record && !o->name;
    return true;
}

// An optional text edited through a field: empty text leaves it unset.
bool optional_text_field(std::string_view id, std::optional<std::string>& value, std::string_view hint, float width) {
    // The field edits a copy, and value is written only in a frame with a change, so drawing an
    // unset value does not turn it into an empty string.
    std::string text = value.value_or("");
    TextFieldOptions o;
    o.hint = hint;
    o.width = width;
    if (!themed_text_edit(id, text, o).changed) return false;
    value = text.empty() ? std::nullopt : std::optional<std::string>(text);
    return true;
}

void text_row(std::string_view label_text, std::string_view id, std::optional<std::string>& value,
              std::string_view hint, float width) {
    form_row(label_text, [&](RightToLeft& f) {
        f.place(ImVec2(width, kMinInteractSize.y));
        optional_text_field(id, value, hint, width);
    });
}

void small_clear_button(RightToLeft& f, std::string_view id, std::string_view symbol, std::string_view tip,
                        bool& clicked) {
    f.place(icon_button_size(symbol_glyph(symbol)));
    clicked = icon_button(id, symbol, tip).clicked;
}

void show_row(config::KeyConfig& key) {
    form_row("Zeigt", [&](RightToLeft& f) {
        // The first entry's label stays as the fallback when no entry has the key's value.
        std::string_view face = kShowEntries[0].label;
        for (const auto& e : kShowEntries) {
            if (e.show == key.show) face = e.label;
        }
        // Two levels are needed: the outer optional says whether an entry was picked in this
        // frame, the inner one is the picked value, and there an empty one is a real choice
        // ("Eigene Gestaltung").
        std::optional<std::optional<Show>> chosen;
        f.place(ImVec2(kShowComboWidth, drop_down_height()));
        drop_down("show", face, kShowComboWidth, kShowListHeight, [&] {
            for (size_t i = 0; i < kShowEntries.size(); ++i) {
                ImGui::PushID(int(i));
                std::string text(kShowEntries[i].label);
                if (ImGui::Selectable(text.c_str(), kShowEntries[i].show == key.show)) chosen = kShowEntries[i].show;
                note_item(fmt::format("show-{}", i), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
                ImGui::PopID();
            }
        });
        // Picking the current entry again does nothing, so it does not refill an action the user
        // has removed. The action is adjusted before key.show is overwritten, because the old
        // value decides whether the action was only a default.
        if (chosen && *chosen != key.show) {
            apply_show_change(key.action, key.show, *chosen);
            key.show = *chosen;
        }
    });
}

void entity_row(config::KeyConfig& key, const std::vector<live::HaEntity>& entities) {
    form_row("Entität", [&](RightToLeft& f) {
        std::string value = key.entity.value_or("");
        f.place(searchable_combo_size(value, entities));
        // A pick also updates the press action. Without a pick the text is unchanged, and writing
        // it back only turns an empty entity into an unset one.
        if (searchable_combo("key-entity", value, entities)) {
            entity_chosen(key, value);
        } else {
            key.entity = value.empty() ? std::nullopt : std::optional<std::string>(value);
        }
    });
}

void obs_text(const config::KeyConfig& key) {
    const Palette& p = current_palette();
    vspace(6.0f);
    FontSpec ft{Family::Proportional, kWarningSize};
    // This display has no field for its target and depends on the key's Obs action, so a missing
    // action, or one of another kind, gives the red request instead of the explanation.
    if (key.action && key.action->get<action::Obs>()) {
        label("Zeigt, was die OBS-Aktion dieser Taste schaltet: ob die Szene auf Sendung ist, die Aufnahme läuft, "
              "die Quelle stumm ist.",
              ft, p.text_secondary, std::max(1.0f, area_width()));
    } else {
        label("Leg unten bei „Drücken“ eine OBS-Aktion auf die Taste – die Anzeige richtet sich nach ihr.", ft,
              p.red, std::max(1.0f, area_width()));
    }
    vspace(6.0f);
}

void symbol_row(config::KeyConfig& key, bool& picker_requested) {
    form_row("Symbol", [&](RightToLeft& f) {
        // The clear button is handled before the symbol button is measured, so after a click the
        // rest of the row already shows the unset state in this frame.
        if (key.symbol) {
            bool clear = false;
            small_clear_button(f, "symbol-clear", "x", "Symbol entfernen", clear);
            if (clear) key.symbol.reset();
        }
        f.place(symbol_button_size(key.symbol));
        // The flag is only ever raised here; the caller has to lower it once the request is
        // handled.
        if (symbol_button("symbol", key.symbol).clicked) picker_requested = true;
        if (is_live(key.show) && !key.symbol) {
            ImVec2 ts = text_size(kBody, "automatisch");
            ImVec2 pos = f.place(ts);
            draw_text(ImGui::GetWindowDrawList(), pos, kBody, current_palette().text_secondary, "automatisch");
        }
    });
}

void picture_row(config::KeyConfig& key, size_t key_index, const FileChoice& files) {
    form_row("Eigenes Bild", [&](RightToLeft& f) {
        if (key.icon) {
            bool clear = false;
            small_clear_button(f, "icon-clear", "x", "Bild entfernen", clear);
            if (clear) key.icon.reset();
        }
        f.place(ImVec2(button_width("Wählen …"), kMinInteractSize.y));
        if (text_button("icon-choose", "Wählen …").clicked) {
            // A cancelled or failed dialog gives no path, and the present picture then stays. The
            // key index counts from 0, so index 0 is titled "Bild für Taste 1".
            auto path = files.open(fmt::format("Bild für Taste {}", key_index + 1),
                                   FileFilter{"Bilder", {"png", "jpg", "jpeg"}});
            if (path) key.icon = *path;
        }
        if (key.icon) {
            // The name is shortened before it is measured, so the room reserved is that of the
            // text actually drawn.
            std::string name = truncate_chars(unicode::utf8_lossy(key.icon->filename().string()), kPictureNameChars);
            ImVec2 pos = f.place(text_size(kBody, name));
            draw_text(ImGui::GetWindowDrawList(), pos, kBody, current_palette().text_secondary, name);
        }
    });
}

void colour_row(std::string_view label_text, std::optional<config::Rgb>& value, config::Rgb unset) {
    form_row(label_text, [&](RightToLeft& f) {
        if (value) {
            bool reset = false;
            small_clear_button(f, "colour-reset", "arrow-counter-clockwise", "Standardfarbe", reset);
            if (reset) value.reset();
        }
        f.place(ImVec2(kHexFieldWidth, kMinInteractSize.y));
        hex_color_field(label_text, value, unset);
        float side = ImGui::GetFrameHeight();
        f.place(ImVec2(side, side));
        // An unset colour is displayed as the fallback but stays unset; the colour button stores a
        // value only when the user changes it.
        config::Rgb shown = value.value_or(unset);
        float rgb[3] = {shown.r / 255.0f, shown.g / 255.0f, shown.b / 255.0f};
        // The label is part of the id, which keeps the background and foreground buttons of one
        // key apart.
        std::string id = "##colour" + std::string(label_text);
        if (ImGui::ColorEdit3(id.c_str(), rgb,
                              ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                  ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_PickerHueBar |
                                  ImGuiColorEditFlags_Uint8)) {
            // Rounding brings an unchanged channel back to its byte: 159 becomes about 0.6235 and
            // returns as 159, where cutting off the fraction could give 158. The clamp keeps the
            // result within 0 to 255 before it is narrowed.
            auto channel = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
            value = config::Rgb{channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
        }
    });
}

}  // namespace

// The order is that of the drop-down, and the position is also part of the noted item names
// ("show-0" and so on), so moving an entry renames them. The entry without a value has to stay
// first, since show_row falls back to its label. The array size must grow with a new entry.
const std::array<ShowEntry, 11> kShowEntries = {{
    {"Eigene Gestaltung", std::nullopt},
    {"Ausgabegerät", Show::Output},
    {"Lautstärke", Show::Volume},
    {"Mikrofon stumm/an", Show::Mic},
    {"Eingabegerät (Mikrofon)", Show::Input},
    {"Home-Assistant-Entität", Show::Ha},
    {"GitLab-Pipeline", Show::Gitlab},
    {"Server-Status", Show::Status},
    {"VPN", Show::Vpn},
    {"Musiktitel", Show::Media},
    {"OBS-Zustand", Show::Obs},
}};

// Decides whether a key with a shown value gets the symbol and label rows, the "automatisch" hints
// and the live default background. Output, Volume, Mic and Input fall to the default branch and
// get none of these.
bool is_live(std::optional<Show> show) {
    if (!show) return false;
    switch (*show) {
        case Show::Ha:
        case Show::Gitlab:
        case Show::Status:
        case Show::Vpn:
        case Show::Media:
        case Show::Obs: return true;
        default: return false;
    }
}

// Ha, Gitlab and Status have no default here. For the first two an action needs a target, so
// entity_chosen and gitlab_follow_up create it once the entity or project is known. A changed Obs
// default must be matched in same_as_default, which spells out that command itself.
std::optional<Action> default_press_action(std::optional<Show> show) {
    if (!show) return std::nullopt;
    switch (*show) {
        case Show::Output: return Action(action::CycleOutput{});
        case Show::Input: return Action(action::CycleInput{});
        case Show::Volume: return Action(action::Mute{});
        case Show::Mic: return Action(action::MicMute{});
        case Show::Vpn: return Action(action::Vpn{});
        case Show::Media: return Action(action::Media{config::MediaCommand::PlayPause});
        case Show::Obs: return Action(action::Obs{config::ObsCommand::Record, std::nullopt});
        default: return std::nullopt;
    }
}

// A key without an action takes the new default; an existing action is replaced only if it is
// still the old value's default. From Volume to Mic, Mute becomes MicMute; from Volume to Ha, Mute
// is removed; any other kind of action on the Volume key is kept.
void apply_show_change(std::optional<Action>& press, std::optional<Show> previous, std::optional<Show> next) {
    if (press) {
        // These values bring no default action, so whatever the key has is kept: a key that leaves
        // Ha keeps its Ha action.
        if (!previous || *previous == Show::Ha || *previous == Show::Gitlab || *previous == Show::Status) return;
        if (!same_as_default(*press, previous)) return;
    }
    press = default_press_action(next);
}

std::optional<std::string> default_ha_service(std::string_view entity_id) {
    // The domain is the part before the first dot: "light.flur" gives "light" and so
    // homeassistant.toggle. Without a dot the whole text is the domain, and an empty id or an
    // unlisted domain such as "sensor" ends with no service.
    std::string_view domain = entity_id.substr(0, entity_id.find('.'));
    static constexpr std::string_view kToggle[] = {"light",         "switch",         "fan",        "cover",
                                                   "climate",       "media_player",   "input_boolean",
                                                   "automation",    "humidifier",     "siren"};
    for (auto d : kToggle) {
        if (domain == d) return "homeassistant.toggle";
    }
    if (domain == "scene") return "scene.turn_on";
    if (domain == "script") return "script.turn_on";
    if (domain == "button") return "button.press";
    if (domain == "input_button") return "input_button.press";
    // Locks are not in the toggle list: the default press only unlocks and does not lock again.
    if (domain == "lock") return "lock.unlock";
    return std::nullopt;
}

// The shown-value row must come first, because key_display_editor draws it separately and starts
// its loop at the second entry. Gitlab, for example, gives Shows, Project, Branch, Symbol, Label,
// Foreground, while Volume gives just Shows, Background, Foreground.
std::vector<KeyRow> key_display_rows(std::optional<Show> show) {
    std::vector<KeyRow> rows{KeyRow::Shows};
    if (show == Show::Ha) rows.push_back(KeyRow::Entity);
    if (show == Show::Gitlab) {
        rows.push_back(KeyRow::Project);
        rows.push_back(KeyRow::Branch);
    }
    if (show == Show::Status) rows.push_back(KeyRow::Address);
    if (show == Show::Obs) rows.push_back(KeyRow::ObsText);
    if (!show || is_live(show)) {
        rows.push_back(KeyRow::Symbol);
        rows.push_back(KeyRow::Label);
    }
    if (!show) rows.push_back(KeyRow::Picture);
    // An empty optional differs from each of these values, so a key of the user's own design gets
    // the background row too.
    if (show != Show::Output && show != Show::Gitlab && show != Show::Status && show != Show::Vpn) {
        rows.push_back(KeyRow::Background);
    }
    rows.push_back(KeyRow::Foreground);
    return rows;
}

// Within the editor only the background row takes its label from here; the other rows pass their
// own text, so a label has to be changed in both places.
std::string_view key_row_label(KeyRow row, std::optional<Show> show) {
    switch (row) {
        case KeyRow::Shows: return "Zeigt";
        case KeyRow::Entity: return "Entität";
        case KeyRow::Project: return "Projekt";
        case KeyRow::Branch: return "Branch";
        case KeyRow::Address: return "Adresse";
        case KeyRow::ObsText: return "";
        case KeyRow::Symbol: return "Symbol";
        case KeyRow::Label: return "Beschriftung";
        case KeyRow::Picture: return "Eigenes Bild";
        // For Ha and Media the label ties the colour to the on state; Obs, though also live, keeps
        // the plain wording.
        case KeyRow::Background: return show == Show::Ha || show == Show::Media ? "Farbe, wenn an" : "Hintergrund";
        case KeyRow::Foreground: return "Symbol und Text";
    }
    return "";
}

// The result is the colour displayed while the key has none of its own; it is not stored in the
// key.
config::Rgb default_background(std::optional<Show> show) { return is_live(show) ? kLiveBackground : kPlainBackground; }

void entity_chosen(config::KeyConfig& key, const std::string& entity) {
    // Only a missing action or an Ha action follows the entity; any other kind is left alone.
    // Picking "scene.abend" sets scene.turn_on for it, even over an Ha service chosen by hand.
    // Picking an entity without a default service removes the old Ha action, which would otherwise
    // still address the previous entity.
    if (!key.action || key.action->get<action::Ha>()) {
        if (auto service = default_ha_service(entity)) {
            key.action = Action(action::Ha{*service, entity, std::nullopt});
        } else {
            key.action.reset();
        }
    }
    key.entity = entity.empty() ? std::nullopt : std::optional<std::string>(entity);
}

void gitlab_follow_up(config::KeyConfig& key) {
    // With a project set, a missing action is created again whenever the form is drawn, so an
    // action removed from such a key comes back. Without a project nothing is created.
    if (!key.action) {
        if (key.project) key.action = Action(action::Gitlab{*key.project, key.branch, config::GitlabCommand::Open});
        return;
    }
    // An existing Gitlab action copies both fields and keeps its command. The first typed
    // character of a project creates the action, and later frames bring the rest. Clearing the
    // project empties it in the action but does not remove the action.
    if (auto* g = key.action->get<action::Gitlab>()) {
        g->project = key.project.value_or("");
        g->branch = key.branch;
    }
}

ImVec2 symbol_button_size(const std::optional<std::string>& symbol) {
    // An unset symbol and a name without a glyph are treated alike: both get the size of the text
    // button, so the key can still be given a symbol.
    std::string glyph = symbol ? symbol_glyph(*symbol) : std::string();
    if (glyph.empty()) return ImVec2(button_width("Wählen …"), kMinInteractSize.y);
    ImVec2 ts = text_size(FontSpec{Family::SymbolsFill, kGlyphButtonSize}, glyph);
    return ImVec2(std::max(kSymbolButtonMin.x, ts.x + 2 * kButtonPadding.y),
                  std::max(kSymbolButtonMin.y, ts.y + 2 * kButtonPadding.y));
}

Response symbol_button(std::string_view id, const std::optional<std::string>& symbol) {
    std::string glyph = symbol ? symbol_glyph(*symbol) : std::string();
    // This test must agree with the one in symbol_button_size, or the row would reserve room for a
    // different button than the one drawn.
    if (glyph.empty()) return text_button(id, "Wählen …");
    return glyph_button(id, StyledText{glyph, FontSpec{Family::SymbolsFill, kGlyphButtonSize}}, symbol_button_size(symbol));
}

void key_display_editor(config::KeyConfig& key, const std::vector<live::HaEntity>& entities,
                        bool& picker_requested, size_t key_index, const FileChoice& files) {
    show_row(key);
    const std::optional<Show> show = key.show;
    const std::vector<KeyRow> rows = key_display_rows(show);
    // Entry 0 is already drawn above. Each further row puts its separator in front of itself, so
    // there is none above the first row or below the last.
    for (size_t i = 1; i < rows.size(); ++i) {
        separator_line();
        switch (rows[i]) {
            case KeyRow::Shows: break;
            case KeyRow::Entity: entity_row(key, entities); break;
            case KeyRow::Project: text_row("Projekt", "project", key.project, "gruppe/projekt", 200.0f); break;
            case KeyRow::Branch:
                text_row("Branch", "branch", key.branch, "alle", 200.0f);
                // This runs after both GitLab fields and in every frame, not only on a change, so
                // the action sees the project and branch as they now stand.
                gitlab_follow_up(key);
                break;
            case KeyRow::Address: text_row("Adresse", "url", key.url, "https://…", 220.0f); break;
            case KeyRow::ObsText: obs_text(key); break;
            case KeyRow::Symbol: symbol_row(key, picker_requested); break;
            case KeyRow::Label:
                text_row("Beschriftung", "label", key.label, is_live(show) ? "automatisch" : "ohne", 190.0f);
                break;
            case KeyRow::Picture: picture_row(key, key_index, files); break;
            case KeyRow::Background:
                colour_row(key_row_label(KeyRow::Background, show), key.bg, default_background(show));
                break;
            case KeyRow::Foreground: colour_row("Symbol und Text", key.fg, kWhite); break;
        }
    }
}

}  // namespace vestrel::gui
