// Small file steps of the shell's writers: creating a file's folder with its
// ancestors, and the system's text for an error number.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>

namespace vestrel::app {

// Creates the folder of `file` and every missing ancestor (0777 before the
// umask); an existing folder is fine; a path without a folder part creates
// nothing. Failure: the system's error in the context "Ordner {} lässt sich
// nicht anlegen".
Status create_parent_folder(const std::filesystem::path& file);

// The system's text for an error number.
std::string errno_text(int err);

}  // namespace vestrel::app
