#include "app/files.hpp"

#include "config/store.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace vestrel::app {

std::string errno_text(int err) { return config::system_error_text(err); }

Status create_parent_folder(const std::filesystem::path& file) {
    const std::filesystem::path folder = config::config_dir_of(file);
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return Error::msg(ec.message())
            .context(fmt::format("Ordner {} lässt sich nicht anlegen", config::display_path(folder)));
    }
    return {};
}

Status write_plain_file(const std::filesystem::path& file, std::string_view bytes) {
    const auto failed = [&](int err) {
        return Error::msg(errno_text(err))
            .context(fmt::format("{} lässt sich nicht schreiben", config::display_path(file)));
    };
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = -1;
    do {
        fd = ::open(file.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return failed(errno);
    return {};
}

}  // namespace vestrel::app
