// Pages and bindings: page numbers (0 the start page, i the i-th entry of
// `pages`, a number above the count of pages counts as the start page), the
// lookup of what a control does on a page (`resolve_binding`), pages by name
// and by front application, the settings window's editing operations (store,
// copy, swap, add and rename, and rename sessions that follow one name field
// over many edits), and the small shared tests `ha_configured` and
// `contains_ignore_case`.
#pragma once

#include "config/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vestrel::config {

// What a control does on a page. For a key or button `short_` is its
// `action`; for a knob its `press`. `cw` and `ccw` are set for knobs only.
// The pointers borrow from the Config they were resolved from and are valid
// only until it changes.
struct Binding {
    const Action* short_ = nullptr;
    const Action* long_ = nullptr;
    const Action* double_ = nullptr;
    const Action* cw = nullptr;
    const Action* ccw = nullptr;
};

// A control on a page: source or target of a copy, move or swap.
struct PageControl {
    size_t page = 0;
    ControlId control;
    bool operator==(const PageControl&) const = default;
};

// The name of a control's entry in its page's map: "1".."6" for keys, "1".."3"
// for buttons (index + 1), "left", "big", "right" for knobs.
std::string control_map_name(ControlId id);

// ---------------------------------------------------------------- lookups

// The page's own record, or null; keys and buttons never fall back.
const KeyConfig* page_key(const Config& cfg, size_t page, size_t key);
const ButtonConfig* page_button(const Config& cfg, size_t page, size_t button);
// The page's knob record, else the start page's, else null.
const KnobConfig* page_knob(const Config& cfg, size_t page, size_t knob);

// The binding of one control on one page. A button or knob record on a page
// hides the start page's record as a whole, also for gestures it leaves unset.
Binding resolve_binding(const Config& cfg, size_t page, ControlId control);

// The page with this name: the name is trimmed and lower-cased, "start" is
// page 0, otherwise the first page whose lower-cased (untrimmed) name equals
// it.
std::optional<size_t> find_page(const Config& cfg, std::string_view name);

// The first page (1 or more) one of whose `apps`, trimmed and lower-cased,
// equals the trimmed, lower-cased application name.
std::optional<size_t> page_for_app(const Config& cfg, std::string_view app);

// ---------------------------------------------------------------- editing

// Stores the record under the control's name on the page (page 0 and numbers
// above the count write to the start page); an empty record removes the entry.
void set_page_key(Config& cfg, size_t page, size_t key, KeyConfig record);
void set_page_button(Config& cfg, size_t page, size_t button, ButtonConfig record);
void set_page_knob(Config& cfg, size_t page, size_t knob, KnobConfig record);

// Copies (keep) or moves a binding to another page. A key goes to the same
// index when that is free there, else to the lowest free key; buttons and
// knobs replace the target's record (an empty source record, as a file may
// hold, removes the target's entry: empty records are never stored). Returns
// the control it landed on, or nothing when nothing was done (same page,
// target above the count, nothing bound at the source, no free key).
std::optional<ControlId> copy_control_to_page(Config& cfg, PageControl source, size_t target,
                                              bool keep);

// Swaps the records of two controls of one kind (or copies from onto to when
// `copy`); pages' own maps only, no fallback. False when the kinds differ or
// both name the same control on the same page.
bool swap_or_copy_control(Config& cfg, PageControl from, PageControl to, bool copy);

// Appends a page named "Seite {k}" (k from count + 2, the first name not
// taken) and returns its number.
size_t add_page(Config& cfg);

// Renames page p (1..count) and every `page` action whose `to` is byte for
// byte the old name. Other numbers do nothing. The new name is not checked.
void rename_page(Config& cfg, size_t page, std::string name);

// Renames MQTT server i and every `mqtt` action whose `server` is byte for
// byte the old name. Indexes beyond the list do nothing.
void rename_mqtt_server(Config& cfg, size_t index, std::string name);

// ---------------------------------------------------------------- rename sessions

// The gesture slots of a control record: `action` of keys and buttons and
// `press` of knobs are `Press`; `Cw` and `Ccw` exist on knobs only.
enum class GestureSlot : uint8_t { Press, Long, Double, Cw, Ccw };

// Where one action sits: the page (0 the start page), the control's kind and
// its name in the page's map, the gesture slot, and the step indexes that
// lead into nested sequences (empty: the slot's action itself).
struct ActionPlace {
    size_t page = 0;
    ControlKind kind = ControlKind::Key;
    std::string control;
    GestureSlot slot = GestureSlot::Press;
    std::vector<size_t> steps;
    bool operator==(const ActionPlace&) const = default;
};

// The action at a place, or null when nothing is there any more.
Action* action_at(Config& cfg, const ActionPlace& place);

enum class RenameKind : uint8_t { Page, MqttServer };

// A rename that lasts as long as the user edits one name field. When it
// begins it remembers the actions that name the page (`page` actions) or the
// MQTT server (`mqtt` actions) by its name at that moment, byte for byte;
// every text the field then passes through goes to the page or server and to
// exactly those actions. Actions that name anything else are never touched,
// whatever the name passes through, so typing "Nextcloud" does not catch the
// actions that say "next", and passing through another page's name does not
// mix the two pages' actions.
//
// Nothing is remembered for a name that does not name this page or server
// on its own: a blank name, a page name that reads "start", "next" or
// "previous" (trimmed, any case), a page whose name an earlier page already
// has (page actions go to the first), a server whose name an earlier server
// already has.
struct RenameSession {
    RenameKind kind = RenameKind::Page;
    size_t index = 0;  // page number 1..count, or server index from 0
    std::vector<ActionPlace> places;
    bool operator==(const RenameSession&) const = default;
};

RenameSession begin_rename(const Config& cfg, RenameKind kind, size_t index);

// Gives the page or server the name and every remembered action that is
// still a `page` (`mqtt`) action the same text. A page or server index
// outside the lists does nothing.
void apply_rename(Config& cfg, const RenameSession& session, std::string name);

// Calls the visitor with the action and, for a sequence, with every step at
// any depth, in pre-order.
template <class A, class F>
    requires std::is_same_v<std::remove_const_t<A>, Action>
void for_each_action(A& a, F&& visit) {
    visit(a);
    if (auto* seq = a.template get<action::Sequence>()) {
        for (auto& step : seq->steps) for_each_action(step, visit);
    }
}

// ---------------------------------------------------------------- shared tests

// Home Assistant is set up: url and token both non-blank after trimming.
bool ha_configured(const HomeAssistant& ha);

// The needle, trimmed and lower-cased, is not empty and occurs in the
// lower-cased text. Lower-casing is the full Unicode mapping.
bool contains_ignore_case(std::string_view text, std::string_view needle);

}  // namespace vestrel::config
