// The platform's file dialogs: NSSavePanel and NSOpenPanel on the Mac
// (file_dialogs_mac.mm), zenity elsewhere (file_dialogs_zenity.cpp): when no
// zenity is found on the PATH every dialog counts as cancelled.
#pragma once

#include "gui/platform/file_dialogs.hpp"

#include <filesystem>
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

// The first executable `name` in the folders of a PATH text.
std::optional<std::filesystem::path> find_on_path(const std::string& name, const char* path_variable);

}  // namespace vestrel::gui
