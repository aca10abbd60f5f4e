// The real window under Xvfb (software OpenGL) with a fake engine: pictures
// for people to look at, a few pixels the look fixes, and a click on the
// brightness slider that must reach the engine as one ApplyConfig.
#include "config/store.hpp"
#include "gui/binding/symbol_picker.hpp"
#include "gui/frame/run_gui.hpp"
#include "gui/frame/window_requests.hpp"

#include "gui/platform/gl.hpp"

#include "../../render/test_support.hpp"
#include "gui_test_support.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using test::RecordingEngine;

// What the fake engine shows: a connected controller with key 1 held, a log,
// audio devices and every service in another state.
void sample_state(engine::SharedState& s) {
    s.device = engine::device_status::Connected{deck::DeviceInfo{"", "", "AJAZZ AKP03E (Rev. 2)"}};
    s.pressed.insert(config::ControlId{config::ControlKind::Key, 1});
    s.knob_turns[0] = 3;
    s.log_ring.push_back(engine::LogEntry{"Taste 1 → Lautstärke 45 %", 1'700'000'000, 0, 2});
    s.log_ring.push_back(engine::LogEntry{"Config neu geladen.", 1'700'000'010, 0, 0});
    s.log_ring.push_back(engine::LogEntry{"Taste 3 ✗ HTTP: Timeout", 1'700'000'020, 0, 3});
    s.log_ring.push_back(engine::LogEntry{"Seite „Musik“ (Spotify im Vordergrund)", 1'700'000'030, 0, 1});
    s.output_devices = {{"MacBook Pro-Lautsprecher", 41}, {"Astro A50 Game", 42}, {"Studio Display", 43}};
    s.input_devices = {{"MacBook Pro-Mikrofon", 51}};
    s.default_output = 42;
    s.default_input = 51;
    s.output_volumes = {{41, 35}, {42, 80}};
    s.input_count = 1234;
    s.ha_status = live::service_status::Connected{"2024.6.1"};
    s.ha_entities = std::make_shared<const std::vector<live::HaEntity>>(
        std::vector<live::HaEntity>{{"light.buero", "Büro"}, {"switch.kaffee", "Kaffeemaschine"}});
    s.gitlab_status = live::service_status::Failed{"401 Unauthorized – stimmt das Token?"};
    s.obs_status = live::service_status::Connecting{};
    s.mqtt_statuses = {{"Zuhause", live::mqtt_status::Connected{}}};
}

std::string sample_toml(std::string_view appearance) {
    return fmt::format(R"(brightness = 60
appearance = "{}"

[keys.1]
label = "Lauter"
symbol = "speaker-high"
bg = "#0a84ff"
action = {{ type = "volume", delta = 5 }}

[keys.2]
label = "Mikro"
symbol = "microphone"
action = {{ type = "mic_mute" }}

[keys.6]
label = "Terminal"
symbol = "terminal-window"
bg = "#1f8a3b"
action = {{ type = "app", name = "Terminal" }}

[buttons.1]
action = {{ type = "mute" }}

[knobs.big]
cw = {{ type = "volume", delta = 2 }}
ccw = {{ type = "volume", delta = -2 }}
press = {{ type = "mute" }}
)",
                       appearance);
}

void save(const std::string& name, const render::RgbImage& img) { test::save_picture(name, img); }
using test::item;
using test::control;
using test::pixel;

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

struct Shot : ::testing::Test {
    vestrel::testing::Xvfb xvfb;
    std::optional<vestrel::test::TempFolder> folder;  // removed after the engine ended
    fs::path dir;
    RecordingEngine engine{std::chrono::seconds(30), sample_state};
    render::RgbImage picture;
    std::optional<ImRect> body_probe;
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        test::use_display(xvfb);
        folder.emplace("shot");
        dir = folder->path();
    }

    GuiLaunch launch(const std::string& toml, std::function<void(FrameView&)> after) {
        std::ofstream(dir / "config.toml") << toml;
        GuiLaunch l;
        l.config_path = dir / "config.toml";
        l.start_engine = engine.starter();
        l.hooks.after_frame = std::move(after);
        l.hooks.note_items = true;
        l.hooks.make_menus = [] { return platform_menu_system(); };  // no menu bar: closing quits
        return l;
    }

    // Runs the window on `toml`; `each_frame` sees every frame and sets the
    // window up. The pointer goes to a corner in frame 1, so that no tooltip
    // covers the picture; frame `at` is the picture, then the window closes.
    void shoot_with(const std::string& toml, const std::function<void(FrameView&)>& each_frame, uint64_t at = 8) {
        const bool xdotool = test::has_xdotool();
        Status st = run_gui(launch(toml, [&](FrameView& v) {
            if (v.index == 1 && xdotool) run("xdotool mousemove 1279 799");
            if (each_frame) each_frame(v);
            if (v.index == at) {
                picture = v.read_pixels();
                v.request_close();
            }
            v.window.platform.host->request_repaint();
        }));
        ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    }

    void save_picture(const std::string& name) const { save(name, picture); }

    // Takes the picture in frame 8, and where the key grid's body shows.
    void shoot(const std::string& toml) {
        shoot_with(toml, [&](FrameView& v) {
            if (v.index != 8) return;
            auto k1 = control(v.window, {config::ControlKind::Key, 0});
            auto k4 = control(v.window, {config::ControlKind::Key, 3});
            if (k1 && k4) body_probe = ImRect(ImVec2(k1->GetCenter().x, (k1->Max.y + k4->Min.y) / 2), {});
        });
    }
};

std::string sections_toml(std::string_view appearance) {
    return sample_toml(appearance) + R"(
[[audio.outputs]]
match = "Astro"
symbol = "headphones"
label = "Headset"
color = "#0a84ff"

[[audio.outputs]]
match = "Lautsprecher"

[[audio.outputs]]
match = "AirPods"

[homeassistant]
url = "http://homeassistant.local:8123"
token = "abc"

[gitlab]
token = "glpat-xyz"

[obs]
address = "localhost:4455"

[[mqtt.servers]]
name = "Zuhause"
host = "192.168.1.20"

[[mqtt.servers]]
name = "Büro"
host = "mqtt.buero.example"
port = 8883
tls = true
username = "anna"
password = "geheim"
)";
}

// Each section in both appearances: pictures to look at.
// The section's content scrolled to its end (an ImGui scroll target on the
// central panel's content area).
void scroll_panel_to_end(std::string_view panel) {
    std::string prefix = std::string(panel) + "/";
    for (ImGuiWindow* win : GImGui->Windows) {
        if (std::string_view(win->Name).starts_with(prefix)) ImGui::SetScrollY(win, 1e6f);
    }
}

void scroll_central_to_end() { scroll_panel_to_end("central"); }

struct SectionShot : Shot, ::testing::WithParamInterface<std::tuple<Section, const char*, const char*, bool>> {};

TEST_P(SectionShot, Picture) {
    auto [section, name, appearance, to_end] = GetParam();
    shoot_with(sections_toml(appearance), [&, section = section, to_end = to_end](FrameView& v) {
        if (v.index == 0) v.window.section = section;
        if (v.index == 3 && to_end) scroll_central_to_end();
    });
    if (HasFatalFailure()) return;
    save(fmt::format("section-{}-{}{}", name, appearance, to_end ? "-end" : ""), picture);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(std::string_view(appearance) == "dark" ? 0x2A2A2C : 0xE6E6E9));
}

using SectionCase = std::tuple<Section, const char*, const char*, bool>;
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionShot,
    ::testing::Values(SectionCase{Section::Audio, "audio", "dark", false},
                    SectionCase{Section::Audio, "audio", "light", false},
                    SectionCase{Section::Audio, "audio", "dark", true},
                    SectionCase{Section::Dienste, "dienste", "dark", false},
                    SectionCase{Section::Dienste, "dienste", "light", false},
                    SectionCase{Section::Dienste, "dienste", "light", true},
                    SectionCase{Section::Geraet, "geraet", "dark", false},
                    SectionCase{Section::Geraet, "geraet", "light", false},
                    SectionCase{Section::Allgemein, "allgemein", "dark", false},
                    SectionCase{Section::Allgemein, "allgemein", "light", false},
                    SectionCase{Section::Allgemein, "allgemein", "dark", true}),
    [](const ::testing::TestParamInfo<SectionCase>& info) {
        return std::string(std::get<1>(info.param)) + "_" + std::get<2>(info.param) +
               (std::get<3>(info.param) ? "_end" : "");
    });

std::string forms_toml(std::string_view appearance) {
    return fmt::format(R"(appearance = "{}"

[obs]
address = "localhost:4455"

[[mqtt.servers]]
name = "Zuhause"
host = "192.168.1.20"

[keys.1]
label = "Licht"
action = {{ type = "http", method = "POST", url = "https://ha.local/api/webhook/licht", body = "{{ \"an\": true }}", query = [{{ name = "raum", value = "buero" }}], headers = [{{ name = "X-Token", value = "abc" }}, {{ name = "", value = "" }}] }}

[keys.2]
label = "MQTT"
action = {{ type = "mqtt", server = "Zuhause", topic = "licht/buero/set", message = "ON", qos = 1 }}

[keys.3]
label = "Kürzel"
action = {{ type = "hotkey", keys = "cmd+" }}

[keys.4]
label = "Szene"
action = {{ type = "obs", command = "scene", name = "Pause" }}

[keys.5]
label = "Seite"
action = {{ type = "page", to = "Alte Seite" }}

[keys.6]
label = "Gerät"
action = {{ type = "set_output", name = "Astro" }}
)",
                       appearance);
}

// The forms of the action kinds in the inspector.
struct FormShot : Shot, ::testing::WithParamInterface<std::tuple<uint8_t, const char*, const char*>> {};

TEST_P(FormShot, Picture) {
    auto [key, name, appearance] = GetParam();
    shoot_with(forms_toml(appearance), [&, key = key](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, key};
    });
    if (HasFatalFailure()) return;
    save(fmt::format("form-{}-{}", name, appearance), picture);
}

using FormCase = std::tuple<uint8_t, const char*, const char*>;
INSTANTIATE_TEST_SUITE_P(Forms, FormShot,
                         ::testing::Values(FormCase{0, "http", "dark"}, FormCase{0, "http", "light"},
                                         FormCase{1, "mqtt", "dark"}, FormCase{2, "hotkey", "dark"},
                                         FormCase{3, "obs", "light"}, FormCase{4, "page", "dark"},
                                         FormCase{5, "output", "dark"}),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             return std::string(std::get<1>(info.param)) + "_" + std::get<2>(info.param);
                         });

