// The action forms: device choices, the page drop-down's face and warning,
// the OBS name row, the app name of a chosen item, and frames of the forms
// with injected key presses and scripted dialogs.
#include "gui/binding/action_form_logic.hpp"
#include "gui/binding/action_forms.hpp"

#include "fake_file_dialogs.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

// Checks the action forms in two layers. Helpers for names, choices and warnings are called
// directly with small hand-made configs, devices and OBS states. The forms themselves are drawn
// into a headless window by the FormFrames fixture: the noted items tell which widgets were shown,
// while clicks, queued key presses and scripted dialog answers act on the next drawing. A form
// writes into the action it is given, so the tests own that action and read the outcome from it.
config::OutputConfig entry(std::string match) {
    config::OutputConfig e;
    e.match = std::move(match);
    return e;
}

config::Page page(std::string name) {
    config::Page p;
    p.name = std::move(name);
    return p;
}

// An entry covers a device when its text occurs in the device name, whatever the case. Entries
// come first in their own order and spelling, then the devices that no entry covers.
TEST(DeviceChoices, ConfiguredMatchesFirstThenUncoveredDevices) {
    std::vector<audio::AudioDevice> devices = {{"MacBook-Lautsprecher", 1}, {"Astro A50", 2}, {"Studio Display", 3}};
    struct Case {
        std::vector<config::OutputConfig> entries;
        std::vector<std::string> want;
    };
    // In the first case "Lautsprecher" covers device 1 and "Astro" covers device 2, so only
    // "Studio Display" is added. An entry that matches no device, such as "Kopfhörer", still stays
    // in the list.
    const Case cases[] = {
        {{entry("Lautsprecher"), entry("Astro")}, {"Lautsprecher", "Astro", "Studio Display"}},
        {{}, {"MacBook-Lautsprecher", "Astro A50", "Studio Display"}},
        {{entry("")}, {"", "MacBook-Lautsprecher", "Astro A50", "Studio Display"}},  // covers nothing
        {{entry("ASTRO"), entry("Kopfhörer")}, {"ASTRO", "Kopfhörer", "MacBook-Lautsprecher", "Studio Display"}},
        {{entry("a")}, {"a"}},  // every device name holds an a
    };
    for (const auto& c : cases) EXPECT_EQ(device_choices(c.entries, devices), c.want);
    EXPECT_EQ(choice_face(""), "wählen");
    EXPECT_EQ(choice_face("Astro"), "Astro");
    // The first 25 characters are kept and an ellipsis is added. The "ä" takes two bytes in UTF-8,
    // so these characters are 26 bytes long.
    EXPECT_EQ(choice_face("Ein sehr langer Gerätename mit Zusatz"), "Ein sehr langer Gerätenam…");
}

// The words "next" and "previous" count only in exactly this spelling. Page names are compared
// without regard to case or surrounding spaces.
TEST(PageDropDown, FaceAndWarning) {
    config::Config cfg;
    cfg.pages = {page("Musik"), page("Streaming")};
    EXPECT_EQ(page_face("next"), "Nächste Seite");
    EXPECT_EQ(page_face("previous"), "Vorige Seite");
    EXPECT_EQ(page_face("Next"), "Next");
    EXPECT_EQ(page_face("Musik"), "Musik");
    EXPECT_FALSE(page_target_missing(cfg, "next"));
    EXPECT_FALSE(page_target_missing(cfg, "previous"));
    // With a capital letter this is no longer the keyword but an ordinary page name, so it is
    // missing until a page called "NEXT" is added below.
    EXPECT_TRUE(page_target_missing(cfg, "Next"));
    // The start page is a valid target although cfg.pages lists only the two added pages.
    EXPECT_FALSE(page_target_missing(cfg, "start"));
    EXPECT_FALSE(page_target_missing(cfg, "  START "));
    EXPECT_FALSE(page_target_missing(cfg, "musik"));
    EXPECT_TRUE(page_target_missing(cfg, "Alte Seite"));
    cfg.pages.push_back(page("NEXT"));
    EXPECT_FALSE(page_target_missing(cfg, "Next"));
}

