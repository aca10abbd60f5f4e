#include "app/example_config.hpp"

#include "app/files.hpp"
#include "config/store.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>

namespace vestrel::app {

Status write_example_config(const std::filesystem::path& path, bool exclusive) {
    VCHECK(create_parent_folder(path));
    return write_plain_file(path, example_config_text(), exclusive ? WriteMode::Exclusive : WriteMode::Replace);
}

Result<bool> config_file_missing(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return false;
    const int err = errno;
    // Nothing is there: the path, or a folder on its way, does not exist.
    if (err == ENOENT || err == ENOTDIR) return true;
    return Error::msg(errno_text(err))
        .context(fmt::format("Config {} lässt sich nicht lesen", config::display_path(path)));
}

}  // namespace vestrel::app