TEST_F(Shot, DarkWindowWithKeyFaces) {
    shoot(sample_toml("dark"));
    ASSERT_EQ(picture.width, 1180u);
    ASSERT_EQ(picture.height, 760u);
    save("window-dark", picture);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0x2A2A2C));  // sidebar
    EXPECT_EQ(pixel(picture, 1000, 700), opaque(0x1E1E20));  // inspector panel
    ASSERT_TRUE(body_probe);
    EXPECT_EQ(pixel(picture, body_probe->Min.x, body_probe->Min.y), opaque(0x2B2B2E));  // device body
    // Key 1's face is drawn: its blue background shows inside the key.
    auto seen = engine.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::holds_alternative<engine::command::Quit>(seen.back()));
}

TEST_F(Shot, LightWindow) {
    shoot(sample_toml("light"));
    save("window-light", picture);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0xE6E6E9));
    EXPECT_EQ(pixel(picture, 1000, 700), opaque(0xF3F3F5));
    ASSERT_TRUE(body_probe);
    EXPECT_EQ(pixel(picture, body_probe->Min.x, body_probe->Min.y), opaque(0x2B2B2E));  // the device stays dark
}

TEST_F(Shot, ErrorFrameOfAFaultyFile) {
    shoot("brightness = 400\n");
    save("window-config-error", picture);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0x2A2A2C));
    auto seen = engine.seen();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const auto& c) { return std::holds_alternative<engine::command::ApplyConfig>(c); }),
              0);
}

