// The platform's file dialogs: NSSavePanel and NSOpenPanel on the Mac
// (file_dialogs_mac.mm), zenity elsewhere (file_dialogs_zenity.cpp), with
// the parts of the latter that tests look at.
#pragma once

#include "gui/platform/file_dialogs.hpp"
#include "system/process.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui {

std::unique_ptr<FileDialogs> platform_file_dialogs();

// The zenity dialogs (the platform's where there is no Mac).
std::unique_ptr<FileDialogs> zenity_file_dialogs();

// zenity's arguments for a save dialog (`save` true, with the proposed name)
// or an open dialog (with the start folder, when one is given).
std::vector<std::string> zenity_arguments(bool save, const std::string& title, const std::string& proposed_name,
                                          const FileFilter& filter, const std::filesystem::path& start_folder);

// The variables that name the locale, as the environment has them (null
// where unset).
struct LocaleVariables {
    const char* lc_all = nullptr;
    const char* lc_ctype = nullptr;
    const char* lang = nullptr;
};

// None when the system has no locale of that name, else whether its
// character set is UTF-8.
std::optional<bool> locale_is_utf8(const std::string& name);

// What zenity's environment needs changed. GTK reads zenity's arguments (the
// title, file names) in the character set of the locale and refuses
// non-ASCII text where that is not UTF-8. The locale's character type comes
// from LC_ALL, else LC_CTYPE, else LANG, else it is "C". When that is not a
// UTF-8 locale (`probe`: see locale_is_utf8), zenity gets a UTF-8 one of the
// same language and region where the system has it, else C.UTF-8, else
// en_US.UTF-8: as LC_ALL where that is set, else as LC_CTYPE (the dialog's
// language stays). Fails, saying why, when the system has none of them.
Result<std::vector<system::EnvChange>> zenity_environment(
    const LocaleVariables& vars, const std::function<std::optional<bool>(const std::string&)>& probe);

// What zenity's end means: exit status 0 with a path (and a line end) on
// standard output is that path, byte for byte; 1 is a cancel (unless there
// was no display); anything else, or an output that is no absolute path, an
// error with zenity's last line of standard error as the reason.
FileDialogs::Choice zenity_choice(const system::ProcessEnd& end);

// The first executable `name` in the folders of a PATH text.
std::optional<std::filesystem::path> find_on_path(const std::string& name, const char* path_variable);

}  // namespace vestrel::gui
