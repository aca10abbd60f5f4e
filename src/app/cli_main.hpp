// The program's main body: reads the command line, takes the single-instance
// lock where the command needs it, builds the runtime where the command
// needs one, runs the command and prints the error it ends with as
// "Fehler: {:#}" (exit status 1; 0 otherwise).
//
// It works only with the platform pieces handed in: the product's `main`
// gives the real HID layer, audio backend and window, the test program
// `vestrel-sim` simulated ones.
#pragma once

#include "audio/audio_backend.hpp"
#include "core/error.hpp"

#include <sorvalix/hid.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vestrel::app {

// Runs the window mode (configuration path, start hidden).
using WindowLauncher = std::function<Status(const std::filesystem::path&, bool)>;

struct Platform {
    std::shared_ptr<sorvalix::hid::HidBackend> hid;
    // Makes the audio backend (once per command that needs one).
    std::function<std::unique_ptr<audio::AudioBackend>()> audio;
    WindowLauncher run_gui;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// `args` without the program's own path. Returns the exit status.
int cli_main(std::span<const std::string> args, const Platform& platform);

}  // namespace vestrel::app