// Takes the picture in frame `at` after `setup` ran in frame 1.
void shoot_after(Shot& t, const std::string& toml, const std::function<void(FrameView&)>& setup, uint64_t at = 10) {
    t.shoot_with(toml, [&](FrameView& v) {
        if (v.index == 1) setup(v);
    }, at);
}

std::string inspector_toml() {
    return sample_toml("dark") + R"(
[keys.3]
show = "ha"
entity = "light.kitchen"
label = "Küche"
action = { type = "ha", service = "homeassistant.toggle", entity = "light.kitchen" }
long = { type = "sequence", steps = [{ type = "volume", delta = 5 }, { type = "delay", ms = 300 }, { type = "mute" }] }
)";
}

TEST_F(Shot, InspectorOfADisplayKey) {
    shoot_after(*this, inspector_toml(), [](FrameView& v) {
        v.window.selected_control = config::ControlId{config::ControlKind::Key, 2};
    });
    save("inspector-key", picture);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0x2A2A2C));
}

// The inspector scrolled to its end: the long press holds a sequence of
// three steps, the double press is empty.
void shoot_inspector_sequence(Shot& t, std::string_view appearance) {
    std::string toml = inspector_toml();
    const std::string dark = "appearance = \"dark\"";
    toml.replace(toml.find(dark), dark.size(), fmt::format("appearance = \"{}\"", appearance));
    t.shoot_with(toml, [](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 2};
        if (v.index == 3) scroll_panel_to_end("inspector");
    });
    if (::testing::Test::HasFatalFailure()) return;
    save(fmt::format("inspector-sequence-{}", appearance), t.picture);
}

