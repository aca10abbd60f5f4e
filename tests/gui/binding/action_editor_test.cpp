// The action editor: its kind list, the defaults of every entry, the test
// run from the inspector and the sequence's steps.
#include "gui/binding/action_editor.hpp"
#include "gui/frame/frame.hpp"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using config::Action;
namespace action = config::action;
using test::WindowFixture;

// Checks the action editor in two ways: by plain calls to the helpers behind its kind list, and by
// whole window frames driven through WindowFixture. The plain tests pass a pair of engine snapshot
// and config, either filled with names or left empty. The frame tests start from a config, select
// a control, draw a frame and click widgets found by the ids noted while drawing. Results are read
// from the window's config and from the commands taken off the engine; where commands are counted,
// earlier ones are drained first.
struct Lists {
    engine::SharedState snap;
    config::Config cfg;
};

Lists filled() {
    Lists l;
    l.snap.output_devices = {{"Astro", 1}, {"MacBook-Lautsprecher", 2}};
    l.snap.input_devices = {{"Podcast-Mikro", 3}};
    l.snap.obs_state.scenes = {"Szene 1", "Szene 2"};
    config::MqttServer s;
    s.name = "Haus";
    s.host = "broker";
    l.cfg.mqtt.servers = {s};
    // This output name appears only in the config and not in the snapshot's devices, so a default
    // taken from the wrong list shows up as "Konfiguriert" instead of "Astro".
    l.cfg.audio.outputs = {config::OutputConfig{"Konfiguriert", {}, {}, {}}};
    return l;
}

// Runs each row against both contexts. Only entries 4, 6, 20 and 21 depend on the lists: they take
// the first known name. Without lists the first three fall back to an empty string, while the OBS
// scene is left unset.
TEST(DefaultActionForKind, EveryEntry) {
    Lists l = filled();
    Lists none;
    ActionEditorCtx full{l.snap, l.cfg};
    ActionEditorCtx empty{none.snap, none.cfg};
    // An empty optional means that the entry yields no action at all, which differs from an action
    // with empty fields.
    struct Row {
        size_t entry;
        std::optional<Action> with_lists;
        std::optional<Action> without;
    };
    // Entry 0 stands for "no action". The last two rows lie past the end of the list, where the
    // last entry is 23, and must give an empty result too.
    const Row rows[] = {
        {0, std::nullopt, std::nullopt},
        {1, Action(action::Volume{4}), Action(action::Volume{4})},
        {2, Action(action::Mute{}), Action(action::Mute{})},
        {3, Action(action::CycleOutput{}), Action(action::CycleOutput{})},
        {4, Action(action::SetOutput{"Astro"}), Action(action::SetOutput{""})},  // the Mac's list, not the file's
        {5, Action(action::CycleInput{}), Action(action::CycleInput{})},
        {6, Action(action::SetInput{"Podcast-Mikro"}), Action(action::SetInput{""})},
        {7, Action(action::MicMute{}), Action(action::MicMute{})},
        {8, Action(action::Media{config::MediaCommand::PlayPause}), Action(action::Media{config::MediaCommand::PlayPause})},
        {9, Action(action::App{""}), Action(action::App{""})},
        {10, Action(action::Open{""}), Action(action::Open{""})},
        {11, Action(action::Hotkey{""}), Action(action::Hotkey{""})},
        {12, Action(action::Shell{""}), Action(action::Shell{""})},
        {13, Action(action::Page{"next"}), Action(action::Page{"next"})},
        {14, Action(action::Brightness{10}), Action(action::Brightness{10})},
        {15, Action(action::Ha{"homeassistant.toggle", "", std::nullopt}),
         Action(action::Ha{"homeassistant.toggle", "", std::nullopt})},
        {16, Action(action::HaAdjust{"", 10}), Action(action::HaAdjust{"", 10})},
        {17, Action(action::Gitlab{"", std::nullopt, config::GitlabCommand::Open}),
         Action(action::Gitlab{"", std::nullopt, config::GitlabCommand::Open})},
        {18, Action(action::Vpn{}), Action(action::Vpn{})},
        {19, Action(action::Http{"GET", "", {}, {}, std::nullopt}), Action(action::Http{"GET", "", {}, {}, std::nullopt})},
        {20, Action(action::Mqtt{"Haus", "", "", false, 0}), Action(action::Mqtt{"", "", "", false, 0})},
        {21, Action(action::Obs{config::ObsCommand::Scene, "Szene 1"}),
         Action(action::Obs{config::ObsCommand::Scene, std::nullopt})},
        {22, Action(action::Sequence{}), Action(action::Sequence{})},
        {23, Action(action::Delay{500}), Action(action::Delay{500})},
        {24, std::nullopt, std::nullopt},
        {1000, std::nullopt, std::nullopt},
    };
    // The entry number is streamed into each failure, because the loop goes on after a mismatch
    // and the values alone would not name the row.
    for (const Row& r : rows) {
        EXPECT_EQ(default_action_for_kind(r.entry, full), r.with_lists) << r.entry;
        EXPECT_EQ(default_action_for_kind(r.entry, empty), r.without) << r.entry;
    }
}

