// The German words for controls and actions: `control_name` ("Taste 3",
// "Großer Regler"), `action_short_label` ("Lautstärke", "Nächste Seite") and
// `describe_action`, the one-line text form of an action ("Lautstärke +5 %",
// "3 Aktionen nacheinander"). Formatting an Action with "{}" gives the same
// text as `describe_action`.
#pragma once

#include "config/records.hpp"

#include <fmt/format.h>

#include <string>

namespace vestrel::config {

// "Taste {}" / "Knopf {}" with index + 1 (no range check: index 6 is
// "Taste 7"), "Regler links", "Großer Regler", "Regler rechts".
std::string control_name(ControlId id);

// The short label of an action, as the settings window shows it on the
// picture of the device.
std::string action_short_label(const Action& a);

// The text form of an action. Fields the kind's line does not name (the body
// of `http`, the message of `mqtt` and the like) never appear.
std::string describe_action(const Action& a);

}  // namespace vestrel::config

template <>
struct fmt::formatter<vestrel::config::Action> : fmt::formatter<fmt::string_view> {
    template <class Ctx>
    auto format(const vestrel::config::Action& a, Ctx& ctx) const {
        const std::string text = vestrel::config::describe_action(a);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
    }
};