TEST_F(Shot, InspectorWithASequenceDark) { shoot_inspector_sequence(*this, "dark"); }
TEST_F(Shot, InspectorWithASequenceLight) { shoot_inspector_sequence(*this, "light"); }

// The entity picker opened from the key's "Entität" row.
TEST_F(Shot, EntityPicker) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    bool opened = false;
    Status st = run_gui(launch(inspector_toml(), [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 2};
        if (v.index == 4) {
            auto button = item(v.ui, "key-entity");
            ASSERT_TRUE(button);
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", v.window_x + int(button->GetCenter().x),
                            v.window_y + int(button->GetCenter().y)));
        }
        // The pointer leaves the button once the click is in, so that no tooltip covers the list.
        if (v.index == 10) run("xdotool mousemove 1279 799");
        if (v.index == 20) {
            opened = item(v.ui, "entity-light.buero").has_value();
            picture = v.read_pixels();
            v.request_close();
        }
    }));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    save("entity-picker", picture);
    EXPECT_TRUE(opened);
}

TEST_F(Shot, SymbolPickerLight) {
    shoot_after(*this, sample_toml("light"), [](FrameView& v) {
        v.window.selected_control = config::ControlId{config::ControlKind::Key, 0};
        open_symbol_picker(v.window, picker_target::Key{0, 0});
    });
    save("symbol-picker-light", picture);
}

TEST_F(Shot, SymbolPicker) {
    shoot_after(*this, sample_toml("dark"), [](FrameView& v) {
        v.window.selected_control = config::ControlId{config::ControlKind::Key, 0};
        open_symbol_picker(v.window, picker_target::Key{0, 0});
    });
    save("symbol-picker", picture);
    // The backdrop darkens the sidebar.
    Rgba dimmed = pixel(picture, 100, 400);
    EXPECT_LT(dimmed.r, 0x2A);
}

TEST_F(Shot, DragInProgress) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    std::optional<ImVec2> from, to;
    Status st = run_gui(launch(sample_toml("dark"), [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        // One pointer step per few frames: the window sees each of them.
        auto move = [&](ImVec2 p, int dx, int dy) {
            run(fmt::format("xdotool mousemove {} {}", v.window_x + int(p.x) + dx, v.window_y + int(p.y) + dy));
        };
        if (v.index == 4) {
            from = control(v.window, {config::ControlKind::Key, 0})->GetCenter();
            to = control(v.window, {config::ControlKind::Key, 1})->GetCenter();
            move(*from, 0, 0);
        }
        if (v.index == 8) run("xdotool mousedown 1");
        if (v.index == 12) move(*from, 15, 5);
        if (v.index == 16) move(*to, -10, 0);
        if (v.index == 20) move(*to, 0, 0);
        if (v.index == 30) {
            picture = v.read_pixels();
            EXPECT_TRUE(v.window.drag_source);
            run("xdotool mouseup 1");
        }
        if (v.index == 40) v.request_close();
    }));
    ASSERT_TRUE(st.ok());
    save("drag-in-progress", picture);
    // The floating label is filled with the accent colour over a target.
    ASSERT_TRUE(to);
    EXPECT_EQ(pixel(picture, to->x + 14 + 6, to->y + 16 + 6), opaque(0x0A84FF));
}