// The set drops duplicates, so its size shows that every kind is covered. The round trip through
// kind_entry ties each default back to the index it came from.
TEST(KindList, EachKindOnceAndOfferedPerLevel) {
    std::set<config::ActionKind> kinds;
    for (size_t i = 1; i < kKindEntryCount; ++i) {
        // Must be fatal, since the next line dereferences the optional. The loop starts at 1
        // because entry 0 has no action to map back.
        ASSERT_TRUE(kKindEntries[i].kind);
        kinds.insert(*kKindEntries[i].kind);
        // The entry of a kind's default is the entry itself.
        Lists l = filled();
        EXPECT_EQ(kind_entry(default_action_for_kind(i, ActionEditorCtx{l.snap, l.cfg})), i);
    }
    EXPECT_EQ(kinds.size(), config::kActionKindCount);
    EXPECT_EQ(kind_entry(std::nullopt), 0u);
    // Both lists collect the entries that are refused, not those offered. Outside a sequence only
    // the pause (23) is refused; inside one, "no action" (0) and a nested sequence (22) are.
    std::vector<size_t> outside, inside;
    for (size_t i = 0; i < kKindEntryCount; ++i) {
        if (!entry_offered(i, false)) outside.push_back(i);
        if (!entry_offered(i, true)) inside.push_back(i);
    }
    EXPECT_EQ(outside, (std::vector<size_t>{23}));
    EXPECT_EQ(inside, (std::vector<size_t>{0, 22}));
    EXPECT_EQ(kKindEntries[22].label, "Mehrere Aktionen");
    EXPECT_EQ(kKindEntries[23].label, "Pause");
}

// holds_alternative gives a bool, so each RunAction command adds 1 and each other command adds 0.
size_t count_run(const std::vector<engine::GuiCommand>& cmds) {
    size_t n = 0;
    for (const auto& c : cmds) n += std::holds_alternative<engine::command::RunAction>(c);
    return n;
}

// The three steps all differ, so a test can tell which one was removed or lost. Config keys count
// from 1 and ControlId from 0: buttons["2"] is the button with index 1.
config::Config sequence_config() {
    config::Config c;
    c.buttons["2"].action = Action(action::Sequence{{Action(action::Volume{3}), Action(action::Delay{200}),
                                                     Action(action::Mute{})}});
    return c;
}

