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

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <functional>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::config {

namespace {

std::string cannot_write(const std::filesystem::path& p) {
    return fmt::format("{} lässt sich nicht schreiben", display_path(p));
}

std::string cannot_read(const std::filesystem::path& p) {
    return fmt::format("{} lässt sich nicht lesen", display_path(p));
}

// The part of a copy's name before its time.
std::string copy_prefix(const std::filesystem::path& path) { return path.stem().native() + ".vor-speichern-"; }

// Where a dated copy of the file stands among the others (its time, then its
// number in that second); none for any other name.
std::optional<std::pair<std::string, unsigned>> copy_order(std::string_view name, std::string_view prefix) {
    constexpr std::string_view kEnd = ".toml";
    constexpr size_t kTimeSize = 17;  // YYYY-MM-DD-HHMMSS
    if (!name.starts_with(prefix) || !name.ends_with(kEnd)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - kEnd.size());
    if (rest.size() < kTimeSize) return std::nullopt;
    for (size_t i = 0; i < kTimeSize; ++i) {
        const bool dash = i == 4 || i == 7 || i == 10;
        if (dash ? rest[i] != '-' : (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
    }
    unsigned n = 1;
    if (const std::string_view tail = rest.substr(kTimeSize); !tail.empty()) {
        if (tail.size() < 2 || tail[0] != '-' || tail[1] == '0') return std::nullopt;
        const auto [end, ec] = std::from_chars(tail.data() + 1, tail.data() + tail.size(), n);
        if (ec != std::errc() || end != tail.data() + tail.size() || n < 2) return std::nullopt;
    }
    return std::make_pair(std::string(rest.substr(0, kTimeSize)), n);
}

// A dated copy of the file beside it.
struct DatedCopy {
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    std::pair<std::string, unsigned> name;  // the time and the number in its name
    std::filesystem::path path;
};

// The file's dated copies beside it, newest first: by their modification
// time (the time of the save that made them), then by the time and number
// in their names, which are local times and may go back (winter time, a
// move west). Only regular files named exactly as a copy count.
std::vector<DatedCopy> dated_copies(const std::filesystem::path& path) {
    const std::filesystem::path folder = config_dir_of(path);
    const std::string prefix = copy_prefix(path);
    std::vector<DatedCopy> copies;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& entry = it->path();
        auto order = copy_order(entry.filename().native(), prefix);
        if (!order) continue;
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const FileIdentity id = file_identity(st);
        copies.push_back(DatedCopy{id.mtime_sec, id.mtime_nsec, std::move(*order), entry});
    }
    std::sort(copies.begin(), copies.end(), [](const DatedCopy& a, const DatedCopy& b) {
        return std::tie(a.mtime_sec, a.mtime_nsec, a.name) > std::tie(b.mtime_sec, b.mtime_nsec, b.name);
    });
    return copies;
}

// Removes the file's dated copies beyond the newest kSaveCopiesKept; the copy
// of this save stays whatever its time (the clock may have been ahead once).
// A copy that cannot be removed stays.
void remove_old_copies(const std::filesystem::path& path, const std::filesystem::path& this_saves) {
    std::vector<DatedCopy> others = dated_copies(path);
    std::erase_if(others, [&](const DatedCopy& c) { return c.path.filename() == this_saves.filename(); });
    for (size_t i = kSaveCopiesKept - 1; i < others.size(); ++i) ::unlink(others[i].path.c_str());
}

// The newest dated copy of the file when it holds exactly these bytes.
std::optional<std::filesystem::path> copy_holding(const std::filesystem::path& path, std::string_view bytes) {
    const std::vector<DatedCopy> copies = dated_copies(path);
    if (copies.empty()) return std::nullopt;
    auto held = read_file(copies.front().path);
    if (!held || *held != bytes) return std::nullopt;
    return copies.front().path;
}

std::string cannot_copy(const std::filesystem::path& copy) {
    return fmt::format("Kopie {} lässt sich nicht schreiben", display_path(copy));
}

// Makes a dated copy beside `path` for `now` under the first free name (the
// plain one, then "-2" on): `make` creates it under the name it is given, or
// gives false where something stands under that name already. The name it
// made, its entry on the disk; or why not, the copy's name in front.
Result<std::filesystem::path> make_dated_copy(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now,
    const std::function<Result<bool>(const std::filesystem::path&)>& make) {
    for (unsigned n = 1; n <= 1000; ++n) {
        std::filesystem::path copy = save_copy_path(path, now, n);
        VTRY(const bool made, make(copy).context(cannot_copy(copy)));
        if (!made) continue;
        // The copy's name is on the disk before the file it keeps goes.
        sync_folder(config_dir_of(copy));
        return copy;
    }
    return system_error(EEXIST).context(cannot_copy(save_copy_path(path, now, 1)));
}

// What a save found in the file it replaces: where its bytes are kept, or
// that they are not the base's.
struct Replaced {
    std::optional<std::filesystem::path> copy;
    bool changed_outside = false;
    bool new_copy = false;  // the copy was written now
};

// Whether the bytes are those the save stands on.
bool is_base(std::string_view bytes, const FileBase& base) { return base.bytes && file_digest(bytes) == base.bytes; }

// Keeps the bytes at `from` (the file that `target` held) in a dated copy
// beside `path` unless they are the program's own; none of that when they
// are not the base's bytes (`changed_outside`).
Result<Replaced> copy_replaced_bytes(const std::filesystem::path& path, const std::filesystem::path& from,
                                     const std::filesystem::path& target, const FileBase& base,
                                     std::chrono::system_clock::time_point now) {
    auto bytes = read_file(from);
    if (!bytes) return std::move(bytes).error().context(cannot_read(target));
    if (!is_base(*bytes, base)) return Replaced{std::nullopt, true};
    if (base.own) return Replaced{};
    // Kept already by a save that failed after its copy and is tried again.
    if (auto held = copy_holding(path, *bytes)) return Replaced{std::move(held)};
    VTRY(std::filesystem::path copy, make_dated_copy(path, now, [&](const std::filesystem::path& name) {
             return write_new_file(name, *bytes, NewFileMode{0600, true});
         }));
    return Replaced{std::move(copy), false, true};
}

// Gives the file a save took out of its place, left under the temporary
// name, a dated copy's name beside `path`: dated now, as every copy is by
// its making (the newest), and readable by its owner only. Where it cannot
// have one (another volume) it stays where it is. Where it is now.
std::filesystem::path name_taken_out_as_copy(const std::filesystem::path& tmp, const std::filesystem::path& path,
                                             std::chrono::system_clock::time_point now) {
    auto copy = make_dated_copy(path, now, [&](const std::filesystem::path& name) -> Result<bool> {
        if (::link(tmp.c_str(), name.c_str()) == 0) return true;
        if (errno == EEXIST) return false;
        return system_error(errno);
    });
    if (!copy) return tmp;
    ::unlink(tmp.c_str());
    ::chmod(copy->c_str(), 0600);
    ::utimensat(AT_FDCWD, copy->c_str(), nullptr, 0);
    return std::move(*copy);
}

// Whether the file's bytes (as they are now) are the base's.
bool still_base(const std::filesystem::path& file, const FileBase& base) {
    auto bytes = read_file(file);
    return bytes && is_base(*bytes, base);
}

// The file a save replaced becomes the copy of its bytes: it takes the
// name of the copy written of them, so that a program still writing to it
// (one that writes the file in parts) writes to the copy and not to a file
// nobody can reach. Dated now, as every copy is by its making, readable by
// its owner only, and on the disk. What it is then: its identity, or one
// that fits no file when it no longer holds the base's bytes (written to
// since the save read it). Where it cannot take the name (the copy lies on
// another volume) it goes, and the written copy stays: none then.
std::optional<FileIdentity> move_replaced_onto_copy(const std::filesystem::path& file,
                                                    const std::filesystem::path& copy, const FileBase& base) {
    if (::rename(file.c_str(), copy.c_str()) != 0) {
        ::unlink(file.c_str());
        return std::nullopt;
    }
    ::chmod(copy.c_str(), 0600);
    ::utimensat(AT_FDCWD, copy.c_str(), nullptr, 0);
    if (const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0) return FileIdentity{};
    const FileIdentity kept = file_identity(st);
    return still_base(copy, base) ? kept : FileIdentity{};
}

// What stands under a name (not followed): none when nothing does.
Result<std::optional<FileIdentity>> look_at(const std::filesystem::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return std::optional<FileIdentity>(file_identity(st));
    if (errno == ENOENT) return std::optional<FileIdentity>();
    return system_error(errno);
}

// Whether the file under the name is the one the save wrote (its change
// time aside, which a rename or an exchange moves).
bool is_the_saves(const std::filesystem::path& p, const FileIdentity& written) {
    auto seen = look_at(p);
    return seen && *seen && same_but_change_time(**seen, written);
}

Error changed_outside_error(const std::filesystem::path& target) {
    return Error::msg(fmt::format("{} wurde außerhalb geändert", display_path(target)));
}

// One save's steps after its text: where it writes, what it stands on.
struct SaveRun {
    const std::string& content;
    const std::filesystem::path& path;  // as the program was given it
    std::filesystem::path target;       // the end of its link chain: the file replaced
    const FileBase& base;
    std::chrono::system_clock::time_point now;
    TempFile temp;  // the new text, until it goes in place
};

// A save that is done: the folder is flushed where the system allows, and
// the old copies beyond the newest go (only now: a save that fails, however
// often it is tried again, costs none of them).
SaveOutcome done(const SaveRun& run, std::optional<std::filesystem::path> copy,
                 std::optional<Error> despite = std::nullopt, std::optional<FileIdentity> copy_kept = std::nullopt) {
    sync_folder(config_dir_of(run.target));
    if (copy) remove_old_copies(run.path, *copy);
    return SaveOutcome{SavedConfig{run.content, std::move(copy), run.temp.written, std::move(despite), copy_kept}};
}

// The file the save took out was an outside change and did not go back:
// the save's text is in place, the change in a dated copy beside it (or
// under the temporary name). Nothing is saved as far as the window goes:
// the change is shown first.
SaveOutcome changed_in_copy(const SaveRun& run, const std::filesystem::path& kept) {
    sync_folder(config_dir_of(run.target));
    SaveOutcome outcome{Error::msg(changed_in_copy_text(run.target, kept))};
    outcome.changed_outside = true;
    outcome.in_place = SavedConfig{run.content, kept, run.temp.written, std::nullopt, std::nullopt};
    return outcome;
}

// Something was put in the save's place after the exchange (an editor's
// save): it stays, and the file the save took out, left under the temporary
// name, is kept beside it in a dated copy.
SaveOutcome replaced_meanwhile(const SaveRun& run, const Error& why, bool outside) {
    const std::filesystem::path kept = name_taken_out_as_copy(run.temp.path, run.path, run.now);
    Error error = changed_outside_error(run.target);
    error.chain.front() += fmt::format(", die vorige Datei liegt in {}", display_path(kept));
    // Why the save stopped, unless that was an outside change too.
    if (!outside) error.chain.insert(error.chain.end(), why.chain.begin(), why.chain.end());
    SaveOutcome outcome{std::move(error)};
    outcome.changed_outside = true;
    return outcome;
}

// A save that stops after the exchange (`why`; `outside`: the file it
// replaced was an outside change) puts that file back in place from the
// temporary name, and the new text goes: only while the save's own file is
// in place; what came there meanwhile stays. Should the file not go back,
// the new text stays in its place and the bytes it replaced are in a dated
// copy beside the path: the save is done after all when it had stopped for
// its copy; an outside change it had taken out is reported as one, in the
// copy (`in_place`).
SaveOutcome put_back_replaced(const SaveRun& run, Error why, bool outside) {
    if (!is_the_saves(run.target, run.temp.written)) return replaced_meanwhile(run, why, outside);
    auto back = exchange_files(run.temp.path, run.target);
    if (!back || !*back) {
        if (!is_the_saves(run.target, run.temp.written)) return replaced_meanwhile(run, why, outside);
        std::filesystem::path kept = name_taken_out_as_copy(run.temp.path, run.path, run.now);
        if (outside) return changed_in_copy(run, kept);
        return done(run, std::move(kept), std::move(why));
    }
    if (!is_the_saves(run.temp.path, run.temp.written)) {
        // Something came in place between the look and the exchange back:
        // it is under the temporary name now, and the file the save took out
        // is in place again. They change places once more.
        auto again = exchange_files(run.temp.path, run.target);
        if (again && *again) return replaced_meanwhile(run, why, outside);
        const std::filesystem::path kept = name_taken_out_as_copy(run.temp.path, run.path, run.now);
        SaveOutcome outcome{Error::msg(changed_in_copy_text(run.target, kept))};
        outcome.changed_outside = true;
        return outcome;
    }
    ::unlink(run.temp.path.c_str());
    SaveOutcome outcome{std::move(why)};
    outcome.put_back = true;
    outcome.changed_outside = outside;
    return outcome;
}

// The save on a file system with an exchange: the new text is in place, the
// file it replaced under the temporary name.
SaveOutcome after_exchange(const SaveRun& run) {
    auto kept = copy_replaced_bytes(run.path, run.temp.path, run.target, run.base, run.now);
    if (!kept) return put_back_replaced(run, std::move(kept).error(), false);
    if (kept->changed_outside) return put_back_replaced(run, changed_outside_error(run.target), true);
    if (!kept->copy) {
        ::unlink(run.temp.path.c_str());
        return done(run, std::nullopt);
    }
    const std::optional<FileIdentity> copy_kept = move_replaced_onto_copy(run.temp.path, *kept->copy, run.base);
    return done(run, std::move(kept->copy), std::nullopt, copy_kept);
}

// The save where the file system cannot exchange two files: the file is
// read and kept right before a plain rename; as writing its copy to the disk
// takes a while, it is then read once more. Bytes changed meanwhile are an
// outside change; the same bytes are in the copy already.
SaveOutcome by_rename(const SaveRun& run) {
    const auto stop = [&](Error why, bool outside) {
        ::unlink(run.temp.path.c_str());
        SaveOutcome outcome{std::move(why)};
        outcome.changed_outside = outside;
        return outcome;
    };
    Replaced kept;
    auto seen = look_at(run.target);
    if (!seen) return stop(std::move(seen).error().context(cannot_read(run.target)), false);
    if (*seen) {
        auto read = copy_replaced_bytes(run.path, run.target, run.target, run.base, run.now);
        if (!read) return stop(std::move(read).error(), false);
        kept = std::move(*read);
    }
    if (kept.changed_outside) return stop(changed_outside_error(run.target), true);
    if (kept.new_copy) {
        auto again = look_at(run.target);
        if (!again) return stop(std::move(again).error().context(cannot_read(run.target)), false);
        if (*again) {
            auto bytes = read_file(run.target);
            if (!bytes) return stop(std::move(bytes).error().context(cannot_read(run.target)), false);
            if (!is_base(*bytes, run.base)) return stop(changed_outside_error(run.target), true);
        }
    }
    // The file replaced keeps a second name through the rename, to become
    // its copy (move_replaced_onto_copy); a file system without second names
    // keeps the written copy alone.
    std::optional<std::filesystem::path> second;
    if (kept.copy) {
        if (auto linked = link_under_temp_name(run.target)) second = std::move(*linked);
    }
    if (Status placed = put_in_place(run.temp.path, run.target, Placing::Replace); !placed) {
        if (second) ::unlink(second->c_str());
        return stop(std::move(placed).error().context(cannot_write(run.target)), false);
    }
    std::optional<FileIdentity> copy_kept;
    if (second) copy_kept = move_replaced_onto_copy(*second, *kept.copy, run.base);
    return done(run, std::move(kept.copy), std::nullopt, copy_kept);
}

// The steps of a save after the text: the folder, the end of a link chain,
// the temporary file, then the exchange with the file (or the rename).
SaveOutcome write_config_file(const std::string& content, const std::filesystem::path& path,
                              const FileBase& base, std::chrono::system_clock::time_point now) {
    const std::filesystem::path folder = config_dir_of(path);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return SaveOutcome{Error::msg(ec.message())
                                   .context(fmt::format("Ordner {} lässt sich nicht anlegen", display_path(folder)))};
        }
    }

    auto target = link_chain_end(path);
    if (!target) return SaveOutcome{std::move(target).error().context(cannot_write(path))};

    NewFileMode mode{0600, true};
    struct stat st;
    if (::stat(target->c_str(), &st) == 0) {
        // What is no file (a folder, a pipe) cannot be kept: nothing is saved.
        if (!S_ISREG(st.st_mode)) {
            if (auto unread = read_file(*target); !unread) {
                return SaveOutcome{std::move(unread).error().context(cannot_read(*target))};
            }
        }
        if (write_protected(*target)) {
            return SaveOutcome{Error::msg("die Datei ist schreibgeschützt").context(cannot_write(*target))};
        }
        mode.bits = st.st_mode & 07777;
    }

    auto temp = write_temp_file(*target, content, mode);
    if (!temp) return SaveOutcome{std::move(temp).error().context(cannot_write(*target))};
    const SaveRun run{content, path, std::move(*target), base, now, std::move(*temp)};
    // The file is taken out of its place only now, with the new text on the
    // disk, in one step with the new one going in: an editor's save at any
    // moment before is what the save replaces, and is compared and kept.
    auto exchanged = exchange_files(run.temp.path, run.target);
    if (!exchanged) {
        ::unlink(run.temp.path.c_str());
        return SaveOutcome{std::move(exchanged).error().context(cannot_write(run.target))};
    }
    return *exchanged ? after_exchange(run) : by_rename(run);
}

}  // namespace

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

std::filesystem::path save_copy_path(const std::filesystem::path& path, std::chrono::system_clock::time_point time,
                                     unsigned n) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::string name = fmt::format("{}{:04}-{:02}-{:02}-{:02}{:02}{:02}", copy_prefix(path), local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (n >= 2) name += fmt::format("-{}", n);
    name += ".toml";
    std::filesystem::path copy = path;
    copy.replace_filename(name);
    return copy;
}

std::string changed_in_copy_text(const std::filesystem::path& file, const std::filesystem::path& copy) {
    return fmt::format("{} wurde außerhalb geändert, die geänderte Datei liegt in {}", display_path(file),
                       display_path(copy));
}

SaveOutcome save_config_with_copy(const Config& cfg, const std::filesystem::path& path, const FileBase& base,
                                  std::chrono::system_clock::time_point now) {
    auto content = config_file_text(cfg);
    if (!content) return SaveOutcome{std::move(content).error()};
    return write_config_file(*content, path, base, now);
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
    if (unicode::to_lower(base) == "start") {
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