TEST(ObsNameRow, KnownNamesAndWarnings) {
    // "Kamera" is both a scene and an input but has no mute state, so it must be offered and
    // accepted as a scene, yet not as something to mute.
    live::ObsState obs;
    obs.scenes = {"Intro", "Kamera"};
    obs.inputs = {"Mikro", "Kamera", "Musik"};
    obs.input_muted = {{"Musik", false}, {"Mikro", true}};
    using config::ObsCommand;
    EXPECT_EQ(obs_name_choices(ObsCommand::Scene, obs, ""), (std::vector<std::string>{"Intro", "Kamera"}));
    // A configured name that OBS does not list is appended at the end, so the current value stays
    // among the choices. A listed one, as in the Mute case below, is not repeated.
    EXPECT_EQ(obs_name_choices(ObsCommand::Scene, obs, "Pause"), (std::vector<std::string>{"Intro", "Kamera", "Pause"}));
    EXPECT_EQ(obs_name_choices(ObsCommand::Mute, obs, "Mikro"), (std::vector<std::string>{"Mikro", "Musik"}));
    // With no scenes known the list stays empty, even though a name is configured.
    EXPECT_TRUE(obs_name_choices(ObsCommand::Scene, live::ObsState{}, "Pause").empty());
    // Blank text means no name. Any other text is kept as typed, including the leading space in
    // the next check.
    EXPECT_EQ(obs_name_from_edit("  "), std::nullopt);
    EXPECT_EQ(obs_name_from_edit(" Intro"), " Intro");

    config::Config cfg;
    // Needs to be set for the name checks: with a blank address, as at the end of this test, only
    // the setup warning appears.
    cfg.obs.address = "localhost:4455";
    config::action::Obs scene{ObsCommand::Scene, "Pause"};
    using W = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(obs_warnings(scene, cfg, obs, true), (W{{"Diese Szene gibt es in OBS nicht.", true}}));
    // Without a connection the name is not judged: "Pause" is just as unknown here, but only the
    // connection note is given, with its flag false.
    EXPECT_EQ(obs_warnings(scene, cfg, obs, false), (W{{"OBS ist gerade nicht verbunden.", false}}));
    config::action::Obs mute{ObsCommand::Mute, "Kamera"};
    EXPECT_EQ(obs_warnings(mute, cfg, obs, true), (W{{"Diese Quelle gibt es in OBS nicht, oder sie hat keinen Ton.", true}}));
    // OBS's names come cleaned and cut; a configured name is found in that form.
    live::ObsState odd = obs;
    // The 300 characters configured below match this entry only once they are cut to 254 and given
    // an ellipsis, which makes 255 characters.
    odd.scenes.push_back(std::string(254, 'x') + "…");
    odd.input_muted["Band\uFFFD2"] = false;
    EXPECT_EQ(obs_warnings(config::action::Obs{ObsCommand::Scene, std::string(300, 'x')}, cfg, odd, true), W{});
    // The literal is split because a hex escape takes every hex digit that follows; unsplit,
    // "\x012" would be the single character 0x12. The control character has to match the U+FFFD in
    // OBS's name.
    EXPECT_EQ(obs_warnings(config::action::Obs{ObsCommand::Mute, "Band\x01" "2"}, cfg, odd, true), W{});
    cfg.obs.address = "  ";
    // Record needs no name, so this shows that the setup warning does not depend on one. The
    // connection note is left out although OBS is not connected.
    EXPECT_EQ(obs_warnings(config::action::Obs{ObsCommand::Record, {}}, cfg, obs, false),
              (W{{"OBS ist noch nicht eingerichtet – das geht auf der Seite „Dienste“.", true}}));
}

// There is no trimming here, unlike in the page lookup. An empty result marks a service of the
// user's own, for which the form shows the service field.
TEST(HaPresets, LookupIsExact) {
    EXPECT_EQ(ha_preset_of("homeassistant.toggle"), 0u);
    EXPECT_EQ(ha_preset_of("media_player.media_play_pause"), 10u);
    EXPECT_EQ(ha_preset_of("light.turn_on"), std::nullopt);
    EXPECT_EQ(ha_preset_of(" homeassistant.toggle"), std::nullopt);
    EXPECT_EQ(ha_preset_of(""), std::nullopt);
}

TEST(AppName, FileNameWithoutExtension) {
    EXPECT_EQ(app_name_of("/Applications/Safari.app"), "Safari");
    EXPECT_EQ(app_name_of("/Applications/Visual Studio Code.app"), "Visual Studio Code");
    // A trailing slash must not lead to an empty name, which is what the plain file name of such a
    // path would be.
    EXPECT_EQ(app_name_of("/Applications/Safari.app/"), "Safari");
    // The byte 0xE9 alone is not valid UTF-8. It comes out as U+FFFD, the three bytes EF BF BD, so
    // the name can be stored and shown as text.
    EXPECT_EQ(app_name_of(std::string("/Applications/Caf\xe9.app")), "Caf\xef\xbf\xbd");
}

// ---------------------------------------------------------------- frames

struct FormFrames : testing::Test {
    test::Headless h;
    engine::SharedState snap;
    config::Config cfg;
    test::FakeFileDialogs dialogs;
    std::vector<std::string> failures;  // what the forms reported of failed dialogs

