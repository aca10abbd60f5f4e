// The two homes of the engine task. `run` (cmd_run): the example
// configuration on first start, the configuration, the engine on the
// command's runtime, SIGINT and SIGTERM turned into Quit, SIGUSR1 swallowed.
// Window mode (engine_thread_main): the thread "vestrel-engine" with a
// runtime of its own, whose SIGUSR1 listener brings the window forward.
#pragma once

#include "audio/audio_backend.hpp"
#include "core/error.hpp"
#include "core/mailbox.hpp"
#include "engine/engine.hpp"
#include "engine/messages.hpp"
#include "gui/frame/engine_link.hpp"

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
// before it returns. An engine that broke off on an internal fault ends the
// command with its error ("der Motor ist abgebrochen: …").
Status cmd_run(const HeadlessEnv& env, const std::filesystem::path& config_path);

// Step 1 of `run`: writes the example when nothing exists at the path and
// prints "Noch keine Config vorhanden – Beispiel angelegt: {}". Only a path
// that does not exist counts as missing; the example is created
// exclusively.
Status ensure_config_exists(const std::filesystem::path& config_path, std::FILE* out);

// The one message the engine thread sends when it has ended (the window
// waits for it when it quits).
using EngineThreadEnded = gui::EngineEnded;

// What the window launcher hands to the engine thread (all moved in).
struct EngineThreadStart {
    // The window waits on the receiving end (receive_for) when it quits.
    Sender<EngineThreadEnded> end_report;
    engine::Engine engine;
    // Shows the window; called on a runtime worker for every SIGUSR1.
    std::function<void()> bring_to_front;
    Receiver<engine::GuiCommand> commands;
};

// Body of the thread "vestrel-engine": builds its runtime (on failure prints
// "Fehler: {:#}" to standard error), listens for SIGUSR1, runs the engine
// until Quit or the end of the command channel (an engine that broke off
// prints "Fehler: {:#}" the same way), shuts the runtime down and then sends
// the end report, in every case.
void engine_thread_main(EngineThreadStart start);

// Starts engine_thread_main on the thread "vestrel-engine"
// (gui::start_engine_thread: the window's end joins it after its report).
Status spawn_engine_thread(EngineThreadStart start);

// The window's engine start: builds the engine with engine_new from what the
// window hands over (path, configuration, shared state), the HID layer and a
// new audio backend, and starts the engine thread with the window's
// bring-to-front callback, command receiver and end report. An error of
// engine_new or of the thread's start is returned; nothing runs then.
gui::EngineStarter window_engine_starter(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                                         std::function<std::unique_ptr<audio::AudioBackend>()> audio);

}  // namespace vestrel::app
