/*
 * Pins down the German texts shown for controls and actions. One table, rows(), pairs actions with
 * their short label and their description; one test compares the texts, and another checks that
 * each action kind occurs in the table, so a new kind without a row fails. The remaining tests
 * check that an Action formatted through fmt gives the same text as describe_action, and that long
 * fields are not cut.
 */
#include "config/describe.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vestrel::config {
namespace {

// Keys and buttons are numbered index + 1, so index 0 is "Taste 1". Index 6 still gives "Taste 7",
// which means that the name is built from the number without an upper limit. Knobs have fixed
// names.
TEST(ControlName, NamesEveryControl) {
    struct Row {
        ControlId id;
        const char* name;
    };
    const Row rows[] = {
        {{ControlKind::Key, 0}, "Taste 1"},     {{ControlKind::Key, 5}, "Taste 6"},
        {{ControlKind::Key, 6}, "Taste 7"},     {{ControlKind::Button, 0}, "Knopf 1"},
        {{ControlKind::Button, 2}, "Knopf 3"},  {{ControlKind::Knob, 0}, "Regler links"},
        {{ControlKind::Knob, 1}, "Großer Regler"}, {{ControlKind::Knob, 2}, "Regler rechts"},
    };
    for (const Row& r : rows) EXPECT_EQ(control_name(r.id), r.name);
}

// The texts are plain pointers to string literals, which live as long as the program, so rows can
// be copied without owning them.
struct Row {
    Action action;
    const char* short_label;
    const char* description;
};

// Builds a sequence of n equal steps, since only their number appears in the texts. One step still
// reads "1 Aktionen".
Action seq(size_t n) {
    action::Sequence s;
    for (size_t i = 0; i < n; ++i) s.steps.push_back(action::Mute{});
    return s;
}

// One row per kind and per branch of the kind's texts.
const std::vector<Row>& rows() {
    // Built on first use and shared by two tests. Signs are written for zero too: 0 gives "+0 %".
    // A Home Assistant label is the part after the last dot with underscores as blanks, so
    // "a.b.set_level" gives "set level"; known words are translated only in exact case, so
    // "TOGGLE" stays. Likewise "next" is a command, but "Next" is labelled as a page name. For a
    // scene, a missing name gives "Szene", while an empty one stays empty.
    static const std::vector<Row> r = {
        {action::Volume{5}, "Lautstärke", "Lautstärke +5 %"},
        {action::Volume{0}, "Lautstärke", "Lautstärke +0 %"},
        {action::Volume{-5}, "Lautstärke", "Lautstärke -5 %"},
        {action::Mute{}, "Stumm", "Stumm an/aus"},
        {action::CycleOutput{}, "Ausgang wechseln", "nächstes Ausgabegerät"},
        {action::SetOutput{"MacBook-Lautsprecher"}, "MacBook-Lautsprecher",
         "Ausgabegerät \"MacBook-Lautsprecher\""},
        {action::CycleInput{}, "Mikro wechseln", "nächstes Eingabegerät"},
        {action::SetInput{"USB \"Mic\""}, "USB \"Mic\"", "Eingabegerät \"USB \"Mic\"\""},
        {action::Shell{"echo {} %s"}, "Shell", "Shell: echo {} %s"},
        {action::Shell{""}, "Shell", "Shell: "},
        {action::Open{"https://example.org"}, "Öffnen", "öffnen: https://example.org"},
        {action::App{"Safari"}, "Safari", "App: Safari"},
        {action::Brightness{10}, "Helligkeit", "Helligkeit +10 %"},
        {action::Brightness{-20}, "Helligkeit", "Helligkeit -20 %"},
        {action::MicMute{}, "Mikro stumm", "Mikrofon stumm an/aus"},
        {action::Http{"post", "http://h/x", {{"a", "b"}}, {}, "body"}, "HTTP post", "post http://h/x"},
        {action::Mqtt{"Haus", "licht/flur", "an", true, 1}, "MQTT licht/flur", "MQTT Haus: licht/flur"},
        {action::Page{"next"}, "Nächste Seite", "Seite: next"},
        {action::Page{"previous"}, "Vorige Seite", "Seite: previous"},
        {action::Page{"Next"}, "Seite Next", "Seite: Next"},
        {action::Page{"2"}, "Seite 2", "Seite: 2"},
        {action::Hotkey{"cmd+shift+4"}, "cmd+shift+4", "Tastenkürzel cmd+shift+4"},
        {action::Media{MediaCommand::PlayPause}, "Play/Pause", "Musik: Play/Pause"},
        {action::Media{MediaCommand::Next}, "Nächster Titel", "Musik: Nächster Titel"},
        {action::Media{MediaCommand::Previous}, "Voriger Titel", "Musik: Voriger Titel"},
        {action::Vpn{}, "VPN", "VPN an/aus"},
        {action::Ha{"light.toggle", "light.flur", "{}"}, "Umschalten",
         "Home Assistant light.toggle light.flur"},
        {action::Ha{"light.turn_on", "light.a", {}}, "Einschalten", "Home Assistant light.turn_on light.a"},
        {action::Ha{"switch.turn_off", "s", {}}, "Ausschalten", "Home Assistant switch.turn_off s"},
        {action::Ha{"script.my_scene", "e", {}}, "my scene", "Home Assistant script.my_scene e"},
        {action::Ha{"notify", "e", {}}, "notify", "Home Assistant notify e"},
        {action::Ha{"light.", "e", {}}, "", "Home Assistant light. e"},
        {action::Ha{"light.TOGGLE", "e", {}}, "TOGGLE", "Home Assistant light.TOGGLE e"},
        {action::Ha{"a.b.set_level", "e", {}}, "set level", "Home Assistant a.b.set_level e"},
        {action::HaAdjust{"light.flur", 10}, "Regeln", "Home Assistant light.flur +10"},
        {action::HaAdjust{"light.flur", -3}, "Regeln", "Home Assistant light.flur -3"},
        {action::Gitlab{"team/app", "main", GitlabCommand::Retry}, "Pipeline neu",
         "GitLab team/app: Pipeline neu"},
        {action::Gitlab{"team/app", {}, GitlabCommand::Open}, "Pipeline", "GitLab team/app: Pipeline"},
        {action::Obs{ObsCommand::Scene, "Pause"}, "Pause", "OBS: Pause"},
        {action::Obs{ObsCommand::Scene, {}}, "Szene", "OBS: Szene"},
        {action::Obs{ObsCommand::Scene, ""}, "", "OBS: "},
        {action::Obs{ObsCommand::Record, "x"}, "Aufnahme", "OBS: Aufnahme"},
        {action::Obs{ObsCommand::Stream, {}}, "Stream", "OBS: Stream"},
        {action::Obs{ObsCommand::VirtualCam, {}}, "Virt. Kamera", "OBS: Virt. Kamera"},
        {action::Obs{ObsCommand::Mute, "Mikro"}, "Mikro stumm", "OBS: Mikro stumm"},
        {action::Obs{ObsCommand::Mute, {}}, "Quelle stumm", "OBS: Quelle stumm"},
        {action::Delay{250}, "Pause", "250 ms warten"},
        {action::Delay{4294967295u}, "Pause", "4294967295 ms warten"},
        {seq(0), "0 Aktionen", "0 Aktionen nacheinander"},
        {seq(1), "1 Aktionen", "1 Aktionen nacheinander"},
        {seq(3), "3 Aktionen", "3 Aktionen nacheinander"},
    };
    return r;
}

TEST(ActionTexts, ShortLabelAndDescriptionPerKind) {
    for (const Row& r : rows()) {
        // Names the failing row by its description, as both checks run for dozens of rows from the
        // same two lines.
        SCOPED_TRACE(r.description);
        EXPECT_EQ(action_short_label(r.action), r.short_label);
        EXPECT_EQ(describe_action(r.action), r.description);
    }
}

// The kind is used directly as an index, so the enum values must run from 0 to kActionKindCount -
// 1 without gaps. kActionTypeWords has to keep the same order for the failure message to name the
// right kind.
TEST(ActionTexts, EveryKindHasARow) {
    std::vector<bool> seen(kActionKindCount, false);
    for (const Row& r : rows()) seen[static_cast<size_t>(r.action.kind())] = true;
    for (size_t i = 0; i < kActionKindCount; ++i) EXPECT_TRUE(seen[i]) << kActionTypeWords[i];
}

// Width and alignment must be honoured too. The text has 15 characters, so a width of 18 adds
// three blanks on the left; counting bytes would add two, because "ä" takes two bytes in UTF-8.
TEST(ActionTexts, PlainPlaceholderFormatsTheDescription) {
    const Action a = action::Volume{-7};
    EXPECT_EQ(fmt::format("{} ✗ {}", "Taste 1", a), "Taste 1 ✗ Lautstärke -7 %");
    EXPECT_EQ(fmt::format("[{:>18}]", a), "[   Lautstärke -7 %]");
}

TEST(ActionTexts, LongFieldsAreWrittenWhole) {
    // Far longer than a typical fixed buffer, so a formatter that cuts its output would fail here.
    const std::string cmd(5000, 'x');
    EXPECT_EQ(describe_action(action::Shell{cmd}), "Shell: " + cmd);
}

}  // namespace
}  // namespace vestrel::config
