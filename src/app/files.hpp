// Small file steps of the shell's writers: creating a file's folder with its
// ancestors, and writing a whole file in one plain write.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace vestrel::app {

// Creates the folder of `file` and every missing ancestor (0777 before the
// umask); an existing folder is fine; a path without a folder part creates
// nothing. Failure: the system's error in the context "Ordner {} lässt sich
// nicht anlegen".
Status create_parent_folder(const std::filesystem::path& file);

// Writes the bytes in one plain write, creating the file (0666 before the
// umask) or truncating it; no temporary file. Failure: the system's error in
// the context "{} lässt sich nicht schreiben".
Status write_plain_file(const std::filesystem::path& file, std::string_view bytes);

// The system's text for an error number.
std::string errno_text(int err);

}  // namespace vestrel::app
