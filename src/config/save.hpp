// Writing the configuration file and the two exchange texts: the atomic save
// behind its comment header, the full backup (paths resolved, tokens as in
// the configuration) and its import, and a single page's export and import
// with the naming rules for the imported page.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "core/file_stamp.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::config {

// The comment headers in front of the TOML text (216, 237 and 110 bytes).
inline constexpr std::string_view kSaveHeader =
    "# vestrel – Belegung für das AJAZZ AKP03E\n"
    "# Von der vestrel-Oberfläche geschrieben; Handänderungen werden beim Speichern übernommen.\n"
    "# Alle Optionen erklärt die Vorlage: `vestrel init --config beispiel.toml`\n"
    "\n";
inline constexpr std::string_view kBackupHeader =
    "# vestrel – vollständige Sicherung: Seiten, Belegung, Dienste und Einstellungen.\n"
    "# ACHTUNG: Enthält Tokens und Passwörter im Klartext – nicht weitergeben.\n"
    "# Einspielen: in vestrel unter „Allgemein“ → „Sicherung laden“.\n"
    "\n";
inline constexpr std::string_view kPageHeader =
    "# vestrel – exportierte Seite. Importieren: in vestrel unter „Belegung“ auf das "
    "Import-Symbol klicken.\n"
    "\n";

// The bytes a save writes: the save header and the TOML text.
// "Belegung lässt sich nicht als TOML schreiben" when the writer fails.
Result<std::string> config_file_text(const Config& cfg);

// The SHA-256 of a file's bytes: what the program keeps of the bytes it wrote
// to the configuration file (or found there in the very form a save writes),
// enough to tell them from any other bytes without holding them.
struct FileDigest {
    std::array<uint8_t, 32> sha256{};
    bool operator==(const FileDigest&) const = default;
};

// None when the digest cannot be computed (the crypto library has no
// memory); such bytes count as no one's.
std::optional<FileDigest> file_digest(std::string_view bytes);

// What the window's configuration stands on: the bytes the program last
// read from the configuration file or wrote to it. A save replaces only
// these bytes; `own` says whether they are exactly what a save writes (the
// program's own, replaced without a copy). No digest: the file was missing
// when the program last looked (or its digest could not be computed).
struct FileBase {
    std::optional<FileDigest> bytes;
    bool own = false;
    bool operator==(const FileBase&) const = default;
};

// Whether bytes with this digest are exactly what a save writes for `cfg`.
// The save's text is hashed as it is written, one page at a time, and never
// held whole.
bool is_saved_form(const Config& cfg, const FileDigest& bytes);

// How many copies of replaced bytes a save keeps beside the file: the newest.
inline constexpr size_t kSaveCopiesKept = 10;

// Where a save keeps the bytes it replaces: beside the file, named for the
// local time of the save, "{stem}.vor-speichern-{YYYY-MM-DD-HHMMSS}.toml"
// ("config.toml" → "config.vor-speichern-2026-12-17-195755.toml"), and
// "{stem}.vor-speichern-{…}-{n}.toml" for the n-th copy of the same second
// (n ≥ 2).
std::filesystem::path save_copy_path(const std::filesystem::path& path, std::chrono::system_clock::time_point time,
                                     unsigned n = 1);

struct SavedConfig {
    std::string text;                           // what the file holds now
    std::optional<std::filesystem::path> copy;  // where the bytes it replaced are kept
    // The new file as it went in place: while the file at the end of the
    // path is this one (its change time aside), it holds `text`.
    FileIdentity written;
    // Set when the save had stopped and was to put the file back, but the
    // file did not go back: why it stopped (the copy could not be written).
    // The save is done all the same; the bytes it replaced are in `copy`.
    std::optional<Error> despite;
    // Set when `copy` is the very file the save replaced (a program may still
    // be writing to it): what it was once the save had named it, or an
    // identity that fits no file when it had been written to since the save
    // read it. A later change of it is an outside change the save went over.
    std::optional<FileIdentity> copy_kept = std::nullopt;
};

// How a save ended: saved, or why not. A save that stops once it has taken
// the file out of its place puts the file back (`put_back`): the same file
// with the same bytes, only its change times moved.
struct SaveOutcome {
    Result<SavedConfig> saved;
    bool put_back = false;
    // The file at the path holds an outside change not yet shown, and
    // nothing is saved: it held other bytes than the save's base when the
    // save came to replace them ("{} wurde außerhalb geändert"; `put_back`
    // where it had been taken out), or another file was put in the save's
    // place before the save could put the file back ("{} wurde außerhalb
    // geändert, die vorige Datei liegt in {}": the file the save had taken
    // out is in a dated copy then; where the other file could not stay in
    // place, the file the save had taken out is back, and the other one is
    // in the copy: "… die geänderte Datei liegt in {}").
    bool changed_outside = false;
    // Set with `changed_outside` when the file the save had taken out, an
    // outside change, did not go back: the save's text is in place
    // (`text`, `written`), and the outside change is in the dated copy
    // `copy` ("{} wurde außerhalb geändert, die geänderte Datei liegt in
    // {}"). It is to be shown from there; nothing counts as saved.
    std::optional<SavedConfig> in_place = std::nullopt;
};

