// The configuration file as the start reads it, once: the configuration (or
// its load error) for the launcher, and what the engine needs to know of the
// file (ConfigFileSeen) so that it does not read the file again.
#pragma once

#include "config/records.hpp"
#include "config/save.hpp"
#include "core/error.hpp"
#include "core/file_stamp.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vestrel::engine {

// What the start learned of the configuration file in its one read; the
// engine starts from it and does not read the file again.
struct ConfigFileSeen {
    // Taken right before the read: a change after it is one to reload.
    // None when the file could not be looked at.
    std::optional<FileStamp> stamp{};
    // The digest of the bytes read (also of a file that did not load), and
    // whether they are exactly what a save writes for the configuration
    // loaded from them.
    config::FileBase base{};
    // The load error ("{:#}") of a file that is there but did not load.
    std::optional<std::string> error{};
};

// Reads and loads the configuration file once for the start (load_config)
// and fills `seen` for engine_new. Whether the bytes are a save's is decided
// without the text or the whole TOML tree held beside the configuration:
// only for a text that begins with the save's header is the configuration
// compared with it, by the digest of what a save would write. Freed heap is
// given back afterwards.
Result<config::Config> load_start_config(const std::filesystem::path& config_path, ConfigFileSeen& seen);

}  // namespace vestrel::engine
