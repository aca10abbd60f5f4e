/*
 * Thin steps over the config store and the standard filesystem library, used by code that writes
 * files.
 */
#include "app/files.hpp"

#include "config/store.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vestrel::app {

std::string errno_text(int err) { return config::system_error_text(err); }

Status create_parent_folder(const std::filesystem::path& file) {
    const std::filesystem::path folder = config::config_dir_of(file);
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories also returns false for a folder that already exists, so the error code
    // alone tells a failure.
    if (ec) {
        return Error::msg(ec.message())
            .context(fmt::format("Ordner {} lässt sich nicht anlegen", config::display_path(folder)));
    }
    return {};
}

}  // namespace vestrel::app
