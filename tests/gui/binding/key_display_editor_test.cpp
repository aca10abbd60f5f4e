// The key display editor's rules and the inspector around it.
#include "gui/binding/binding_inspector.hpp"
#include "gui/binding/key_display_editor.hpp"
#include "gui/frame/frame.hpp"

#include "config/bindings.hpp"
#include "gui_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace vestrel::gui {
namespace {

using config::Action;
using config::Show;
namespace action = config::action;
using test::WindowFixture;

// kMediaPlay and kObsRecord equal the defaults that come with Media and Obs; kMediaNext and kShell
// stand for actions the user picked. The OBS scene must stay unset, because a record action with a
// scene no longer counts as the default.
const Action kMediaPlay = Action(action::Media{config::MediaCommand::PlayPause});
const Action kMediaNext = Action(action::Media{config::MediaCommand::Next});
const Action kObsRecord = Action(action::Obs{config::ObsCommand::Record, std::nullopt});
const Action kShell = Action(action::Shell{"say hallo"});

// apply_show_change replaces the press action only if it is unset or equals the default of the old
// show value. It then becomes the new value's default, or nothing where there is none. For
// example, Mute under Volume turns into Vpn when the key switches to Vpn, while the same Mute
// under Gitlab stays, since it is not Gitlab's default.
TEST(ShowChange, Cases) {
    struct Row {
        std::optional<Action> press;
        std::optional<Show> from, to;
        std::optional<Action> want;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, Show::Volume, Action(action::Mute{})},
        {Action(action::Mute{}), Show::Volume, Show::Vpn, Action(action::Vpn{})},
        {kShell, Show::Volume, Show::Vpn, kShell},  // chosen by the user
        {kShell, std::nullopt, Show::Output, kShell},
        {kMediaPlay, Show::Media, std::nullopt, std::nullopt},
        {kMediaNext, Show::Media, std::nullopt, kMediaNext},
        {kObsRecord, Show::Obs, std::nullopt, std::nullopt},
        {Action(action::Obs{config::ObsCommand::Record, "Szene"}), Show::Obs, std::nullopt,
         Action(action::Obs{config::ObsCommand::Record, "Szene"})},
        {Action(action::Obs{config::ObsCommand::Stream, std::nullopt}), Show::Obs, Show::Mic,
         Action(action::Obs{config::ObsCommand::Stream, std::nullopt})},
        // Leaving "ha", "gitlab" or "status" never changes a set action ...
        {Action(action::Ha{"light.turn_on", "light.x", std::nullopt}), Show::Ha, Show::Volume,
         Action(action::Ha{"light.turn_on", "light.x", std::nullopt})},
        {Action(action::Mute{}), Show::Gitlab, Show::Vpn, Action(action::Mute{})},
        {Action(action::Mute{}), Show::Status, std::nullopt, Action(action::Mute{})},
        // ... and without one the new value's default comes as usual.
        {std::nullopt, Show::Status, Show::Obs, kObsRecord},
        {std::nullopt, Show::Vpn, Show::Ha, std::nullopt},
        {Action(action::CycleOutput{}), Show::Output, Show::Input, Action(action::CycleInput{})},
        {Action(action::MicMute{}), Show::Mic, Show::Media, kMediaPlay},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Copied because apply_show_change edits its first argument in place and the rows are
        // const.
        std::optional<Action> press = rows[i].press;
        apply_show_change(press, rows[i].from, rows[i].to);
        EXPECT_EQ(press, rows[i].want) << "row " << i;
    }
}

std::vector<std::string_view> row_labels(std::optional<Show> show) {
    std::vector<std::string_view> out;
    // The OBS text row gets its name here and not from key_row_label, so the expected list for Obs
    // has to use this same literal.
    for (KeyRow r : key_display_rows(show)) out.push_back(r == KeyRow::ObsText ? "OBS-Text" : key_row_label(r, show));
    return out;
}