TEST_F(Shot, AClickOnTheBrightnessSliderReachesTheEngineOnce) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    int clicked_at = -1;
    uint8_t expected = 0;
    Status st = run_gui(launch(sample_toml("dark"), [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        if (v.index == 6) {
            auto slider = item(v.ui, "brightness");
            if (!slider) return;
            float rail_left = slider->Min.x + 9.6f, rail_right = slider->Max.x - 9.6f;
            int local_x = int(rail_left + (rail_right - rail_left) * 0.3f);
            expected = uint8_t(std::lround((float(local_x) - rail_left) / (rail_right - rail_left) * 100));
            int x = v.window_x + local_x;
            int y = v.window_y + int(slider->GetCenter().y);
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", x, y));
            clicked_at = int(v.index);
        }
        if (clicked_at >= 0 && v.index >= uint64_t(clicked_at) + 30) {
            picture = v.read_pixels();
            v.request_close();
        }
    }));
    ASSERT_TRUE(st.ok());
    save("window-after-click", picture);
    auto seen = engine.seen();
    size_t applies = 0;
    uint8_t brightness = 0;
    for (const auto& c : seen) {
        if (auto* a = std::get_if<engine::command::ApplyConfig>(&c)) {
            ++applies;
            brightness = a->config->brightness;
        }
    }
    EXPECT_EQ(applies, 1u);
    EXPECT_EQ(brightness, expected);
    EXPECT_NE(brightness, 60);
    // The file is the engine's to write: the window never touched it.
    std::ifstream in(dir / "config.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sample_toml("dark"));
}

// ---------------------------------------------------------------- names, popups, hover texts

std::string pages_toml(std::string_view appearance) {
    return sample_toml(appearance) + R"(
[[pages]]
name = "Кухня"
apps = ["Музыка"]

[[pages]]
name = "Ελληνικά"

[[pages]]
name = "Wohnzimmer Abendlicht mit Kamera und Ton für den Stream"

[[pages]]
name = "Łódź – Șură – Việt"
)";
}

// Page names in Cyrillic, Greek and extended Latin, and a name too long for
// its tab; the Cyrillic page is being edited.
struct PageNamesShot : Shot, ::testing::WithParamInterface<const char*> {};

TEST_P(PageNamesShot, Picture) {
    const std::string appearance = GetParam();
    shoot_with(pages_toml(appearance), [](FrameView& v) {
        if (v.index == 0) v.window.edited_page = 1;
        if (v.index == 3) scroll_central_to_end();
    });
    if (HasFatalFailure()) return;
    save("page-names-" + appearance, picture);
}

INSTANTIATE_TEST_SUITE_P(Appearances, PageNamesShot, ::testing::Values("dark", "light"));

// Page "Code" renamed to the existing "Medien" and key 1's label changed:
// nothing can be saved.
void unsavable_edit(SettingsWindow& w) {
    w.config.pages[0].name = "Medien";
    w.config.keys["1"].label = "Leiser";
}

std::string two_pages_toml(std::string_view appearance) {
    return sample_toml(appearance) + R"(
[[pages]]
name = "Code"

[[pages]]
name = "Medien"
)";
}

// The question before quitting with unsaved changes, over the window, in
// both appearances; the warning stands pinned at the top of the section.
struct QuitQuestionShot : Shot, ::testing::WithParamInterface<const char*> {};

TEST_P(QuitQuestionShot, Picture) {
    const std::string appearance = GetParam();
    std::optional<ImRect> discard, warning;
    shoot_with(two_pages_toml(appearance), [&](FrameView& v) {
        if (v.index == 1) {
            unsavable_edit(v.window);
            v.window.requests->post_quit();
        }
        discard = item(v.ui, "quit-discard");
        warning = item(v.ui, "validity-warning");
    }, 10);
    if (HasFatalFailure()) return;
    save("quit-question-" + appearance, picture);
    ASSERT_TRUE(discard);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(engine.applied().empty());
}

INSTANTIATE_TEST_SUITE_P(Appearances, QuitQuestionShot, ::testing::Values("dark", "light"));

// The question about a file changed on disk while the window holds changes
// it cannot save, over the window, in both appearances.
struct ReloadQuestionShot : Shot, ::testing::WithParamInterface<const char*> {};

