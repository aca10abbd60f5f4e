// The section "Audio": which device an entry meets, the status lines, the
// order of the list requests, and frames that add, move and remove entries
// and activate a device.
#include "gui/panels/audio_panel.hpp"

#include "panel_fixture.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using test::PanelFixture;

config::OutputConfig entry(std::string match) {
    config::OutputConfig e;
    e.match = std::move(match);
    return e;
}

const std::vector<audio::AudioDevice> kOutputs = {
    {"MacBook-Lautsprecher", 41}, {"Astro A50 Game", 42}, {"Studio Display", 43}, {"AirPods Pro", 44}};

TEST(AudioLogic, EntryDeviceAndDeviceEntry) {
    EXPECT_EQ(entry_device("astro", kOutputs), (audio::AudioDevice{"Astro A50 Game", 42}));
    EXPECT_EQ(entry_device("Lautsprecher", kOutputs), (audio::AudioDevice{"MacBook-Lautsprecher", 41}));
    EXPECT_EQ(entry_device("Gerätename", kOutputs), std::nullopt);
    EXPECT_EQ(entry_device("", kOutputs), std::nullopt);
    std::vector<config::OutputConfig> list = {entry("Display"), entry("astro"), entry("Astro A50")};
    EXPECT_EQ(device_entry("Astro A50 Game", list), 1u);  // the first entry that matches
    EXPECT_EQ(device_entry("AirPods Pro", list), std::nullopt);
}

TEST(AudioLogic, StatusLines) {
    const Palette& p = kLightPalette;
    EXPECT_EQ(cycle_entry_status(entry("Astro"), audio::AudioDevice{"Astro A50 Game", 42}, p),
              (StatusText{"Trifft „Astro A50 Game“", p.green}));
    EXPECT_EQ(cycle_entry_status(entry("Gerätename"), std::nullopt, p),
              (StatusText{"Gerade ist kein passendes Gerät angeschlossen", p.text_secondary}));
    EXPECT_EQ(cycle_entry_status(entry(" \t"), std::nullopt, p),
              (StatusText{"Suchtext fehlt – solange wird nichts gespeichert", p.red}));
}

TEST(AudioLogic, DefaultSymbols) {
    EXPECT_EQ(default_audio_symbol(AudioKind::Outputs, "AirPods Pro"), "headphones");
    EXPECT_EQ(default_audio_symbol(AudioKind::Outputs, "Studio Display"), "monitor");
    EXPECT_EQ(default_audio_symbol(AudioKind::Microphones, "MacBook-Mikrofon"), "microphone");
}

TEST(AudioLogic, RequestsRunMoveThenRemove) {
    std::vector<config::OutputConfig> list = {entry("a"), entry("b"), entry("c")};
    apply_cycle_requests(list, {.move = 1, .remove = std::nullopt, .symbol = std::nullopt});
    EXPECT_EQ(list, (std::vector<config::OutputConfig>{entry("b"), entry("a"), entry("c")}));
    apply_cycle_requests(list, {.move = 2, .remove = 0, .symbol = std::nullopt});
    EXPECT_EQ(list, (std::vector<config::OutputConfig>{entry("c"), entry("a")}));
    apply_cycle_requests(list, {.move = 0, .remove = 5, .symbol = std::nullopt});  // nothing to do
    EXPECT_EQ(list, (std::vector<config::OutputConfig>{entry("c"), entry("a")}));
}

struct AudioFrames : testing::Test {
    PanelFixture f{Section::Audio};
    void SetUp() override {
        f.fixture.engine.publish([](engine::SharedState& s) {
            s.output_devices = kOutputs;
            s.input_devices = {{"MacBook-Mikrofon", 51}};
            s.default_output = 42;
            s.output_volumes = {{41, 35}, {42, 80}};
        });
        f.frame();
        f.commands();
    }
};

TEST_F(AudioFrames, DeviceRowsOfferWhatFits) {
    f.w().config.audio.outputs = {entry("astro")};
    f.frame();
    // Astro is in the list and active: neither button; the three other
    // outputs can be added and activated; the microphone too.
    EXPECT_EQ(f.items("add-to-cycle").size(), 3u + 1u);
    EXPECT_EQ(f.items("activate").size(), 3u + 1u);
}

TEST_F(AudioFrames, AddingADeviceAppendsOneEntryWithItsFullName) {
    f.click("add-to-cycle", 0);
    ASSERT_EQ(f.w().config.audio.outputs.size(), 1u);
    EXPECT_EQ(f.w().config.audio.outputs[0], entry("MacBook-Lautsprecher"));
    f.frame();
    EXPECT_EQ(f.items("add-to-cycle").size(), 3u + 1u);
}

