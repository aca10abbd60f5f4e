// The key display editor: the form in the inspector's card "Anzeige" that
// edits what one display key shows (the live value `show` with the field it
// needs, symbol, label, own picture, colours) and keeps the key's press
// action in step with the live value where the user has not chosen another
// action. Also the symbol button that opens the symbol picker, and the pure
// rules behind the form.
#pragma once

#include "config/records.hpp"
#include "gui/widgets/widgets.hpp"
#include "vocab/service_types.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

struct FileChoice;

// The entries of the "Zeigt" list, in order.
struct ShowEntry {
    std::string_view label;
    std::optional<config::Show> show;
};
extern const std::array<ShowEntry, 11> kShowEntries;

// A key is live while it shows "ha", "gitlab", "status", "vpn", "media" or
// "obs".
bool is_live(std::optional<config::Show> show);

// The press action a live value brings: output → cycle_output, input →
// cycle_input, volume → mute, mic → mic_mute, vpn → vpn, media → media
// play_pause, obs → obs record without name; none for the others.
std::optional<config::Action> default_press_action(std::optional<config::Show> show);

// The show change: when the press action is set and the previous value is
// unset, "ha", "gitlab" or "status", or the action differs from the previous
// value's default, it stays; otherwise it becomes the new value's default
// (or unset).
void apply_show_change(std::optional<config::Action>& press, std::optional<config::Show> previous,
                       std::optional<config::Show> next);

// The Home Assistant service for an entity by its domain (the text before
// the first "."), compared exactly; none for other domains.
std::optional<std::string> default_ha_service(std::string_view entity_id);

// The form's rows, in order, for a `show` value.
enum class KeyRow : uint8_t {
    Shows, Entity, Project, Branch, Address, ObsText, Symbol, Label, Picture, Background, Foreground
};
std::vector<KeyRow> key_display_rows(std::optional<config::Show> show);
// A row's label: "Zeigt", "Entität", …; the background row reads "Farbe,
// wenn an" for "ha" and "media", "Hintergrund" otherwise; the OBS text has
// none.
std::string_view key_row_label(KeyRow row, std::optional<config::Show> show);
// The background's colour while unset: #FF9F0A on a live key, #1C1C1E
// otherwise.
config::Rgb default_background(std::optional<config::Show> show);

// After a new entity was picked: an unset or `ha` press action becomes the
// entity's default `ha` action (unset when its domain has none); any other
// action stays. The entity is stored (unset when empty).
void entity_chosen(config::KeyConfig& key, const std::string& entity);

// Every frame after the GitLab rows: an unset press action with a project
// becomes `gitlab` open with the key's project and branch; a `gitlab` press
// action takes the key's project (empty when unset) and branch.
void gitlab_follow_up(config::KeyConfig& key);

// The symbol button: the symbol's glyph (filled, 17 points, at least 34 × 26)
// when the font knows the name, else the text "Wählen …".
ImVec2 symbol_button_size(const std::optional<std::string>& symbol);
Response symbol_button(std::string_view id, const std::optional<std::string>& symbol);

// The form. `picker_requested` is set when the symbol button was clicked;
// `key` is the key's index (0-5).
void key_display_editor(config::KeyConfig& key, const std::vector<live::HaEntity>& entities,
                        bool& picker_requested, size_t key_index, const FileChoice& files);

}  // namespace vestrel::gui
