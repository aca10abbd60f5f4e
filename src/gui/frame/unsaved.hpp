// Changes the window has not saved. While the edited configuration is
// invalid or the file has an error nothing is saved; the window says so at
// the top of every section with settings, and quitting with changes that
// were never saved asks first instead of dropping them.
//
// Unsaved: the edited configuration differs from the one the file holds as
// far as the window knows — the one it started with or adopted from disk, or
// the one the engine last reported saved. What was handed to the engine but
// not saved (the save failed, or has not happened yet) counts. While the file
// has an error nothing was handed, so every change since the start counts.
#pragma once

#include "engine/shared_state.hpp"
#include "gui/frame/settings_window.hpp"

#include <optional>
#include <string>

namespace vestrel::gui {

// Takes the engine's report of its saves first (saves_reported).
bool unsaved_changes(SettingsWindow& w);

// To be called when the window adopts a configuration from disk.
void config_adopted(SettingsWindow& w);

// A save the engine reports (once per change of its count) makes what it
// saved the file's content as far as the window knows; a save that failed
// reports nothing. While the state holds a reload the window has not adopted
// yet, nothing is taken: the frame adopts the reload, then the report. (Where
// the engine reloaded the file after a save it cleared the report, and the
// reload stands.)
void saves_reported(SettingsWindow& w, const engine::SharedState& s);

// The frame's step for quitting, after the close handling of `window_logic`:
// a close of the window where no menu-bar icon exists, or the menu's quit
// request, quits as before when nothing is unsaved (the close goes ahead;
// the menu stops the engine and ends the process); with unsaved changes the
// close is cancelled, the window comes forward and the question opens.
void quit_requests(SettingsWindow& w);

// The question, while it is open: a modal dialog "Änderungen nicht
// gespeichert" with why nothing was saved, and the buttons "Zurück" (also
// Escape and a click beside the dialog) and "Verwerfen und beenden", which
// quits as asked. Once nothing is unsaved any more (the file was reloaded
// meanwhile) it quits as asked without a choice.
void quit_question_host(SettingsWindow& w);

// Why nothing is saved, as the window says it: the first failing validity
// check with " – solange wird nichts gespeichert.", or the file's error;
// none while changes are saved.
std::optional<std::string> not_saved_text(const SettingsWindow& w);

// The warning pinned at the top of a section with settings while the edited
// configuration is invalid, `width` wide at the cursor (nothing otherwise):
// a red frame with the check's message and " – solange wird nichts
// gespeichert.", 8 points of space below it.
void pinned_validity_warning(const SettingsWindow& w, float width);

}  // namespace vestrel::gui
