#include "config/save.hpp"

#include "config/bindings.hpp"
#include "config/reader.hpp"
#include "config/store.hpp"
#include "config/toml_document.hpp"
#include "config/writer.hpp"
#include "core/file_write.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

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

std::filesystem::path save_temp_path(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    tmp.replace_extension("toml.tmp");
    return tmp;
}

Result<std::string> config_file_text(const Config& cfg) {
    auto text = serialize_config(cfg);
    if (!text) return std::move(text).error().context("Belegung lässt sich nicht als TOML schreiben");
    std::string content(kSaveHeader);
    content += *text;
    return content;
}

namespace {

// SHA-256 over pieces handed in one after another; none once the crypto
// library failed.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view bytes) { ok_ = ok_ && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1; }
    std::optional<FileDigest> finish() {
        FileDigest d;
        unsigned int size = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(ctx_, d.sha256.data(), &size) == 1 && size == d.sha256.size();
        if (!ok_) return std::nullopt;
        return d;
    }

private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

}  // namespace

std::optional<FileDigest> file_digest(std::string_view bytes) {
    Sha256 sha;
    sha.add(bytes);
    return sha.finish();
}

bool is_saved_form(const Config& cfg, const FileDigest& bytes) {
    Sha256 sha;
    sha.add(kSaveHeader);
    if (!write_config(cfg, [&sha](std::string_view piece) { sha.add(piece); })) return false;
    return sha.finish() == bytes;
}

std::filesystem::path save_copy_path(const std::filesystem::path& path) {
    std::filesystem::path copy = path;
    copy.replace_filename(path.stem().native() + ".vor-speichern.toml");
    return copy;
}

namespace {

// Keeps the bytes at `target` as the safety copy of `path` unless they are
// `own`; a missing file needs none. The copy's path when one was written.
Result<std::optional<std::filesystem::path>> keep_copy(const std::filesystem::path& path,
                                                       const std::filesystem::path& target,
                                                       const std::optional<FileDigest>& own) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::filesystem::path>();
    auto bytes = read_file(target);
    if (!bytes) {
        return std::move(bytes).error().context(fmt::format("{} lässt sich nicht lesen", display_path(target)));
    }
    if (own && file_digest(*bytes) == own) return std::optional<std::filesystem::path>();
    const std::filesystem::path copy = save_copy_path(path);
    VCHECK(replace_file(copy, save_temp_path(copy), *bytes, NewFileMode{0600, true})
               .context(fmt::format("Kopie {} lässt sich nicht schreiben", display_path(copy))));
    return std::optional<std::filesystem::path>(copy);
}

// The steps of a save after the text: the folder, the end of a link chain,
// the temporary file, the safety copy (only when `own` is given) and the
// rename.
Result<std::optional<std::filesystem::path>> write_config_file(const std::string& content,
                                                               const std::filesystem::path& path,
                                                               const std::optional<FileDigest>* own) {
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
    // The file is looked at only now, with the new text on the disk, and
    // replaced right after: an editor's save while the text was written out
    // is kept in the copy, not lost.
    std::optional<std::filesystem::path> copy;
    if (own) {
        auto kept = keep_copy(path, target, *own);
        if (!kept) {
            ::unlink(tmp.c_str());
            return std::move(kept).error();
        }
        copy = std::move(*kept);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return system_error(errno, cannot_write(target));
    sync_folder(config_dir_of(target));
    return copy;
}

}  // namespace

Status save_config(const Config& cfg, const std::filesystem::path& path) {
    VTRY(const std::string content, config_file_text(cfg));
    VCHECK(write_config_file(content, path, nullptr));
    return {};
}

Result<SavedConfig> save_config_with_copy(const Config& cfg, const std::filesystem::path& path,
                                          const std::optional<FileDigest>& own) {
    VTRY(std::string content, config_file_text(cfg));
    VTRY(std::optional<std::filesystem::path> copy, write_config_file(content, path, &own));
    return SavedConfig{std::move(content), std::move(copy)};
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
