#include "app/example_config.hpp"

#include "app/files.hpp"
#include "config/store.hpp"
#include "core/file_write.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>

namespace vestrel::app {

Status write_example_config(const std::filesystem::path& path, bool exclusive) {
    VCHECK(create_parent_folder(path));
    const auto failed = [&](Error cause) {
        return std::move(cause).context(fmt::format("{} lässt sich nicht schreiben", config::display_path(path)));
    };
    // A symbolic link stays; the file at its end is written (and, when it
    // does not exist yet, created).
    auto target = link_chain_end(path);
    if (!target) return failed(std::move(target).error());
    // The whole text goes to a temporary file beside the target first, so
    // that a kill or a full disk never leaves a cut example behind.
    NewFileMode mode{0666, false};
    struct stat st;
    if (!exclusive && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = {st.st_mode & 07777, true};
    auto written = write_temp_file(*target, example_config_text(), mode);
    if (!written) return failed(std::move(written).error());
    // Exclusive: only where nothing has come to stand under the target's
    // name meanwhile; otherwise over the target.
    if (Status placed = put_in_place(written->path, *target, exclusive ? Placing::WhereNothingStands : Placing::Replace);
        !placed) {
        return failed(std::move(placed).error());
    }
    return {};
}

Result<bool> config_file_missing(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return false;
    const int err = errno;
    // Nothing is there: the path, or a folder on its way, does not exist. A
    // symbolic link whose target does not exist yet counts as missing too:
    // the example is then written to that target.
    if (err == ENOENT || err == ENOTDIR) return true;
    return Error::msg(errno_text(err))
        .context(fmt::format("Config {} lässt sich nicht lesen", config::display_path(path)));
}

}  // namespace vestrel::app
