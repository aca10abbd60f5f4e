// The window's file dialogs as its sections use them: a chosen path, or
// nothing when there are no dialogs, the user cancelled or the dialog could
// not be shown. In the last case `failed` hears why; the window shows that
// as an error in its status line (`file_choice` in device_view.hpp).
#pragma once

#include "core/error.hpp"
#include "gui/platform/file_dialogs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vestrel::gui {

struct FileChoice {
    FileDialogs* dialogs = nullptr;  // null: every dialog counts as cancelled
    std::function<void(const Error&)> failed;

    std::optional<std::filesystem::path> save(const std::string& title, const std::string& proposed_name,
                                              const FileFilter& filter) const;
    std::optional<std::filesystem::path> open(const std::string& title, const FileFilter& filter,
                                              const std::filesystem::path& start_folder = {}) const;

private:
    std::optional<std::filesystem::path> taken(FileDialogs::Choice choice) const;
};

}  // namespace vestrel::gui