    // has() and click() find widgets through ui->items, so noting must be on before the first
    // frame.
    FormFrames() { h.ui->note_items = true; }

    // Clears the noted items first, so that has() afterwards speaks of this frame only.
    template <class Form, class A>
    void frame(Form form, A& action) {
        h.ui->items.clear();
        h.frame([&] { draw(form, action); });
    }
    // The window keeps the same name, place and size in each draw. ImGui derives widget ids from
    // the window name, and a rectangle measured in one draw has to fit the next, which click()
    // relies on.
    template <class Form, class A>
    void draw(Form form, A& action) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(356, 700));
        ImGui::Begin("inspector", nullptr, ImGuiWindowFlags_NoDecoration);
        ActionEditorCtx ctx{snap, cfg, FileChoice{&dialogs, [this](const Error& e) { failures.push_back(e.full()); }}};
        form(action, ctx);
        ImGui::End();
    }
    // Draws once to find the widget, then clicks its centre while drawing the same form again. If
    // an id occurs more than once, the last one wins. Items noted during the click stay in the
    // list, so tests call frame() before asking has().
    template <class Form, class A>
    void click(std::string_view id, Form form, A& action) {
        frame(form, action);
        std::optional<ImRect> r;
        for (const auto& [name, rect] : h.ui->items) {
            if (name == id) r = rect;
        }
        // A fatal assertion leaves only this helper; the calling test continues after it.
        ASSERT_TRUE(r) << id;
        h.ui->items.clear();
        h.click(r->GetCenter(), [&] { draw(form, action); });
    }
    bool has(std::string_view id) const {
        for (const auto& [name, rect] : h.ui->items) {
            if (name == id) return true;
        }
        return false;
    }
    // Only queues the press. It takes effect when the next frame draws a form that is recording.
    void press(KeyPress p) { h.ui->key_presses.push_back(std::move(p)); }
};

TEST_F(FormFrames, RecordingTakesTheFirstRecordableKeyAndEnds) {
    config::action::Hotkey a{"cmd+c"};
    click("record-hotkey-button", hotkey_form, a);
    frame(hotkey_form, a);
    EXPECT_TRUE(has("record-hotkey-cancel"));
    EXPECT_FALSE(has("hotkey-keys"));  // no text field while recording
    press(KeyPress{RecKey::Character, "+", {.shift = true}});  // the plus key records nothing
    frame(hotkey_form, a);
    EXPECT_TRUE(h.ui->key_presses.empty());  // taken out of the frame
    EXPECT_EQ(a.keys, "cmd+c");
    EXPECT_TRUE(has("record-hotkey-cancel"));
    press(KeyPress{RecKey::Character, "m", {.cmd = true, .shift = true}});
    frame(hotkey_form, a);
    // The modifiers are written before the key, with cmd ahead of shift.
    EXPECT_EQ(a.keys, "cmd+shift+m");
    // The key is taken while a frame is being drawn, so the return of the text field is checked in
    // a fresh one.
    frame(hotkey_form, a);
    EXPECT_TRUE(has("hotkey-keys"));
    // Not recording: presses stay for the other widgets.
    press(KeyPress{RecKey::Character, "x", {}});
    frame(hotkey_form, a);
    EXPECT_EQ(a.keys, "cmd+shift+m");
}

// Covers both ways out of recording, one after the other on the same action. The second start also
// shows that Escape left the form ready to record again.
TEST_F(FormFrames, EscapeAndCancelEndRecordingAndKeepTheKeys) {
    config::action::Hotkey a{"f5"};
    click("record-hotkey-button", hotkey_form, a);
    press(KeyPress{RecKey::Escape, {}, {}});
    frame(hotkey_form, a);
    frame(hotkey_form, a);
    EXPECT_TRUE(has("hotkey-keys"));
    EXPECT_EQ(a.keys, "f5");
    click("record-hotkey-button", hotkey_form, a);
    click("record-hotkey-cancel", hotkey_form, a);
    frame(hotkey_form, a);
    EXPECT_TRUE(has("hotkey-keys"));
    EXPECT_EQ(a.keys, "f5");
}

