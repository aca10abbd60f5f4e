#include "app/example_config.hpp"

#include "app/files.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "core/file_write.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    const std::filesystem::path tmp = config::save_temp_path(*target);
    NewFileMode mode{0666, false};
    struct stat st;
    if (!exclusive && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = {st.st_mode & 07777, true};
    if (auto written = write_temp_file(tmp, example_config_text(), mode); !written) {
        ::unlink(tmp.c_str());
        return failed(std::move(written).error());
    }
    // Exclusive: a second name for the temporary file, which fails when
    // anything has come to stand under the target's name meanwhile (the
    // portable no-replace rename); otherwise a rename over the target.
    const bool placed = exclusive ? ::link(tmp.c_str(), target->c_str()) == 0
                                  : ::rename(tmp.c_str(), target->c_str()) == 0;
    const int err = errno;
    if (exclusive || !placed) ::unlink(tmp.c_str());
    if (!placed) return failed(Error::msg(errno_text(err)));
    sync_folder(config::config_dir_of(*target));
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
