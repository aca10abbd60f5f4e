// Writing the configuration file and the two exchange texts: the atomic save
// behind its comment header, the full backup (paths resolved, tokens as in
// the configuration) and its import, and a single page's export and import
// with the naming rules for the imported page.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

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
Status save_config(const Config& cfg, const std::filesystem::path& path);

// The path with its extension replaced by "toml.tmp": "config.toml" →
// "config.toml.tmp", "x" → "x.toml.tmp".
std::filesystem::path save_temp_path(const std::filesystem::path& path);

// The steps of a file write that never leaves a half-written file, shared by
// save_config and the writer of the example configuration. Their errors are
// the system's text alone; the caller puts its own context in front.

// The file a write to `path` replaces: the path itself, or, when it is a
// symbolic link, the file at the end of the link chain (which need not exist
// yet).
Result<std::filesystem::path> link_chain_end(std::filesystem::path path);

// Permission bits of a new file: exactly `bits`, or `bits` under the
// process's file-creation mask.
struct NewFileMode {
    mode_t bits = 0600;
    bool exact = true;
};

// Writes the content to the temporary file `tmp` and through to the disk.
// Whatever stands under its name (a stale temporary file, a symbolic link to
// anywhere) is removed first, and the file is created anew without following
// links, so nothing but the new file is written.
Status write_temp_file(const std::filesystem::path& tmp, std::string_view content, NewFileMode mode);

// Flushes a folder's entries (a rename or a new name) to the disk, as far as
// the system allows; a folder that cannot be opened or flushed is ignored.
void sync_folder(const std::filesystem::path& folder);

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