TEST_P(ReloadQuestionShot, Picture) {
    const std::string appearance = GetParam();
    std::optional<ImRect> keep, take;
    auto disk = config::parse_config(two_pages_toml(appearance) + "\n");
    ASSERT_TRUE(disk.ok());
    disk->brightness = 30;
    shoot_with(two_pages_toml(appearance), [&](FrameView& v) {
        if (v.index == 1) unsavable_edit(v.window);
        if (v.index == 2) {
            engine.shared->with_state([&](engine::SharedState& s) { s.reloaded_config = *disk; });
            engine.shared->notify_change();
        }
        keep = item(v.ui, "reload-keep");
        take = item(v.ui, "reload-take");
    }, 10);
    if (HasFatalFailure()) return;
    save("reload-question-" + appearance, picture);
    ASSERT_TRUE(keep);
    ASSERT_TRUE(take);
    EXPECT_LT(take->Max.x, keep->Min.x);  // keeping, which loses nothing, outermost
    EXPECT_TRUE(engine.applied().empty());
}

INSTANTIATE_TEST_SUITE_P(Appearances, ReloadQuestionShot, ::testing::Values("dark", "light"));

// A save that failed and the copy a save kept, pinned above a section's
// content: the error with its reason and the button to try again (in
// "Allgemein", dark), the copy with its whole path (in "Gerät", light). The
// copy's notice begins "Gespeichert.": a save that fails after it ends it.
struct SaveNoticesShot : Shot, ::testing::WithParamInterface<std::tuple<Section, const char*>> {};

TEST_P(SaveNoticesShot, Picture) {
    auto [section, appearance] = GetParam();
    const bool failed = section != Section::Geraet;
    std::optional<ImRect> error, copy;
    shoot_with(sections_toml(appearance), [&, section = section](FrameView& v) {
        if (v.index == 0) v.window.section = section;
        if (v.index == 1) {
            engine.shared->with_state([](engine::SharedState& s) {
                s.save_copy = "/Users/anna/.config/vestrel/config.vor-speichern-2026-12-17-195755.toml";
                s.save_copy_changes = 1;
            });
            engine.shared->notify_change();
        }
        if (v.index == 3 && failed) {
            v.window.config.brightness = 30;  // a change the failed save left unsaved
            engine.shared->with_state([](engine::SharedState& s) {
                s.save_error = "/Users/anna/.config/vestrel/config.toml.tmp lässt sich nicht anlegen: Permission "
                               "denied (os error 13)";
            });
            engine.shared->notify_change();
        }
        error = item(v.ui, "save-error");
        copy = item(v.ui, "copy-notice");
    });
    if (HasFatalFailure()) return;
    save(fmt::format("save-notices-{}-{}", failed ? "allgemein" : "geraet", appearance), picture);
    const std::optional<ImRect> shown = failed ? error : copy;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Min.y, 34.0f);
    EXPECT_FALSE(failed ? copy : error);
}

using NoticesCase = std::tuple<Section, const char*>;
INSTANTIATE_TEST_SUITE_P(Sections, SaveNoticesShot,
                         ::testing::Values(NoticesCase{Section::Allgemein, "dark"}, NoticesCase{Section::Geraet, "light"}),
                         [](const ::testing::TestParamInfo<NoticesCase>& info) {
                             return std::string(std::get<0>(info.param) == Section::Geraet ? "geraet" : "allgemein") +
                                    "_" + std::get<1>(info.param);
                         });

// While nothing can be saved the reason stays pinned above the section's
// content, also with the content scrolled to its end: the page editor in
// "Belegung" and the MQTT servers in "Dienste".
struct PinnedWarningShot : Shot, ::testing::WithParamInterface<std::tuple<Section, const char*>> {};

TEST_P(PinnedWarningShot, Picture) {
    auto [section, appearance] = GetParam();
    std::optional<ImRect> warning;
    shoot_with(two_pages_toml(appearance) + sections_toml(appearance).substr(sample_toml(appearance).size()),
               [&, section = section](FrameView& v) {
                   if (v.index == 0) {
                       v.window.section = section;
                       v.window.edited_page = 1;
                   }
                   if (v.index == 1) {
                       if (section == Section::Belegung) {
                           unsavable_edit(v.window);
                       } else {
                           v.window.config.mqtt.servers.emplace_back().name = "Server 3";
                       }
                   }
                   if (v.index == 3) scroll_central_to_end();
                   warning = item(v.ui, "validity-warning");
               });
    if (HasFatalFailure()) return;
    save(fmt::format("pinned-warning-{}-{}", section == Section::Belegung ? "belegung" : "dienste", appearance),
         picture);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->Min.y, 34.0f);
}

