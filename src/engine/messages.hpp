// What reaches the engine: input events from the device, commands from the
// window and the signal task (GuiCommand), and reports from tasks, job
// threads, sequences and the live hub (EngineEvent, vocab/engine_events.hpp).
// Both channels are unbounded mailboxes (core/mailbox.hpp).
#pragma once

#include "config/records.hpp"
#include "core/mailbox.hpp"
#include "vocab/engine_events.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vestrel::engine {

using config::ControlId;
using config::ControlKind;

// ---------------------------------------------------------------- input

namespace input {
struct Key { uint8_t index = 0; bool pressed = false; bool operator==(const Key&) const = default; };
struct Button { uint8_t index = 0; bool pressed = false; bool operator==(const Button&) const = default; };
struct KnobPress { uint8_t knob = 0; bool pressed = false; bool operator==(const KnobPress&) const = default; };
// delta > 0 is clockwise.
struct KnobTurn { uint8_t knob = 0; int8_t delta = 0; bool operator==(const KnobTurn&) const = default; };
}  // namespace input
using InputEvent = std::variant<input::Key, input::Button, input::KnobPress, input::KnobTurn>;

// ---------------------------------------------------------------- commands

namespace command {
// The window's whole configuration, to be applied and saved. While the file
// has an error, only the error frame's button writes over it: its
// ApplyConfig says so; any other one is not saved then. `reloads_shown` is
// the engine's count of reloads offered to the window
// (SharedState::reloaded_config_changes) that the window had shown when it
// made this configuration: one made before the window showed the file's
// latest text is not saved over that text.
struct ApplyConfig {
    std::shared_ptr<config::Config> config;
    bool overwrite_faulty_file = false;
    uint64_t reloads_shown = 0;
};
// Run once with the label "Test".
struct RunAction { config::Action action; std::optional<ControlId> control; };
struct Connect {};
struct Release {};
struct Reconnect {};
struct DisplayTest {};
struct SetBootLogo { std::filesystem::path path; };
struct ShowPage { uint64_t page = 0; };
struct Quit {};
}  // namespace command
using GuiCommand = std::variant<command::ApplyConfig, command::RunAction, command::Connect,
                                command::Release, command::Reconnect, command::DisplayTest,
                                command::SetBootLogo, command::ShowPage, command::Quit>;

using CommandSender = Sender<GuiCommand>;

}  // namespace vestrel::engine
