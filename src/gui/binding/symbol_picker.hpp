// The symbol picker: a modal dialog over the whole window that searches the
// built-in symbol font by English name and picks a symbol (or none) for a
// display key or an entry of an audio cycle list; and its host step in the
// frame, which shows it while it has a target and applies its result.
#pragma once

#include "gui/frame/settings_window.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui {

inline constexpr size_t kSymbolsPerRow = 10;

// What the dialog delivered in a frame: nothing, or a choice (a symbol name,
// or none for "Kein Symbol"), or a cancel.
struct SymbolPickerResult {
    std::optional<std::optional<std::string>> choice;
    bool cancel = false;
};

// The number of grid rows for a number of matches (ten per row).
size_t symbol_rows(size_t matches);

// The dialog's content (468 points wide).
SymbolPickerResult symbol_picker(std::string& search, bool& focus_request);

// Opens the picker for a key of a page: empty search, focus requested.
void open_symbol_picker(SettingsWindow& w, PickerTarget target);

// Puts a choice on the target: the key's record on the target's page
// (created when the page has none; an empty record is removed), or the cycle
// entry while its index is inside the list. A page that is gone changes
// nothing.
void apply_symbol_choice(config::Config& cfg, const PickerTarget& target, const std::optional<std::string>& symbol);

// The frame's step: while the picker has a target, the modal dialog
// "symbol_picker"; a choice, its cancel button, Escape or a click on the
// backdrop closes it (the target becomes none and the search text goes).
void symbol_picker_host(SettingsWindow& w);

}  // namespace vestrel::gui