TEST(KeyDisplayRows, PerShowValue) {
    using V = std::vector<std::string_view>;
    // Whole vectors are compared, so the order of the rows counts as well as their presence.
    EXPECT_EQ(row_labels(std::nullopt),
              (V{"Zeigt", "Symbol", "Beschriftung", "Eigenes Bild", "Hintergrund", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Output), (V{"Zeigt", "Symbol und Text"}));
    // These three share one list without symbol or label rows, and one default background.
    for (Show s : {Show::Input, Show::Volume, Show::Mic}) {
        EXPECT_EQ(row_labels(s), (V{"Zeigt", "Hintergrund", "Symbol und Text"}));
        EXPECT_EQ(default_background(s), (config::Rgb{0x1C, 0x1C, 0x1E}));
    }
    EXPECT_EQ(row_labels(Show::Ha), (V{"Zeigt", "Entität", "Symbol", "Beschriftung", "Farbe, wenn an", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Gitlab), (V{"Zeigt", "Projekt", "Branch", "Symbol", "Beschriftung", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Status), (V{"Zeigt", "Adresse", "Symbol", "Beschriftung", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Vpn), (V{"Zeigt", "Symbol", "Beschriftung", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Media), (V{"Zeigt", "Symbol", "Beschriftung", "Farbe, wenn an", "Symbol und Text"}));
    EXPECT_EQ(row_labels(Show::Obs),
              (V{"Zeigt", "OBS-Text", "Symbol", "Beschriftung", "Hintergrund", "Symbol und Text"}));
    // Obs has its own default background; a key that shows nothing gets the same dark one as
    // Volume.
    EXPECT_EQ(default_background(Show::Obs), (config::Rgb{0xFF, 0x9F, 0x0A}));
    EXPECT_EQ(default_background(std::nullopt), (config::Rgb{0x1C, 0x1C, 0x1E}));
}

TEST(DefaultHaService, ByDomain) {
    struct Row {
        std::string_view entity;
        std::optional<std::string> service;
    };
    // The part before the dot decides, and its case matters: "Light.kitchen" finds nothing. An id
    // without a dot counts as a domain by itself, so "light" gets toggle. Scenes and scripts are
    // turned on, the two button domains use their own press service, a lock is unlocked, and a
    // sensor has no service to offer.
    const Row rows[] = {
        {"light.kitchen", "homeassistant.toggle"}, {"media_player.tv", "homeassistant.toggle"},
        {"siren.x", "homeassistant.toggle"},       {"scene.abend", "scene.turn_on"},
        {"script.x", "script.turn_on"},            {"button.klingel", "button.press"},
        {"input_button.x", "input_button.press"},  {"lock.door", "lock.unlock"},
        {"sensor.temp", std::nullopt},             {"Light.kitchen", std::nullopt},
        {"light", "homeassistant.toggle"},         {"", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(default_ha_service(r.entity), r.service) << r.entity;
}

// One key goes through all the steps, so each result is the starting point of the next choice.
TEST(EntityChosen, ReplacesOnlyAnUnsetOrHaAction) {
    config::KeyConfig k;
    entity_chosen(k, "light.kitchen");
    EXPECT_EQ(k.action, Action(action::Ha{"homeassistant.toggle", "light.kitchen", std::nullopt}));
    EXPECT_EQ(k.entity, "light.kitchen");
    // A sensor has no default service, so the Home Assistant action left by the lamp is removed
    // instead of pointing at the old entity.
    entity_chosen(k, "sensor.temp");
    EXPECT_FALSE(k.action);
    k.action = kShell;
    entity_chosen(k, "light.kitchen");
    EXPECT_EQ(k.action, kShell);
}

TEST(GitlabFollowUp, CreatesAndFollows) {
    config::KeyConfig k;
    // Without a branch the new action carries none either, and its command starts as Open.
    k.project = "gruppe/app";
    gitlab_follow_up(k);
    EXPECT_EQ(k.action, Action(action::Gitlab{"gruppe/app", std::nullopt, config::GitlabCommand::Open}));
    k.branch = "main";
    // get returns a pointer into the stored action, so this changes the key itself. The next
    // follow-up must take over project and branch but leave the chosen Retry.
    k.action->get<action::Gitlab>()->command = config::GitlabCommand::Retry;
    gitlab_follow_up(k);
    EXPECT_EQ(k.action, Action(action::Gitlab{"gruppe/app", "main", config::GitlabCommand::Retry}));
    k.project.reset();
    gitlab_follow_up(k);
    // The key's project is optional while the action's is a plain string: a cleared project
    // becomes "" and the action stays.
    EXPECT_EQ(k.action->get<action::Gitlab>()->project, "");
    k.action = kShell;
    gitlab_follow_up(k);
    EXPECT_EQ(k.action, kShell);
}

TEST(ShowHint, ByShowAndSetUp) {
    // The two flags say whether Home Assistant and GitLab are set up, in that order. Only show
    // values that depend on one of them give a hint, and Home Assistant gives one even when it is
    // set up, then without the error mark.
    EXPECT_FALSE(show_hint(std::nullopt, true, true));
    EXPECT_FALSE(show_hint(Show::Volume, true, true));
    EXPECT_FALSE(show_hint(Show::Obs, true, true));
    EXPECT_TRUE(show_hint(Show::Ha, false, true)->error);
    EXPECT_FALSE(show_hint(Show::Ha, true, true)->error);
    EXPECT_EQ(show_hint(Show::Gitlab, true, false),
              (ShowHint{"Das GitLab-Token fehlt noch – das trägst du unter „Dienste“ ein.", true}));
}

TEST(InspectorSubtitle, PageNames) {
    config::Config c;
    // While there are no extra pages the subtitle names no page at all.
    EXPECT_EQ(inspector_subtitle(c, 0, ControlKind::Key), "Taste mit Display");
    c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    // Page 0 is the start page, so page n is pages[n − 1]: 1 gives "Musik". A number past the end,
    // such as 4, falls back to "Start".
    EXPECT_EQ(inspector_subtitle(c, 1, ControlKind::Knob), "Drehregler · Seite „Musik“");
    EXPECT_EQ(inspector_subtitle(c, 0, ControlKind::Button), "Taste ohne Display · Seite „Start“");
    EXPECT_EQ(inspector_subtitle(c, 4, ControlKind::Button), "Taste ohne Display · Seite „Start“");
}

// ---------------------------------------------------------------- frames

WindowFixture& select(WindowFixture& f, ControlId c) {
    // Item recording is on before the frame is drawn, so a test can look up items as soon as this
    // returns. The control is set before that frame too, which makes it the first one to show the
    // chosen control.
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->selected_control = c;
    f.frame();
    return f;
}

TEST(InspectorFrames, ChoosingAnEntityMakesAnHaAction) {
    config::Config c;
    c.keys["1"].show = Show::Ha;
    WindowFixture f(c);
    auto list = std::make_shared<const std::vector<live::HaEntity>>(std::vector<live::HaEntity>{
        {"sensor.temp", "Temperatur"}, {"light.kitchen", "Küche"}});
    // Published before the first frame, so the entities are there when the list opens.
    f.engine.publish([&](engine::SharedState& s) { s.ha_entities = list; });
    select(f, ControlId{ControlKind::Key, 0});
    ASSERT_TRUE(f.click_item("key-entity"));
    // The list is looked up only after a further frame, since the click that opens it comes after
    // the button was drawn.
    f.frame();
    ASSERT_TRUE(f.item("entity-light.kitchen"));
    // Empties the command queue, so that the count below covers the pick alone.
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("entity-light.kitchen"));
    const config::KeyConfig& k = f.window->config.keys.at("1");
    EXPECT_EQ(k.entity, "light.kitchen");
    EXPECT_EQ(k.action, Action(action::Ha{"homeassistant.toggle", "light.kitchen", std::nullopt}));
    // One pick sets both entity and action, yet it must reach the engine as a single apply.
    EXPECT_EQ(test::count_apply(f.engine.take_commands()), 1u);
    f.frame();
    EXPECT_FALSE(f.item("entity-light.kitchen"));  // the list closed
}

// The entity list opened on key 1, its filter focused.
WindowFixture& entity_list_open(WindowFixture& f) {
    // Two ids contain "kitchen" and one does not, so a filter on that word must drop the sensor
    // and still leave a choice.
    auto list = std::make_shared<const std::vector<live::HaEntity>>(std::vector<live::HaEntity>{
        {"sensor.temp", "Temperatur"}, {"light.kitchen", "Küche"}, {"light.kitchen_2", "Küche hinten"}});
    f.engine.publish([&](engine::SharedState& s) { s.ha_entities = list; });
    select(f, ControlId{ControlKind::Key, 0});
    EXPECT_TRUE(f.click_item("key-entity"));
    // Two frames let the list appear and its filter take the focus; text typed earlier could miss
    // the field.
    f.frame();
    f.frame();
    return f;
}

config::Config ha_key() {
    config::Config c;
    // Neither entity nor action is set, so whatever a test finds there came from the list.
    c.keys["1"].show = Show::Ha;
    return c;
}

TEST(EntityPicker, AnEntryHeldDownForSeveralFramesIsPicked) {
    WindowFixture f(ha_key());
    entity_list_open(f);
    f.headless.type("kitchen");  // the filter has the focus
    f.frame();
    f.frame();
    EXPECT_FALSE(f.item("entity-sensor.temp"));
    // The second of the two matches is taken, so a pick that always fell on the first would be
    // noticed.
    auto entry = f.item("entity-light.kitchen_2");
    ASSERT_TRUE(entry);
    // An ordinary click: the button stays down for a few frames.
    f.headless.mouse(entry->GetCenter(), false);
    // One frame with the pointer resting on the entry before the button goes down.
    f.frame();
    f.headless.mouse(entry->GetCenter(), true);
    // The list has to stay open with its entry in place through all eight frames, because the
    // release goes to the position measured before the press.
    for (int i = 0; i < 8; ++i) f.frame();
    f.headless.mouse(entry->GetCenter(), false);
    f.frame();
    EXPECT_EQ(f.window->config.keys.at("1").entity, "light.kitchen_2");
    f.frame();
    EXPECT_FALSE(f.item("entity-light.kitchen_2"));  // the list closed
}

TEST(EntityPicker, TypingAfterAClickBesideTheFilterGoesOnAtItsEnd) {
    WindowFixture f(ha_key());
    entity_list_open(f);
    f.headless.type("sensor");
    f.frame();
    ASSERT_TRUE(f.item("entity-sensor.temp"));
    auto field = f.item("key-entityfilter-field");
    ASSERT_TRUE(field);
    // A click into the list's margin, left of the field: the field loses the focus.
    f.click(ImVec2(field->Min.x - 4, field->GetCenter().y));
    // The rest proves something only if the focus is really gone: otherwise the letters would
    // simply go on into the active field.
    ASSERT_FALSE(test::field_active());
    ASSERT_TRUE(f.item("entity-sensor.temp"));  // still open
    f.headless.type("light");
    for (int i = 0; i < 4; ++i) f.frame();
    // "sensorlight" matches nothing; the lost or replacing text would show entries.
    EXPECT_FALSE(f.item("entity-sensor.temp"));
    // Both checks are needed: with "light" dropped the sensor would still be listed, and with
    // "sensor" replaced the lamp would be.
    EXPECT_FALSE(f.item("entity-light.kitchen"));
    f.headless.type("x");
    f.frame();
    EXPECT_TRUE(test::field_active());
}

// Each "Wählen …" of a key (its picture, the app, the target): a dialog
// that cannot be shown leaves the key as it was and says why in the status
// line, in red; once it works, the choice is taken.
TEST(InspectorFrames, AFileDialogThatCannotOpenSaysWhyInTheStatusLine) {
    const std::filesystem::path chosen = "/home/anna/Bilder/Küche.png";
    struct Row {
        const char* button;
        Action action;
        std::function<bool(const config::KeyConfig&)> took_it;
    };
    // One chosen path is stored in three forms: the icon and the target keep it whole, while the
    // app name keeps only the file name without its extension, so Küche.png gives "Küche".
    const Row rows[] = {
        {"icon-choose", Action(action::Mute{}), [&](const config::KeyConfig& k) { return k.icon == chosen; }},
        {"app-name-choose", Action(action::App{"Mail"}),
         [](const config::KeyConfig& k) { return k.action == Action(action::App{"Küche"}); }},
        {"open-target-choose", Action(action::Open{"https://example.org"}),
         [&](const config::KeyConfig& k) { return k.action == Action(action::Open{chosen.string()}); }},
    };
    const std::string why = "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        config::Config c;
        // The action decides which fields the inspector draws: the app and target buttons belong
        // to the App and Open actions set here.
        c.keys["1"].action = r.action;
        WindowFixture f(c);
        f.dialogs.fail_with = why;
        select(f, ControlId{ControlKind::Key, 0});
        ASSERT_TRUE(f.click_item(r.button));
        // The dialog must really have been tried once; an unchanged key alone would also fit a
        // button that does nothing.
        EXPECT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.window->config, c);
        ASSERT_TRUE(f.window->status_message);
        EXPECT_EQ(f.window->status_message->text, why);
        EXPECT_TRUE(f.window->status_message->error);
        // The same window goes on, so the second click also shows that a failed dialog leaves
        // nothing behind that blocks the next one.
        f.dialogs.fail_with.reset();
        f.dialogs.open_answers.push_back(chosen);
        ASSERT_TRUE(f.click_item(r.button));
        EXPECT_TRUE(r.took_it(f.window->config.keys.at("1")));
    }
}

TEST(InspectorFrames, ClearingAKeyWithOnlyShowRemovesItsEntry) {
    config::Config c;
    // Keys are named from "1" in the configuration but counted from 0 in ControlId, so "3" is
    // index 2 below.
    c.keys["3"].show = Show::Volume;
    WindowFixture f(c);
    select(f, ControlId{ControlKind::Key, 2});
    ASSERT_TRUE(f.click_item("clear-key"));
    // The entry has to leave the map; an empty one left behind would still count as an entry for
    // the key.
    EXPECT_FALSE(f.window->config.keys.count("3"));
    f.frame();
    // With nothing left to clear, the next frame no longer draws the button.
    EXPECT_FALSE(f.item("clear-key"));
}

TEST(InspectorFrames, AnUnboundControlLeavesItsMapAlone) {
    config::Config c;
    c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    c.knobs["big"].cw = Action(action::Volume{2});
    WindowFixture f(c);
    // The start page has a knob binding and page 1 has none. Comparing the whole configuration
    // catches an empty entry added to page 1 as well as a binding copied over from the start page.
    f.window->edited_page = 1;
    select(f, ControlId{ControlKind::Knob, 1});
    f.frame();
    EXPECT_EQ(f.window->config, c);  // written back every frame, but nothing empty is stored
}

TEST(InspectorFrames, NothingChangesWhileTheFileHasAnError) {
    config::Config c;
    c.keys["3"].show = Show::Volume;
    // The second argument puts the window in the state of a configuration file with an error.
    WindowFixture f(c, "Fehler in der Config x");
    select(f, ControlId{ControlKind::Key, 2});
    // The button is still there and takes the click; what must not happen is a change to the
    // configuration or a command to the engine.
    ASSERT_TRUE(f.click_item("clear-key"));
    EXPECT_EQ(f.window->config, c);
    EXPECT_TRUE(f.engine.take_commands().empty());
}

// Clicks a text field and types into it, one character per frame.
void type_into(WindowFixture& f, std::string_view id, std::string_view text) {
    // A failed ASSERT returns from this helper only, and the calling test runs on.
    ASSERT_TRUE(f.click_item(id));
    for (char ch : text) {
        // Sends one byte at a time, so the text must be ASCII: a letter such as "ü" would be split
        // into two invalid pieces.
        f.headless.type(std::string(1, ch));
        f.frame();
    }
}

TEST(InspectorFrames, AFieldBeingTypedIntoNeverWritesIntoAnotherRecord) {
    config::Config c;
    c.keys["1"].label = "Alt";
    c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    c.pages[0].keys["1"].label = "Seite";
    WindowFixture f(c);
    select(f, ControlId{ControlKind::Key, 0});
    type_into(f, "label", "X");
    ASSERT_NE(f.window->config.keys.at("1").label, "Alt");
    // Kept as the value that the start page's label must still have after the switch.
    std::optional<std::string> typed = f.window->config.keys.at("1").label;
    // The engine switches to page 1 while the field is active.
    f.engine.publish([](engine::SharedState& s) { s.page = 1; });
    // This frame notices the engine's new page; the "Y" typed next arrives when the edited record
    // is already another one.
    f.frame();
    f.headless.type("Y");
    f.frame();
    f.frame();
    EXPECT_EQ(f.window->edited_page, 1u);
    // The "Y" may land in neither record: page 1 keeps "Seite", and the start page keeps what was
    // typed before the switch.
    EXPECT_EQ(f.window->config.pages[0].keys.at("1").label, "Seite");
    EXPECT_EQ(f.window->config.keys.at("1").label, typed);

    // A configuration reloaded from disk replaces the record under an active
    // field (the window's changes were saved: it is adopted as it is).
    f.window->edited_page = 0;
    f.frame();
    type_into(f, "label", "Z");
    // Taking the commands and reporting them saved settles the window's own edits. The frame after
    // it lets the window see that before the reload is published.
    f.engine.report_saved(f.engine.take_commands());
    f.frame();
    config::Config disk = c;
    disk.keys["1"].label = "Neu";
    f.engine.publish([&](engine::SharedState& s) { s.reloaded_config = disk; });
    f.frame();
    // The field was last edited with the old text; writing that back with the "W" would overwrite
    // "Neu".
    f.headless.type("W");
    f.frame();
    f.frame();
    EXPECT_EQ(f.window->config.keys.at("1").label, "Neu");
}

// A reload that leaves the field's text as it was (an editor changed the
// brightness) keeps the field's edit: its focus, its caret and the keys
// typed after the reload.
TEST(InspectorFrames, AFieldWhoseTextAReloadLeftKeepsItsEdit) {
    config::Config c;
    c.keys["1"].label = "Alt";
    WindowFixture f(c);
    select(f, ControlId{ControlKind::Key, 0});
    type_into(f, "label", "X");
    f.engine.report_saved(f.engine.take_commands());
    f.frame();
    const std::optional<std::string> typed = f.window->config.keys.at("1").label;
    ASSERT_TRUE(typed && typed->ends_with("X"));
    // Starts from the window's present configuration, typed letter included, so that the
    // brightness is the only difference on disk.
    config::Config disk = f.window->config;
    disk.brightness = 30;
    f.engine.publish([&](engine::SharedState& s) { s.reloaded_config = disk; });
    f.frame();
    EXPECT_EQ(f.window->config.brightness, 30);
    EXPECT_TRUE(test::field_active());
    for (char ch : std::string_view("YZ")) {
        f.headless.type(std::string(1, ch));
        f.frame();
    }
    // Shows focus and caret together: a lost focus would drop the letters, and a moved caret or a
    // selected text would put them elsewhere or replace the label.
    EXPECT_EQ(f.window->config.keys.at("1").label, *typed + "YZ");
    // Writing the label after the reload must not bring back the brightness from before it.
    EXPECT_EQ(f.window->config.brightness, 30);
}

TEST(InspectorFrames, ATurnActionsTestRunSendsOneRunActionForTheKnob) {
    config::Config c;
    // Turn and long press get different actions, so the command shows which of the two was run.
    c.knobs["right"].cw = Action(action::Volume{2});
    c.knobs["right"].long_ = Action(action::Mute{});
    WindowFixture f(c);
    select(f, ControlId{ControlKind::Knob, 2});
    // Drops what selecting the knob may have queued, leaving only the commands of the click.
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("test"));
    size_t runs = 0;
    for (const auto& cmd : f.engine.take_commands()) {
        // Other kinds of command are passed over; the control travels with the action and must
        // name the knob it was tested from.
        if (auto* r = std::get_if<engine::command::RunAction>(&cmd)) {
            ++runs;
            EXPECT_EQ(r->action, Action(action::Volume{2}));
            EXPECT_EQ(r->control, (ControlId{ControlKind::Knob, 2}));
        }
    }
    EXPECT_EQ(runs, 1u);
}

// At the window's own size the entity field of a key's Home Assistant action
// sits low in the inspector: its list opens where it fits, inside the window.
TEST(InspectorFrames, TheEntityListStaysInsideTheWindow) {
    config::Config c;
    c.keys["3"].show = Show::Ha;
    // Entity, label and action are all set, which gives the inspector a filled-in key and its Home
    // Assistant action a field of its own.
    c.keys["3"].entity = "light.raum_01";
    c.keys["3"].label = "Küche";
    c.keys["3"].action = Action(action::Ha{"homeassistant.toggle", "light.raum_01", std::nullopt});
    WindowFixture f(c);
    std::vector<live::HaEntity> many;
    for (int i = 0; i < 30; ++i) many.push_back({fmt::format("light.raum_{:02}", i), fmt::format("Raum {}", i)});
    f.engine.publish([&](engine::SharedState& s) {
        s.ha_entities = std::make_shared<const std::vector<live::HaEntity>>(many);
    });
    // Set by hand instead of through select, because select also calls tall() and this test needs
    // the window's normal size.
    f.headless.ui->note_items = true;
    f.window->selected_control = ControlId{ControlKind::Key, 2};
    f.frame();
    auto button = f.item("entity");
    ASSERT_TRUE(button);
    // Guards the setup: the button has to end below 760 − 312 − 4 = 444. If a changed layout moved
    // it higher, the list would fit under it and the checks below would no longer cover the tight
    // case.
    ASSERT_GT(button->Max.y + 4 + 312, 760);  // no room for the whole list below it
    ASSERT_TRUE(f.click_item("entity"));
    for (int i = 0; i < 3; ++i) f.frame();
    auto popup = test::shown_popup();
    ASSERT_TRUE(popup);
    EXPECT_GE(popup->Min.y, 0);
    EXPECT_LE(popup->Max.y, 760);
    // Wholly above or wholly below both pass, so the test does not fix the side on which the list
    // opens.
    EXPECT_TRUE(popup->Max.y <= button->Min.y || popup->Min.y >= button->Max.y);  // beside the button, not over it
    EXPECT_TRUE(f.item("entity-light.raum_00"));
}

}  // namespace
}  // namespace vestrel::gui
