// Writing the configuration file and the two exchange texts: the atomic save
// behind its comment header, the full backup (paths resolved, tokens as in
// the configuration) and its import, and a single page's export and import
// with the naming rules for the imported page.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"

#include <array>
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

// The save header and the configuration's TOML text, written atomically: the
// folder is created when missing, the text goes to the temporary file
// (`save_temp_path`, created anew after removing whatever stood under that
// name), is flushed to the disk, and the temporary file is renamed over the
// target. The save is done with the rename; the folder is then flushed where
// the system allows, and a failure there is no failure of the save. The file
// keeps the permission bits of the file it replaces; a new file is readable by
// its owner only (it holds tokens). When the path is a symbolic link, the file
// it points to is replaced and the link stays. On a failed rename the target
// is unchanged and the temporary file stays (the next save replaces it).
// Whatever the file held is replaced without a look: the engine saves with
// save_config_with_copy.
Status save_config(const Config& cfg, const std::filesystem::path& path);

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

// Whether bytes with this digest are exactly what a save writes for `cfg`.
// The save's text is hashed as it is written, one page at a time, and never
// held whole.
bool is_saved_form(const Config& cfg, const FileDigest& bytes);

// Where a save keeps the bytes it replaces: "{stem}.vor-speichern.toml" beside
// the file ("config.toml" → "config.vor-speichern.toml").
std::filesystem::path save_copy_path(const std::filesystem::path& path);

struct SavedConfig {
    std::string text;                           // what the file holds now
    std::optional<std::filesystem::path> copy;  // where the bytes it replaced were kept
};

// Saves as save_config does, over a file that may hold text the program did
// not write. Once the temporary file is on the disk, right before the rename,
// the file's bytes (at the end of a link chain) are compared with `own`, the
// digest of the bytes the program last wrote there itself, or found there at
// its start in the very form a save writes. A file that holds anything else
// is kept first, as one safety copy at `save_copy_path` of the path: readable
// by its owner only, written through a temporary file, replacing an earlier
// copy. A missing file needs no copy. When the file cannot be read or the
// copy cannot be written, nothing is saved and the temporary file is removed:
// "{} lässt sich nicht lesen" (the file) or "Kopie {} lässt sich nicht
// schreiben" (the copy), each with the system's error.
Result<SavedConfig> save_config_with_copy(const Config& cfg, const std::filesystem::path& path,
                                          const std::optional<FileDigest>& own);

// The path with its extension replaced by "toml.tmp": "config.toml" →
// "config.toml.tmp", "x" → "x.toml.tmp".
std::filesystem::path save_temp_path(const std::filesystem::path& path);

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