TEST_F(FormFrames, TheRecordingFlagBelongsToOneEditorScope) {
    config::action::Hotkey first{"a"}, second{"b"};
    // Draws two forms with identical widget ids, told apart only by the pushed ImGui id. If they
    // shared one recording flag, the first form would be drawn first and take the key meant for
    // the second.
    auto two = [&](config::action::Hotkey& a, const ActionEditorCtx& ctx) {
        ImGui::PushID(0);
        hotkey_form(first, ctx);
        ImGui::PopID();
        ImGui::PushID(1);
        hotkey_form(second, ctx);
        ImGui::PopID();
        (void)a;
    };
    // Only fills the action parameter that draw() passes on; the lambda works on the two captured
    // actions.
    config::action::Hotkey unused;
    frame(two, unused);
    // Gathered by hand because click() would settle on the last of two equal ids. The list keeps
    // drawing order, so index 1 is the second form's button.
    std::vector<ImRect> buttons;
    for (const auto& [name, rect] : h.ui->items) {
        if (name == "record-hotkey-button") buttons.push_back(rect);
    }
    ASSERT_EQ(buttons.size(), 2u);
    h.click(buttons[1].GetCenter(), [&] { draw(two, unused); });
    press(KeyPress{RecKey::Character, "k", {.ctrl = true}});
    frame(two, unused);
    EXPECT_EQ(first.keys, "a");
    EXPECT_EQ(second.keys, "ctrl+k");
}

TEST_F(FormFrames, TheAppDialogSetsTheNameAndACancelChangesNothing) {
    config::action::App a{"Mail"};
    // No answer is scripted here, which the fake dialog treats as a cancel. The call is still
    // recorded, so its title, filter and start folder can be checked.
    click("app-name-choose", app_form, a);
    EXPECT_EQ(a.name, "Mail");
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, "App auswählen");
    EXPECT_EQ(dialogs.calls[0].filter, (FileFilter{"Programme", {"app"}}));
    EXPECT_EQ(dialogs.calls[0].start_folder, "/Applications");
    dialogs.open_answers.push_back(std::filesystem::path("/Applications/Visual Studio Code.app"));
    click("app-name-choose", app_form, a);
    EXPECT_EQ(a.name, "Visual Studio Code");
}

// Here the whole path is stored, extension included, while the app form keeps only the bare name.
TEST_F(FormFrames, TheTargetDialogHasNoFilter) {
    config::action::Open a;
    dialogs.open_answers.push_back(std::filesystem::path("/Users/anna/Notizen.txt"));
    click("open-target-choose", open_form, a);
    EXPECT_EQ(a.target, "/Users/anna/Notizen.txt");
    EXPECT_EQ(dialogs.calls[0].title, "Datei auswählen");
    EXPECT_TRUE(dialogs.calls[0].filter.extensions.empty());
    EXPECT_TRUE(dialogs.calls[0].start_folder.empty());
}

// A dialog that cannot be shown changes nothing and its reason reaches the
// window.
TEST_F(FormFrames, AFailedDialogChangesNothingAndSaysWhy) {
    // Stays set for both clicks, so each dialog fails and the same reason is expected twice,
    // unchanged.
    dialogs.fail_with = "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert";
    config::action::App app{"Mail"};
    click("app-name-choose", app_form, app);
    config::action::Open open{"https://example.org"};
    click("open-target-choose", open_form, open);
    EXPECT_EQ(app.name, "Mail");
    EXPECT_EQ(open.target, "https://example.org");
    EXPECT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(failures, std::vector<std::string>(2, *dialogs.fail_with));
}

// The body is hidden, not erased, so changing the method back to POST brings it back. The method
// is compared in its exact spelling, so "get" still shows the body.
TEST_F(FormFrames, HttpBodyHiddenForGetButKept) {
    config::action::Http a;
    a.method = "POST";
    a.body = "{}";
    frame(http_form, a);
    EXPECT_TRUE(has("http-body"));
    a.method = "GET";
    frame(http_form, a);
    EXPECT_FALSE(has("http-body"));
    EXPECT_EQ(a.body, "{}");
    a.method = "get";
    frame(http_form, a);
    EXPECT_TRUE(has("http-body"));
}

// Drawing alone must not alter the 2. The switch counts it as on, so the first click writes 0 and
// the second writes 1; the 2 does not come back.
TEST_F(FormFrames, QosSwitchWritesOneOrZeroAndKeepsAHandWrittenTwo) {
    config::action::Mqtt a;
    a.qos = 2;
    frame(mqtt_form, a);
    EXPECT_EQ(a.qos, 2);
    click("mqtt-qos", mqtt_form, a);
    EXPECT_EQ(a.qos, 0);
    click("mqtt-qos", mqtt_form, a);
    EXPECT_EQ(a.qos, 1);
}

// The service text alone decides whether the row shows: "light.turn_on" matches no preset,
// "homeassistant.toggle" does, and the row goes away in the very next frame.
TEST_F(FormFrames, TheHaServiceRowShowsOnlyForOwnServices) {
    config::action::Ha a{"light.turn_on", "light.buero", std::nullopt};
    frame(ha_form, a);
    EXPECT_TRUE(has("ha-service"));
    a.service = "homeassistant.toggle";
    frame(ha_form, a);
    EXPECT_FALSE(has("ha-service"));
}

}  // namespace
}  // namespace vestrel::gui