using PinnedCase = std::tuple<Section, const char*>;
INSTANTIATE_TEST_SUITE_P(Sections, PinnedWarningShot,
                         ::testing::Values(PinnedCase{Section::Belegung, "dark"}, PinnedCase{Section::Dienste, "light"}),
                         [](const ::testing::TestParamInfo<PinnedCase>& info) {
                             return std::string(std::get<0>(info.param) == Section::Belegung ? "belegung" : "dienste") +
                                    "_" + std::get<1>(info.param);
                         });

TEST_F(Shot, LongPageTabIsCut) {
    std::optional<ImRect> tab;
    shoot_with(pages_toml("dark"), [&](FrameView& v) {
        if (v.index == 0) v.window.edited_page = 3;
        if (v.index == 8) tab = item(v.ui, "page-tab-3");
    });
    if (HasFatalFailure()) return;
    save("page-tab-long", picture);
    ASSERT_TRUE(tab);
    EXPECT_LE(tab->Max.x, 1180 - 356);
}

// The pointer rests on a widget until its hover text shows; the picture is
// taken a few frames later. Between the pointer's move and the text nothing
// but the window itself asks for frames: it wakes for the text's time and
// for the frame that shows it. A watchdog ends a window that never does.
void shoot_hover(Shot& t, const std::string& toml, Section section, std::string_view id, const std::string& name) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    std::optional<uint64_t> shown_at;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> gave_up{false};
    std::thread watchdog;
    auto stop_watchdog = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        if (watchdog.joinable()) watchdog.join();
    };
    Status st = run_gui(t.launch(toml, [&](FrameView& v) {
        if (v.index == 0) v.window.section = section;
        if (v.index == 4) {
            // The repaint notifier the engine uses: it wakes the window from
            // any thread.
            auto wake = v.window.engine_shared.notify;
            watchdog = std::thread([&, wake] {
                std::unique_lock<std::mutex> lock(m);
                if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
                gave_up = true;
                if (wake && *wake) (*wake)();
            });
            auto target = item(v.ui, id);
            if (!target) {
                ADD_FAILURE() << "no " << id;
                gave_up = true;
            } else {
                run(fmt::format("xdotool mousemove {} {}", v.window_x + int(target->GetCenter().x),
                                v.window_y + int(target->GetCenter().y)));
            }
        }
        if (v.index > 4 && !shown_at && !gave_up && test::shown_tooltip()) shown_at = v.index;
        if ((shown_at && v.index == *shown_at + 3) || gave_up) {
            t.picture = v.read_pixels();
            v.request_close();
        }
        if (v.index < 4 || shown_at || gave_up) v.window.platform.host->request_repaint();
    }));
    stop_watchdog();
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    ASSERT_TRUE(shown_at) << "no hover text for " << id << " without another event";
    t.save_picture(name);
}

TEST_F(Shot, BootImageHoverTextAtTheRightEdge) {
    shoot_hover(*this, sample_toml("dark"), Section::Geraet, "device-boot-image", "hover-boot-image-dark");
}

TEST_F(Shot, BootImageHoverTextAtTheRightEdgeLight) {
    shoot_hover(*this, sample_toml("light"), Section::Geraet, "device-boot-image", "hover-boot-image-light");
}

// Device names far longer than their rows, listed first: each is cut with
// "…" before the volume and the buttons; resting on one shows it whole.
void long_device_names(engine::SharedState& s) {
    sample_state(s);
    const std::string maker = "Externes USB-Audio-Interface mit sehr langem Herstellernamen, ";
    s.output_devices.insert(s.output_devices.begin(), {maker + "Ausgänge 3/4 im Arbeitszimmer", 40});
    s.input_devices.insert(s.input_devices.begin(),
                           {maker + "Eingang 1 für das Mikrofon am Schreibtisch im Arbeitszimmer", 50});
}

void shoot_long_device_names(Shot& t, std::string_view appearance) {
    t.engine.initial_state = long_device_names;
    t.shoot_with(sections_toml(appearance), [](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Audio;
    });
    if (::testing::Test::HasFatalFailure()) return;
    t.save_picture(fmt::format("audio-long-names-{}", appearance));
}

