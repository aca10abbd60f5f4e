// What the services, job threads, sequences and the live hub report to the
// engine (EngineEvent) through its unbounded event mailbox
// (core/mailbox.hpp), and the result of one blocking action or request
// (JobResult). The engine's own inputs and commands are in
// engine/messages.hpp.
#pragma once

#include "config/records.hpp"
#include "core/mailbox.hpp"

#include <optional>
#include <string>
#include <variant>

namespace vestrel::engine {

using config::ControlId;

namespace event {
struct ActionResult {
    std::string label;
    std::string short_text;  // shown on the key
    std::string log;         // the log text
    bool success = false;
    std::optional<ControlId> control;
    bool quiet_on_success = false;
    bool operator==(const ActionResult&) const = default;
};
struct SequenceStep {
    std::string label;
    config::Action action;
    std::optional<ControlId> control;
    bool operator==(const SequenceStep&) const = default;
};
struct Refresh { bool operator==(const Refresh&) const = default; };
}  // namespace event
using EngineEvent = std::variant<event::ActionResult, event::SequenceStep, event::Refresh>;

using EventSender = Sender<EngineEvent>;

// The result of one blocking action or request.
struct JobResult {
    std::string short_text;
    std::string log;
    bool success = false;
    bool operator==(const JobResult&) const = default;
};

}  // namespace vestrel::engine
