// The binding inspector beside the device picture (`binding_inspector` in
// panels.hpp): the heading of the selected control, the key display editor
// of a display key, the action editors of the gesture slots (and a knob's
// two turns), the clearing button, and the test run. Every frame it copies
// the control's record, edits the copy and writes it back.
#pragma once

#include "config/records.hpp"
#include "gui/binding/action_editor_ctx.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vestrel::gui {

struct KindHeading {
    std::string_view symbol;
    std::string_view label;
};
// The heading's symbol and kind label: square "Taste mit Display", pill
// "Taste ohne Display", circle-notch "Drehregler".
KindHeading kind_heading(config::ControlKind kind);

// The heading's second line: "{kind} · Seite „{page}“" ("Start" for page 0
// and numbers beyond the list), the kind label alone without pages.
std::string inspector_subtitle(const config::Config& cfg, uint64_t page, config::ControlKind kind);

// The hint under the key's card for its `show` value; `error` lines are red.
struct ShowHint {
    std::string_view text;
    bool error = false;
    bool operator==(const ShowHint&) const = default;
};
std::optional<ShowHint> show_hint(std::optional<config::Show> show, bool ha_set_up, bool gitlab_token);

void inspector_heading(config::ControlId control, uint64_t page, const config::Config& cfg);

// The three gesture cards ("Drücken", "Lange drücken", "Doppelt drücken"),
// each with an action editor under its own id scope, and the explanations.
void gesture_slots(std::optional<config::Action>& press, std::optional<config::Action>& long_,
                   std::optional<config::Action>& double_, const ActionEditorCtx& ctx,
                   std::optional<config::Action>& test_request);

}  // namespace vestrel::gui
