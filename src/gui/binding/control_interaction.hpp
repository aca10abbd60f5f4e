// What the user does with the controls on the device picture: select one for
// the inspector, open its context menu (duplicate onto the next free control
// of its kind, clear), and drag a binding onto another control of the same
// kind (move, swap, or copy with Option) or onto another page's tab.
#pragma once

#include "gui/frame/settings_window.hpp"
#include "gui/widgets/widgets.hpp"

#include <optional>
#include <string>

namespace vestrel::gui {

// Whether the control has a binding of its own on the page: a key or button
// record of that page, or an entry in the page's own knob table (the start
// page's for page 0 and numbers beyond the list).
bool control_bound_on(const config::Config& cfg, uint64_t page, ControlId control);
bool control_is_bound(const SettingsWindow& w, ControlId control);

// The first control of the same kind after this one, cyclically, that is not
// bound on the page: keys i+1 … i+5 (mod 6), buttons i+1, i+2 (mod 3), knobs
// the next two of left → big → right → left.
std::optional<ControlId> duplicate_target(const config::Config& cfg, uint64_t page, ControlId control);

// The context menu's first item: its text and whether it is enabled.
struct DuplicateItem {
    std::string text;
    bool enabled = false;
    bool operator==(const DuplicateItem&) const = default;
};
DuplicateItem duplicate_item(bool allowed, std::optional<ControlId> target);

// The menu's contents; sets the flag of the item chosen.
void context_menu_body(ControlId control, bool allowed, std::optional<ControlId> target, bool& duplicate,
                       bool& clear);

// Called right after each control's interaction area: registers the control
// as a drop target, selects it on a click, starts a drag on a bound control
// (without a file error), shows the context menu and applies its choice.
void control_context_menu(SettingsWindow& w, ControlId control, const Response& response, const ImRect& rect);

// Where a dragged binding would land: a control of the source's kind under
// the pointer, else another page's tab.
struct DropTarget {
    std::optional<ControlId> control;
    std::optional<uint64_t> page;
    bool operator==(const DropTarget&) const = default;
};
DropTarget find_drop_target(const SettingsWindow& w, ControlId source, std::optional<ImVec2> pointer);

// The floating label's text while the drag goes on.
std::string drag_label(const SettingsWindow& w, ControlId source, const DropTarget& target, bool option);

// The drag step, once per frame after the knobs while a drag runs: the label
// and the target's ring while a button is held, the drop when it is released.
void drag_step(SettingsWindow& w, std::optional<ImVec2> pointer, bool button_held, bool option);

// The same with the toolkit's pointer state.
void drag_step(SettingsWindow& w);

}  // namespace vestrel::gui
