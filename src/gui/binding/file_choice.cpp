/*
 * Turns the outcome of a platform file dialog into an optional path; opening and saving share one
 * conversion.
 */
#include "gui/binding/file_choice.hpp"

namespace vestrel::gui {

namespace fs = std::filesystem;

std::optional<fs::path> FileChoice::save(const std::string& title, const std::string& proposed_name,
                                         const FileFilter& filter) const {
    if (!dialogs) return std::nullopt;
    return taken(dialogs->save(title, proposed_name, filter));
}

std::optional<fs::path> FileChoice::open(const std::string& title, const FileFilter& filter,
                                         const fs::path& start_folder) const {
    if (!dialogs) return std::nullopt;
    return taken(dialogs->open(title, filter, start_folder));
}

std::optional<fs::path> FileChoice::taken(FileDialogs::Choice choice) const {
    // A cancelled dialog also returns here, with an empty optional inside a successful result, so
    // failed is not called for it.
    if (choice) return std::move(*choice);
    if (failed) failed(choice.error());
    return std::nullopt;
}

}  // namespace vestrel::gui
