#include "config/save.hpp"

#include "config/bindings.hpp"
#include "config/reader.hpp"
#include "config/store.hpp"
#include "config/toml_document.hpp"
#include "config/writer.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::config {

namespace {

Error system_error(int err, std::string context) {
    return Error::msg(system_error_text(err)).context(std::move(context));
}

std::string cannot_write(const std::filesystem::path& p) {
    return fmt::format("{} lässt sich nicht schreiben", display_path(p));
}

// Writes the whole content to fd.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ascii_equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Result<std::filesystem::path> link_chain_end(std::filesystem::path p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return Error::msg(system_error_text(errno));
        target.resize(static_cast<size_t>(n));
        std::filesystem::path next(target);
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return Error::msg(system_error_text(ELOOP));
}

Status write_temp_file(const std::filesystem::path& tmp, std::string_view content, NewFileMode mode) {
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return Error::msg(system_error_text(errno));
    const mode_t create_bits = mode.exact ? 0600 : mode.bits;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_bits);
    if (fd < 0) return Error::msg(system_error_text(errno));
    // Exact bits, whatever the file-creation mask.
    if ((mode.exact && ::fchmod(fd, mode.bits) != 0) || !write_all(fd, content) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::msg(system_error_text(err));
    }
    if (::close(fd) != 0) return Error::msg(system_error_text(errno));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

std::filesystem::path save_temp_path(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    tmp.replace_extension("toml.tmp");
    return tmp;
}

Status save_config(const Config& cfg, const std::filesystem::path& path) {
    auto text = serialize_config(cfg);
    if (!text) return std::move(text).error().context("Belegung lässt sich nicht als TOML schreiben");
    std::string content(kSaveHeader);
    content += *text;

    const std::filesystem::path folder = config_dir_of(path);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return Error::msg(ec.message())
                .context(fmt::format("Ordner {} lässt sich nicht anlegen", display_path(folder)));
        }
    }

    VTRY(const std::filesystem::path target, link_chain_end(path).context(cannot_write(path)));
    const std::filesystem::path tmp = save_temp_path(target);

    NewFileMode mode{0600, true};
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode.bits = st.st_mode & 07777;

    VCHECK(write_temp_file(tmp, content, mode).context(cannot_write(tmp)));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return system_error(errno, cannot_write(target));
    sync_folder(config_dir_of(target));
    return {};
}

Result<std::string> export_backup(const Config& cfg) {
    Config copy = cfg;
    if (copy.font) copy.font = resolve_config_path(cfg, *copy.font);
    auto resolve_icons = [&cfg](KeyMap& keys) {
        for (auto& [name, key] : keys) {
            if (key.icon) key.icon = resolve_config_path(cfg, *key.icon);
        }
    };
    resolve_icons(copy.keys);
    for (Page& p : copy.pages) resolve_icons(p.keys);
    auto text = serialize_config(copy);
    if (!text) return std::move(text).error().context("Config lässt sich nicht als TOML schreiben");
    return std::string(kBackupHeader) + *text;
}

Result<Config> import_backup(std::string text, const std::filesystem::path& folder) {
    auto cfg = parse_config(std::move(text));
    if (!cfg) return std::move(cfg).error().context("das ist keine vestrel-Config");
    cfg->config_dir = folder;
    return cfg;
}

Result<std::string> export_page(const Config& cfg, size_t page) {
    Page p;
    if (page >= 1 && page <= cfg.pages.size()) {
        p = cfg.pages[page - 1];
    } else {
        p.name = "Start";
        p.keys = cfg.keys;
        p.buttons = cfg.buttons;
        p.knobs = cfg.knobs;
    }
    auto text = serialize_page_document(p);
    if (!text) return std::move(text).error().context("Seite lässt sich nicht als TOML schreiben");
    return std::string(kPageHeader) + *text;
}

Result<size_t> import_page(Config& cfg, std::string text) {
    constexpr std::string_view kNotAPage = "das ist keine exportierte vestrel-Seite";
    auto doc = toml::parse(std::move(text));
    if (!doc) return Error::msg(doc.error().display()).context(std::string(kNotAPage));
    auto read = deserialize_page_document(*doc);
    if (!read) return Error::msg(read.error().display()).context(std::string(kNotAPage));
    Page page = std::move(*read);

    VCHECK(check_key_names(page.keys));
    VCHECK(check_button_names(page.buttons));
    VCHECK(check_knob_names(page.knobs));

    std::string base(unicode::trim(page.name));
    if (ascii_equals_ignore_case(base, "start")) {
        base = fmt::format("{} (Kopie)", "Start");
    } else if (base.empty()) {
        base = "Importiert";
    }
    std::string candidate = base;
    for (size_t counter = 2;; ++counter) {
        const std::string lower = unicode::to_lower(candidate);
        if (!find_page(cfg, candidate) && lower != "previous" && lower != "next") break;
        candidate = fmt::format("{} {}", base, counter);
    }
    page.name = std::move(candidate);
    cfg.pages.push_back(std::move(page));
    return cfg.pages.size();
}

}  // namespace vestrel::config