TEST(ActionEditorFrames, TheTestButtonSendsTheWholeSequenceOnceWithTheControl) {
    WindowFixture f(sequence_config());
    // Has to be set before the frame is drawn, because the later searches go through the ids noted
    // in ui->items.
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->selected_control = ControlId{ControlKind::Button, 1};
    f.frame();
    // Drops whatever the opening frame sent, so that the counts below cover only the click.
    f.engine.take_commands();
    // One test button: the slot's; steps have none.
    size_t buttons = 0;
    for (const auto& [id, rect] : f.headless.ui->items) buttons += id == "test";
    EXPECT_EQ(buttons, 1u);
    ASSERT_TRUE(f.click_item("test"));
    auto cmds = f.engine.take_commands();
    // Fatal on purpose: without any RunAction the loop below would check nothing and still pass.
    ASSERT_EQ(count_run(cmds), 1u);
    for (const auto& c : cmds) {
        if (auto* run = std::get_if<engine::command::RunAction>(&c)) {
            // Compared with a freshly built config, so the command must carry all three steps, the
            // 200 delay included, and not just one of them.
            EXPECT_EQ(run->action, *sequence_config().buttons.at("2").action);
            EXPECT_EQ(run->control, (ControlId{ControlKind::Button, 1}));
        }
    }
    EXPECT_EQ(test::count_apply(cmds), 0u);  // a test run changes nothing
}

// Starts from Volume, Delay, Mute. Removing index 1 leaves Volume, Mute, and adding a step then
// gives Volume, Mute, Mute.
TEST(ActionEditorFrames, RemovingAStepMovesTheLaterOnesUp) {
    WindowFixture f(sequence_config());
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->selected_control = ControlId{ControlKind::Button, 1};
    f.frame();
    std::vector<ImRect> removes;
    for (const auto& [id, rect] : f.headless.ui->items) {
        if (id == "remove-step") removes.push_back(rect);
    }
    ASSERT_EQ(removes.size(), 3u);
    f.click(removes[1].GetCenter());
    // This reference points into the window's live config. It is read only before the next click;
    // after that the sequence is fetched again, since an edit may replace the action or its
    // storage.
    const auto& steps = f.window->config.buttons.at("2").action->get<action::Sequence>()->steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1], Action(action::Mute{}));
    // Takes away what the removal sent, so the single apply counted at the end belongs to the
    // added step alone.
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("add-step"));
    ASSERT_EQ(f.window->config.buttons.at("2").action->get<action::Sequence>()->steps.size(), 3u);
    // The last step was already Mute before the click, so it is the size check above that proves a
    // step was added.
    EXPECT_EQ(f.window->config.buttons.at("2").action->get<action::Sequence>()->steps.back(), Action(action::Mute{}));
    EXPECT_EQ(test::count_apply(f.engine.take_commands()), 1u);
}

TEST(ActionEditorFrames, ChoosingAKindReplacesTheActionAndNichtsEmptiesTheSlot) {
    config::Config c;
    c.buttons["1"].action = Action(action::SetOutput{"Astro"});
    c.buttons["1"].long_ = Action(action::Mute{});
    WindowFixture f(c);
    // Published before the first frame, because entry 6 takes its default name from the known
    // input devices and the config names none.
    f.engine.publish([](engine::SharedState& s) { s.input_devices = {{"Podcast-Mikro", 3}}; });
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->selected_control = ControlId{ControlKind::Button, 0};
    f.frame();
    // Looks the rectangles up again on each call instead of keeping them, since opening a list or
    // changing the kind changes what is drawn.
    auto combos = [&] {
        std::vector<ImRect> r;
        for (const auto& [id, rect] : f.headless.ui->items) {
            if (id == "kind") r.push_back(rect);
        }
        return r;
    };
    ASSERT_EQ(combos().size(), 3u);
    f.click(combos()[0].GetCenter());  // opens the press slot's list
    f.frame();                          // the list takes its place
    ASSERT_TRUE(f.item("kind-6"));
    EXPECT_FALSE(f.item("kind-23"));  // "Pause" only inside sequences
    ASSERT_TRUE(f.click_item("kind-6"));
    // Nothing of the old action survives: the name is the default of the new kind, not the "Astro"
    // of the replaced SetOutput.
    EXPECT_EQ(f.window->config.buttons.at("1").action, Action(action::SetInput{"Podcast-Mikro"}));
    f.frame();
    f.click(combos()[1].GetCenter());  // the long press slot
    f.frame();
    ASSERT_TRUE(f.click_item("kind-0"));
    // The slot itself must become empty; an action with empty fields would fail here.
    EXPECT_FALSE(f.window->config.buttons.at("1").long_);
}

}  // namespace
}  // namespace vestrel::gui