TEST_F(AudioFrames, ActivateSendsOneTestRunWithoutControl) {
    f.click("activate", 0);
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    auto* run = std::get_if<engine::command::RunAction>(&cmds[0]);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->control);
    EXPECT_EQ(run->action, config::Action(config::action::SetOutput{"MacBook-Lautsprecher"}));
    f.click("activate", 3);  // the microphone
    cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(std::get<engine::command::RunAction>(cmds[0]).action,
              config::Action(config::action::SetInput{"MacBook-Mikrofon"}));
}

TEST_F(AudioFrames, AddMoveAndRemoveEntries) {
    f.click("add-entry", 0);
    ASSERT_EQ(f.w().config.audio.outputs, (std::vector<config::OutputConfig>{entry("Gerätename")}));
    f.w().config.audio.outputs = {entry("a"), entry("b"), entry("c")};
    f.frame();
    // The first up and the last down button are disabled.
    f.click("cycle-up", 0);
    f.click("cycle-down", 2);
    EXPECT_EQ(f.w().config.audio.outputs, (std::vector<config::OutputConfig>{entry("a"), entry("b"), entry("c")}));
    f.click("cycle-up", 1);
    EXPECT_EQ(f.w().config.audio.outputs, (std::vector<config::OutputConfig>{entry("b"), entry("a"), entry("c")}));
    f.click("cycle-down", 1);
    EXPECT_EQ(f.w().config.audio.outputs, (std::vector<config::OutputConfig>{entry("b"), entry("c"), entry("a")}));
    f.click("cycle-remove", 0);
    EXPECT_EQ(f.w().config.audio.outputs, (std::vector<config::OutputConfig>{entry("c"), entry("a")}));
    // Each valid change went to the engine.
    EXPECT_EQ(test::count_apply(f.commands()), 4u);
}

TEST_F(AudioFrames, TheSymbolButtonOpensThePickerForTheEntry) {
    f.w().config.audio.inputs = {entry("Mikro"), entry("Headset")};
    f.click("cycle-symbol", 1);
    EXPECT_EQ(f.w().symbol_picker_state.target, PickerTarget(picker_target::Input{1}));
    EXPECT_EQ(f.w().symbol_picker_state.search, "");
}

// Names of 90 and 120 characters, more than the rows have room for: each is cut
// with "…" before the volume text and the buttons, which keep their places;
// the whole name shows when the pointer rests on it, a name drawn whole
// shows no hover text.
TEST_F(AudioFrames, ALongDeviceNameIsCutBeforeTheVolumeAndTheButtons) {
    const std::string maker = "Externes USB-Audio-Interface mit sehr langem Herstellernamen, ";
    const std::string output = maker + "Ausgänge 3/4 im Arbeitszimmer";
    const std::string input = maker + "Eingang 1 für das Mikrofon am Schreibtisch im Arbeitszimmer";
    f.fixture.engine.publish([&](engine::SharedState& s) {
        s.output_devices.push_back({output, 45});  // without a volume: "ohne Lautstärkeregelung"
        s.input_devices.push_back({input, 52});
    });
    f.frame();
    // Rows: the five outputs, then the two microphones; none is in a list.
    const auto names = f.items("device-name");
    const auto volumes = f.items("device-volume");
    const auto adds = f.items("add-to-cycle");
    const auto activates = f.items("activate");
    ASSERT_EQ(names.size(), 7u);
    ASSERT_EQ(volumes.size(), 5u);
    ASSERT_EQ(adds.size(), 7u);
    ASSERT_EQ(activates.size(), 6u);  // the Astro is active
    // "Aktivieren" stands left of "Zur Wechsel-Liste".
    EXPECT_LE(names[4].Max.x, volumes[4].Min.x);
    EXPECT_LE(volumes[4].Max.x, activates[3].Min.x);
    EXPECT_LE(activates[3].Max.x, adds[4].Min.x);
    EXPECT_LE(names[6].Max.x, activates[5].Min.x);
    // The cut names keep what fits: less than a character and "…" is left.
    EXPECT_LT(volumes[4].Min.x - names[4].Max.x, 30.0f);
    EXPECT_LT(activates[5].Min.x - names[6].Max.x, 30.0f);

    auto rest_on = [&](const ImRect& at) {
        f.fixture.headless.mouse(at.GetCenter(), false);
        for (int i = 0; i < 32; ++i) f.frame();
        const bool shown = test::shown_tooltip().has_value();
        f.fixture.headless.mouse(ImVec2(5, 2000), false);
        f.frame();
        return shown;
    };
    EXPECT_TRUE(rest_on(names[4]));
    EXPECT_TRUE(rest_on(names[6]));
    EXPECT_FALSE(rest_on(names[0]));
}

}  // namespace
}  // namespace vestrel::gui
