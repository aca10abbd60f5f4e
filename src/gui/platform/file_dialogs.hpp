// Native save and open dialogs behind one interface: a title, a proposed file
// name (save only) and one named filter of extensions. The calls block the
// window's thread until the dialog closes; a cancelled dialog gives nothing,
// a dialog that could not be shown an error that says why. The platform
// versions: NSSavePanel/NSOpenPanel on macOS, zenity on Linux; tests use a
// scripted fake.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui {

// One named filter, such as {"vestrel-Seite", {"toml"}}; extensions without
// the dot. No extensions: no filter.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    using Choice = Result<std::optional<std::filesystem::path>>;
    // The chosen path, or nothing when the user cancelled; an error when the
    // dialog could not be shown or gave no path.
    virtual Choice save(const std::string& title, const std::string& proposed_name, const FileFilter& filter) = 0;
    // `start_folder`: where the dialog opens (empty: the system's choice).
    virtual Choice open(const std::string& title, const FileFilter& filter,
                        const std::filesystem::path& start_folder = {}) = 0;
};

}  // namespace vestrel::gui