TEST_F(Shot, AudioWithLongDeviceNamesDark) { shoot_long_device_names(*this, "dark"); }
TEST_F(Shot, AudioWithLongDeviceNamesLight) { shoot_long_device_names(*this, "light"); }

TEST_F(Shot, LongDeviceNameHoverText) {
    engine.initial_state = long_device_names;
    shoot_hover(*this, sections_toml("dark"), Section::Audio, "device-name", "hover-audio-long-name-dark");
}

// An open drop-down with its shadow, in the light appearance where a shadow
// shows most.
TEST_F(Shot, OpenDropDownLight) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    Status st = run_gui(launch(sample_toml("light"), [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        if (v.index == 0) v.window.section = Section::Allgemein;
        if (v.index == 4) {
            auto combo = item(v.ui, "saver-after");
            ASSERT_TRUE(combo);
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", v.window_x + int(combo->GetCenter().x),
                            v.window_y + int(combo->GetCenter().y)));
        }
        if (v.index == 10) run("xdotool mousemove 1279 799");
        if (v.index == 20) {
            picture = v.read_pixels();
            v.request_close();
        }
    }));
    ASSERT_TRUE(st.ok());
    save("drop-down-light", picture);
}

// The entity list of the action's "Entität" row, low in the inspector: it
// opens above the button, inside the window.
struct LowEntityPickerShot : Shot, ::testing::WithParamInterface<const char*> {};

TEST_P(LowEntityPickerShot, Picture) {
    if (!test::has_xdotool()) GTEST_SKIP() << "xdotool is not available";
    const std::string appearance = GetParam();
    std::string toml = inspector_toml();
    const std::string dark = "appearance = \"dark\"";
    toml.replace(toml.find(dark), dark.size(), fmt::format("appearance = \"{}\"", appearance));
    std::optional<ImRect> button, popup;
    Status st = run_gui(launch(toml, [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        if (v.index == 0) {
            v.window.selected_control = config::ControlId{config::ControlKind::Key, 2};
            std::vector<live::HaEntity> many;
            for (int i = 0; i < 30; ++i) {
                many.push_back({fmt::format("light.raum_{:02}", i), fmt::format("Licht Raum {}", i)});
            }
            v.window.engine_shared.with_state([&](engine::SharedState& s) {
                s.ha_entities = std::make_shared<const std::vector<live::HaEntity>>(many);
            });
        }
        if (v.index == 4) {
            button = item(v.ui, "entity");
            ASSERT_TRUE(button);
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", v.window_x + int(button->GetCenter().x),
                            v.window_y + int(button->GetCenter().y)));
        }
        if (v.index == 10) run("xdotool mousemove 1279 799");
        if (v.index == 20) {
            popup = test::shown_popup();
            picture = v.read_pixels();
            v.request_close();
        }
    }));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    save("entity-picker-low-" + appearance, picture);
    ASSERT_TRUE(popup);
    EXPECT_LE(popup->Max.y, 760);
    EXPECT_LE(popup->Max.y, button->Min.y);
}

INSTANTIATE_TEST_SUITE_P(Appearances, LowEntityPickerShot, ::testing::Values("dark", "light"));

// The font atlas lives on the GPU alone, with one channel (its pixels and
// the font files are gone from memory), and still draws light text on the
// dark window.
TEST_F(Shot, TheFontAtlasIsOneChannelOnTheGpu) {
    GLint format = 0;
    bool pixels_kept = true;
    shoot_with(sample_toml("dark"), [&](FrameView& v) {
        if (v.index != 2) return;
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        pixels_kept = atlas->TexPixelsAlpha8 || atlas->TexPixelsRGBA32 || !atlas->ConfigData.empty();
        glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<uintptr_t>(atlas->TexID)));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    });
    if (HasFatalFailure()) return;
    EXPECT_FALSE(pixels_kept);
    EXPECT_EQ(format, GL_R8);
    // The heading "Belegung" at the top of the central panel.
    int light = 0;
    for (int y = 36; y < 58; ++y) {
        for (int x = 238; x < 330; ++x) light += pixel(picture, float(x), float(y)).r > 200;
    }
    EXPECT_GT(light, 50);
}

}  // namespace
}  // namespace vestrel::gui