// The text of an outside change to `file` that lies in the dated copy
// `copy`, not in the file: "{} wurde außerhalb geändert, die geänderte Datei
// liegt in {}" (both paths as display_path shows them).
std::string changed_in_copy_text(const std::filesystem::path& file, const std::filesystem::path& copy);

// Saves the save header and the configuration's TOML text over a file that
// may hold text the program did not write, so that no byte of it is lost.
//
// The folder is created when missing. When the path is a symbolic link, the
// file at the end of its chain is replaced and the link stays. A file nobody
// may write (none of its write bits set, or the system refuses the user) is
// not saved over: "{} lässt sich nicht schreiben: die Datei ist
// schreibgeschützt". The new text goes to a temporary file beside it
// (write_temp_file: a folder that refuses it gives "{} lässt sich nicht
// schreiben: der Ordner {} ist schreibgeschützt") and to the disk; it keeps
// the permission bits of the file it replaces, and a new file is readable by
// its owner only (it holds tokens).
//
// The temporary file then changes places with the file in one step, so that
// what stood there at that moment is what the save replaced: its bytes are
// compared with `base`. Other bytes (or a file where the base had none) are
// an outside change: the file goes back and nothing is saved
// (`changed_outside`). The base's bytes, unless they are the program's own,
// are kept first, in a new copy at `save_copy_path` for `now` (readable by
// its owner only), unless the newest dated copy holds these very bytes
// already (a failed save tried again): that one is the copy then. A missing
// file needs no copy.
//
// Where the file system cannot exchange two files, the file is read and
// kept, then looked at once more right before a plain rename: a file changed
// meanwhile is read again (its bytes other than the base's: an outside
// change, nothing is saved), and one that keeps changing counts as changed
// outside. A failed rename leaves the file unchanged and removes the
// temporary file: "{} lässt sich nicht schreiben" with the system's error.
//
// When the replaced bytes cannot be read or their copy cannot be written,
// the save stops and nothing is saved: "{} lässt sich nicht lesen" (the file)
// or "Kopie {} lässt sich nicht schreiben" (the copy), each with the system's
// error. A save that stops after the exchange puts the file back only while
// the file in place is still the one it wrote; a file put there meanwhile (an
// editor's save) stays, and the one the save had taken out gets a dated
// copy's name (`changed_outside`). Should the file not go back, the new text
// stays in its place and the replaced bytes get a dated copy's name: the
// save is done when it had stopped for its copy (`copy` says where, and
// `despite` why it had stopped); when it had stopped for an outside change,
// that change is reported with the copy that holds it (`in_place`). A file a
// save names as a copy is dated by that save and readable by its owner only;
// where it cannot be named (another volume) it stays under the temporary
// name, which is then named instead. The save is done with the exchange or
// the rename; the folder is then flushed where the system allows, and a
// failure there is no failure of the save.
//
// A save that is done keeps the very file it replaced as the copy (it takes
// the written copy's name, or that of the newest copy holding its bytes):
// a program still writing to it, in parts, writes to the copy, where the
// engine finds it (`copy_kept`). On a file system without second names, or
// with the copy on another volume, the written copy stays instead.
//
// Every copy lies beside the path as given, also when it is a link into
// another folder. Only a save that is done removes old copies: of the dated
// copies beside the path the newest kSaveCopiesKept stay (newest by their
// modification time, the time of the save that made them, then by their
// names: a local time may go back), the copy of this save among them;
// nothing else there is ever removed.
SaveOutcome save_config_with_copy(const Config& cfg, const std::filesystem::path& path,
                                  const FileBase& base, std::chrono::system_clock::time_point now);

// The backup header and the whole configuration, `font` and every key `icon`
// resolved against `config_dir`.
Result<std::string> export_backup(const Config& cfg);

// Parses and checks a backup text ("das ist keine vestrel-Config: …"); the
// folder becomes `config_dir`.
Result<Config> import_backup(std::string text, const std::filesystem::path& folder);

// The page header and one page as a document of its own; page 0 or a number
// above the count gives the start page named "Start".
Result<std::string> export_page(const Config& cfg, size_t page);

// Reads a page text and appends the page under a free name; returns its
// number. Nothing changes on failure.
Result<size_t> import_page(Config& cfg, std::string text);

}  // namespace vestrel::config
