// The commands that need neither device nor runtime: `outputs` (the audio
// output devices with their marks and volumes) and `init` (the example
// configuration).
#pragma once

#include "audio/audio_backend.hpp"
#include "core/error.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vestrel::app {

// Lists the output devices to `out`: "*" marks the default device, "↻" the
// devices of the configuration's cycle list (none when the configuration
// does not load). No devices: "keine Audio-Ausgabegeräte gefunden".
Status cmd_outputs(const std::filesystem::path& config_path, audio::AudioBackend& audio, std::FILE* out);

// One row of the listing, without its line feed.
std::string output_row(bool is_default, bool in_cycle, std::string_view name, std::optional<float> volume);

// Writes the example configuration and prints "Config angelegt: {}". Without
// `force` an existing path ends with "{} gibt es schon – mit --force wird
// sie überschrieben"; only a path that does not exist counts as missing.
Status cmd_init(const std::filesystem::path& config_path, bool force, std::FILE* out);

}  // namespace vestrel::app
