// The headless mode (`run`): the example configuration on first start, the
// configuration, the engine on the runtime, SIGINT and SIGTERM turned into
// the engine's Quit, SIGUSR1 swallowed.
#pragma once

#include "audio/audio_backend.hpp"
#include "core/error.hpp"

#include <sorvalix/hid.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace vestrel {
class Runtime;
}

namespace vestrel::app {

struct HeadlessEnv {
    std::shared_ptr<sorvalix::hid::HidBackend> hid;
    std::function<std::unique_ptr<audio::AudioBackend>()> audio;
    Runtime* runtime = nullptr;
    std::FILE* out = stdout;
};

// Runs until SIGINT or SIGTERM; the engine shuts a connected device down
// before it returns.
Status cmd_run(const HeadlessEnv& env, const std::filesystem::path& config_path);

// Step 1 of `run`: writes the example when nothing exists at the path and
// prints "Noch keine Config vorhanden – Beispiel angelegt: {}". Only a path
// that does not exist counts as missing; the example is created
// exclusively.
Status ensure_config_exists(const std::filesystem::path& config_path, std::FILE* out);

}  // namespace vestrel::app
