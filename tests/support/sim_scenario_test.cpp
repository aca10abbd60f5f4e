// The scenario reader of the simulation programs: events after a command
// beside the timed ones, and what it refuses in them.
#include "sim_scenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace vestrel::sim {
namespace {

// The device index stays at its default 0, so the expected event unplugs the first declared
// device, as a bare "unplug" does.
ScenarioEvent unplug_after(std::string line_start, size_t count) {
    ScenarioEvent e;
    e.kind = ScenarioEvent::Kind::Unplug;
    e.after = WireMark{std::move(line_start), count};
    return e;
}

TEST(SimScenario, EventsAfterACommandComeAfterTheTimedOnesInFileOrder) {
    // Devices count from 1 in the text and from 0 in the event, so "unplug 2" gives device 1.
    // Input codes are hexadecimal: "25" is 0x25. Quotes keep a command with spaces in one piece,
    // and a left-out count means 1.
    const auto read = read_scenario(
        "device akp03e\n"
        "device akp03e-rev2\n"
        "after STP 2 unplug\n"
        "at 500 unplug 2\n"
        "after \"BAT 00 00\" input 01 0\n"
        "at 100 input 25\n");
    // The streamed text is evaluated only on failure, so std::get never asks a good result for its
    // error.
    ASSERT_TRUE(std::holds_alternative<Scenario>(read)) << std::get<std::string>(read);
    const auto& events = std::get<Scenario>(read).events;

    ScenarioEvent input_at;
    input_at.at_ms = 100;
    input_at.code = 0x25;
    ScenarioEvent unplug_at;
    unplug_at.at_ms = 500;
    unplug_at.kind = ScenarioEvent::Kind::Unplug;
    unplug_at.device = 1;
    ScenarioEvent input_after;
    input_after.code = 0x01;
    input_after.state = 0;
    input_after.after = WireMark{"BAT 00 00", 1};
    // The defaulted == compares every field, so those left at their defaults are checked too.
    EXPECT_EQ(events, (std::vector<ScenarioEvent>{input_at, unplug_at, unplug_after("STP", 2), input_after}));
}

TEST(SimScenario, FaultyEventsAfterACommandNameTheirLine) {
    // In "after STP 2" the 2 is taken as the count, which leaves no event. The missing device is
    // reported without a line number.
    const std::pair<std::string, std::string> cases[] = {
        {"after STP 0 unplug", "Zeile 2: after zählt die Befehle ab 1"},
        {"after STP", "Zeile 2: after braucht einen Befehl und ein Ereignis"},
        {"after STP 2", "Zeile 2: after braucht einen Befehl und ein Ereignis"},
        {"after \"\" unplug", "Zeile 2: after braucht einen Befehl und ein Ereignis"},
        {"after STP 2 explode", "Zeile 2: unbekanntes Ereignis explode"},
        {"after STP unplug 3", "Gerät 3 gibt es nicht"},
    };
    for (const auto& [line, error] : cases) {
        const auto read = read_scenario("device akp03e\n" + line + "\n");
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << line;
        EXPECT_EQ(std::get<std::string>(read), error) << line;
    }
}

}  // namespace
}  // namespace vestrel::sim
