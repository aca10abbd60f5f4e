// The commented example configuration (assets/example-config.toml, compiled
// in) and write_example_config, which puts it where the configuration
// belongs on first start and for `vestrel init`.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace vestrel::app {

// The bytes of assets/example-config.toml: 201 lines of UTF-8 TOML.
extern const std::span<const unsigned char> EXAMPLE_CONFIG;

inline std::string_view example_config_text() {
    return {reinterpret_cast<const char*>(EXAMPLE_CONFIG.data()), EXAMPLE_CONFIG.size()};
}

// Creates the file's folder with its ancestors ("Ordner {} lässt sich nicht
// anlegen") and puts the example there whole or not at all: it is written to
// a temporary file beside the target (named as every temporary file is, see
// write_temp_file), then moved in place; a failure of any step is "{} lässt
// sich nicht schreiben" with the cause (the system's error, or "der Ordner {}
// ist schreibgeschützt"), and the temporary file is removed. With
// `exclusive` an existing file is left alone and the write fails ("File
// exists"); otherwise an existing file is replaced and keeps its permission
// bits. A symbolic link at the path stays: the file at its end is written,
// created when it does not exist yet.
Status write_example_config(const std::filesystem::path& path, bool exclusive = false);

// Whether nothing exists at the path: true only when the system says that
// the path, or a folder on its way, does not exist (a symbolic link to a file
// that does not exist yet included). Any other failure to read
// the metadata is returned as the error "{} lässt sich nicht lesen" with the
// system's text, so that a file that is there but unreadable is never
// written over.
Result<bool> config_file_missing(const std::filesystem::path& path);

}  // namespace vestrel::app
