// Changes the window has not saved, and what the engine says of the file.
// While the edited configuration is invalid or the file has an error nothing
// is saved; the window says so at the top of every section with settings,
// and quitting with changes that were never saved asks first instead of
// dropping them. A file changed on disk while the window holds such changes
// is not adopted over them: the question "Config-Datei geändert" asks which
// of the two stays, as editors do. A save that failed, and the copy a save
// kept of the bytes it replaced, stay in sight at the top of every section.
//
// Unsaved: the edited configuration differs from the one the file holds as
// far as the window knows — the one it started with or adopted from disk,
// the one the engine last reported saved, or the reloaded one the question
// is about. What was handed to the engine but not saved (the save failed, or
// has not happened yet) counts. While the file has an error nothing was
// handed, so every change since the start counts.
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
// reports nothing. While the state holds a reload the window has not taken
// yet, nothing is taken: the frame takes the reload, then the report. A
// save reported while the question about a reload is open wrote the
// window's configuration over that reload: the question closes. A reload
// held aside (see reload_reported) is settled first, in the frame.
void saves_reported(SettingsWindow& w, const engine::SharedState& s);

// A configuration the engine reloaded from disk, taken out of its state `s`
// at the frame's start, or none to look again at one held aside. While an
// ApplyConfig the window sent is not answered yet, the reload is held
// aside without a word (no question, no field loses its focus) until it is:
// the engine saves no change made before the window showed the reload, and
// answers it as not saved. A report of a save after the reload ends it: the
// engine wrote the window's configuration over it. Once everything sent is
// answered and nothing was saved over it, the reload is decided: without unsaved changes (or when it
// is the window's own) it replaces the edited one silently, and a loaded
// file's error ends; with unsaved changes they stay and the question opens
// (a newer reload replaces the one it asks about) — unless the file holds
// just what the window knew it held (its mode or time changed, or a save
// found an outside change that left the configuration alone): then nothing
// is asked, and the changes go to the engine once more. A reload read from
// the copy of an outside change a save went over (`reloaded_from_copy`) is
// asked about unless it is the window's own (then it is sent to be saved,
// as taken it would be): the saved changes are not in it. A decided reload
// counts as shown (`reloads_shown`, sent with every
// change).
void reload_reported(SettingsWindow& w, std::optional<config::Config> reloaded, const engine::SharedState& s);

// Takes why the last save failed and a copy a save kept (each new copy
// once) from the engine's state; a failed save ends the notice of a copy.
void save_outcomes_reported(SettingsWindow& w, const engine::SharedState& s);

// The frame's step for quitting, after the close handling of `window_logic`:
// a close of the window where no menu-bar icon exists, or the menu's quit
// request, quits as before when nothing is unsaved (the close goes ahead;
// the menu stops the engine and ends the process); with unsaved changes the
// close is cancelled, the window comes forward and the question opens.
void quit_requests(SettingsWindow& w);

// The question, while it is open: a modal dialog "Änderungen nicht
// gespeichert" with why nothing was saved, and the buttons "Zurück" (also
// Escape and a click beside the dialog) and "Verwerfen und beenden", which
// quits as asked. Once nothing is unsaved any more (the changes were saved
// meanwhile) it quits as asked without a choice.
void quit_question_host(SettingsWindow& w);

// The question about a reload, while one waits and the quit question is not
// open: a modal dialog "Config-Datei geändert" (with why nothing is saved,
// apart from the change it is about) with the buttons "Datei
// übernehmen" (the reload replaces the edited configuration) and "Meine
// Änderungen behalten" (the reload is dropped; the edited configuration goes
// to the engine, now or as soon as it may be saved, and the engine keeps the
// file's bytes as a copy when it saves over them). A reload read from a copy
// is not what the file holds: taken, it is sent to be saved, and it is an
// unsaved change until the engine reports it saved. It needs an answer:
// Escape and a click beside it do nothing.
void reload_question_host(SettingsWindow& w);

// Why nothing is saved, as the window says it, every reason on a line of its
// own: the file's error (alone: nothing else counts then), or the first
// failing validity check with " – solange wird nichts gespeichert.", why the
// last save failed (while the edits differ from the file), and that the file
// was changed outside (while the question about it waits, or a save found
// the change and its reload has not come yet); none while changes are saved.
std::optional<std::string> not_saved_text(const SettingsWindow& w);

// The notices pinned at the top of a section, `width` wide at the cursor,
// each a tinted frame with 8 points of space below it: in the sections with
// `settings`, while the edited configuration is invalid, the check's message
// with " – solange wird nichts gespeichert." (red); in every section, while
// the last save failed and the edits differ from the file, "Belegung nicht
// gespeichert" with the error and the button "Erneut speichern", which sends
// the edited configuration once more when it may be saved — not when the
// save found the file changed outside: its reload and question decide then
// (red); and the
// copy the last save kept, with its full path, until the user dismisses it,
// a newer copy replaces it or a save fails (accent).
void pinned_notices(SettingsWindow& w, float width, bool settings);

}  // namespace vestrel::gui
