// The action editor: one optional action edited in place as a block of form
// rows. The first row chooses the kind from a list of 24 entries and offers
// a test run (top level only); below it the form of the action's kind
// (action_forms.hpp) or, for a sequence, its steps, each edited by the same
// editor one level deeper. The editor never rejects input; it warns.
#pragma once

#include "config/records.hpp"
#include "gui/binding/action_editor_ctx.hpp"
#include "gui/widgets/widgets.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vestrel::gui {

// Where an entry of the kind list is offered.
enum class KindOffer : uint8_t { Always, OutsideSequences, InsideSequences };

struct KindEntry {
    std::string_view label;
    std::optional<config::ActionKind> kind;  // none: the empty slot
    KindOffer offer;
};

inline constexpr size_t kKindEntryCount = 24;

// The kind list in its fixed order (not the order of the kinds in Action).
extern const std::array<KindEntry, kKindEntryCount> kKindEntries;

// The entry of a slot: its action's kind's entry, 0 when empty.
size_t kind_entry(const std::optional<config::Action>& slot);

// Whether an entry is offered at this level (nested: a sequence step).
bool entry_offered(size_t entry, bool nested);

// The action a chosen entry starts with; none for entry 0 and above 23. The
// device defaults take the Mac's device lists from the snapshot.
std::optional<config::Action> default_action_for_kind(size_t entry, const ActionEditorCtx& ctx);

// The editor: the first row with `label` ("Aktion" for a gesture slot,
// "Schritt {}" for a step), then the rows of the kind and the zero-step
// warning. A click on the test-run button copies the whole action into
// `test_request` (replacing what is there).
void action_editor(std::string_view label, std::optional<config::Action>& slot, const ActionEditorCtx& ctx,
                   std::optional<config::Action>& test_request, bool nested);

// The first row's field, inside a form row: the test-run button (rightmost,
// top level only, with an action) and the kind drop-down "kind".
void action_kind_combo(RightToLeft& field, std::optional<config::Action>& slot, bool nested,
                       std::optional<config::Action>& test_request, const ActionEditorCtx& ctx);

}  // namespace vestrel::gui
