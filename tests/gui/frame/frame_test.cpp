// The window's frames with a fake engine: what is adopted, followed and sent;
// and with the real engine behind the window for a file that breaks.
#include "config/save.hpp"
#include "config/store.hpp"
#include "engine/commands.hpp"
#include "engine/engine.hpp"
#include "engine/start_config.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/frame/frame.hpp"
#include "gui/widgets/widgets.hpp"

#include "gui_test_support.hpp"
#include "file_size_limit.hpp"
#include "panel_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace vestrel::gui {
namespace {

using test::count_apply;
using test::shown_pages;
using test::WindowFixture;

config::OutputConfig output(std::string match) {
    config::OutputConfig o;
    o.match = std::move(match);
    return o;
}

config::MqttServer server(std::string name, std::string host) {
    config::MqttServer m;
    m.name = std::move(name);
    m.host = std::move(host);
    return m;
}

config::Page page(std::string name) {
    config::Page p;
    p.name = std::move(name);
    return p;
}

std::optional<ImRect> find_item(const UiContext& ui, std::string_view id) {
    for (const auto& [name, rect] : ui.items) {
        if (name == id) return rect;
    }
    return std::nullopt;
}

TEST(Frame, AReloadedConfigReplacesTheEditedOneAndIsNotSentBack) {
    WindowFixture f(config::Config{}, "Fehler in der Config x: kaputt");
    f.frame();
    config::Config fixed = test::sample_config();
    f.engine.publish([&](engine::SharedState& s) { s.reloaded_config = fixed; });
    f.frame();
    EXPECT_EQ(f.window->config, fixed);
    EXPECT_FALSE(f.window->config_error);
    EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);
    // Taken out of the shared state, not adopted twice.
    f.engine.shared->with_state([](engine::SharedState& s) { EXPECT_FALSE(s.reloaded_config); });
}

// Unsent edits are not replaced by a reload: they stay, and the question
// about the reload asks (unsaved_test.cpp).
TEST(Frame, UnsentInvalidEditsStayOverAReload) {
    WindowFixture f(test::sample_config());
    f.frame();
    f.frame([](SettingsWindow& w) { w.config.audio.outputs.push_back(output("   ")); });
    EXPECT_TRUE(f.engine.take_commands().empty());
    const config::Config mine = f.window->config;
    config::Config disk = test::sample_config();
    disk.brightness = 30;
    f.engine.publish([&](engine::SharedState& s) { s.reloaded_config = disk; });
    f.frame();
    EXPECT_EQ(f.window->config, mine);
    EXPECT_EQ(f.window->reload_in_question, disk);
    EXPECT_TRUE(f.engine.take_commands().empty());
}

TEST(Frame, FollowsTheEnginesPageWithoutSendingItBack) {
    WindowFixture f(test::sample_config());
    f.frame();
    f.engine.publish([](engine::SharedState& s) { s.page = 2; });
    f.frame();
    EXPECT_EQ(f.window->edited_page, 2u);
    EXPECT_TRUE(shown_pages(f.engine.take_commands()).empty());
    f.window->edited_page = 1;  // the user picks page 1
    f.frame();
    f.frame();
    EXPECT_EQ(shown_pages(f.engine.take_commands()), (std::vector<uint64_t>{1}));
}

TEST(Frame, AnEnginePageBeyondThePagesIsNotFollowed) {
    WindowFixture f(test::sample_config());  // two pages
    f.frame();
    f.engine.publish([](engine::SharedState& s) { s.page = 3; });
    f.frame();
    EXPECT_EQ(f.window->edited_page, 0u);
    EXPECT_EQ(f.window->engine_page_seen, 3u);
}

TEST(Frame, DeletingTheEditedPageFallsBackToTheStartPage) {
    WindowFixture f(test::sample_config());
    f.window->edited_page = 2;
    f.frame();
    EXPECT_EQ(shown_pages(f.engine.take_commands()), (std::vector<uint64_t>{2}));
    f.frame([](SettingsWindow& w) { w.config.pages.pop_back(); });
    auto cmds = f.engine.take_commands();
    EXPECT_EQ(f.window->edited_page, 0u);
    EXPECT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(shown_pages(cmds), (std::vector<uint64_t>{0}));
}

TEST(Frame, ABlankMatchBlocksSavingAndPagesUntilFixed) {
    WindowFixture f(test::sample_config());
    f.frame();
    f.frame([](SettingsWindow& w) {
        w.config.audio.outputs.push_back(output("  "));
        w.edited_page = 1;
    });
    f.frame();
    EXPECT_TRUE(f.engine.take_commands().empty());
    EXPECT_EQ(config_validity(f.window->config), "Suchtext fehlt");
    f.frame([](SettingsWindow& w) { w.config.audio.outputs.back().match = "Astro"; });
    auto cmds = f.engine.take_commands();
    EXPECT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(shown_pages(cmds), (std::vector<uint64_t>{1}));
}

TEST(Frame, ValidityChecksRunInOrder) {
    config::Config c = test::sample_config();
    EXPECT_FALSE(config_validity(c));
    c.pages[1].name = "start";
    EXPECT_EQ(config_validity(c), "Eine Seite darf nicht „start“ heißen");
    c.mqtt.servers.push_back(server("", "host"));
    EXPECT_EQ(config_validity(c), "MQTT-Server 1 hat keinen Namen");
    c.audio.inputs.push_back(output("\t"));
    EXPECT_EQ(config_validity(c), "Suchtext fehlt");
}

TEST(Frame, OneApplyConfigPerValidChange) {
    WindowFixture f(test::sample_config());
    f.frame();
    f.frame();
    EXPECT_TRUE(f.engine.take_commands().empty());
    f.frame([](SettingsWindow& w) { w.config.brightness = 42; });
    f.frame();
    auto cmds = f.engine.take_commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(std::get<engine::command::ApplyConfig>(cmds[0]).config->brightness, 42);
}

TEST(Frame, NothingIsSentWhileTheFileHasAnError) {
    WindowFixture f(config::Config{}, "Fehler in der Config /x: Zeile 3");
    f.frame();
    f.frame([](SettingsWindow& w) {
        w.config.brightness = 10;
        w.config.pages.push_back(page("Eins"));
        w.edited_page = 1;
    });
    f.frame();
    EXPECT_TRUE(f.engine.take_commands().empty());
}

TEST(Frame, TheErrorFramesButtonOverwritesWithTheEditedConfig) {
    WindowFixture f(config::Config{}, "Fehler in der Config /x: Zeile 3");
    f.headless.ui->note_items = true;
    f.frame();
    auto button = find_item(*f.headless.ui, "overwrite-file");
    ASSERT_TRUE(button);
    f.headless.ui->items.clear();
    f.click(button->GetCenter());
    EXPECT_FALSE(f.window->config_error);
    auto cmds = f.engine.take_commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(*std::get<engine::command::ApplyConfig>(cmds[0]).config, f.window->config);
    // It says it is meant to write over the faulty file; the window's other
    // changes do not.
    EXPECT_TRUE(std::get<engine::command::ApplyConfig>(cmds[0]).overwrite_faulty_file);
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    cmds = f.engine.take_commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_FALSE(std::get<engine::command::ApplyConfig>(cmds[0]).overwrite_faulty_file);
}

// A file that breaks while the window is open: the engine publishes its
// error; the window shows it as at the start, keeps its edits, sends nothing,
// and the button writes the window's configuration. The still published
// error does not come back after the click; a new one does.
TEST(Frame, AnErrorFromTheEngineBlocksSendingUntilTheButtonIsPressed) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.frame();
    f.engine.publish([](engine::SharedState& s) {
        s.config_error = "Fehler in der Config /x: kaputt";
        s.config_error_changes = 1;
    });
    f.frame([](SettingsWindow& w) {
        w.config.brightness = 10;
        w.edited_page = 1;
    });
    f.frame();
    EXPECT_EQ(f.window->config_error, "Fehler in der Config /x: kaputt");
    EXPECT_EQ(f.window->config.brightness, 10);
    EXPECT_TRUE(f.engine.take_commands().empty());
    auto button = f.item("overwrite-file");
    ASSERT_TRUE(button);
    f.click(button->GetCenter());
    EXPECT_FALSE(f.window->config_error);
    auto cmds = f.engine.take_commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(std::get<engine::command::ApplyConfig>(cmds[0]).config->brightness, 10);
    f.frame();
    f.frame();
    EXPECT_FALSE(f.window->config_error);
    f.engine.publish([](engine::SharedState& s) {
        s.config_error = "Fehler in der Config /x: wieder kaputt";
        s.config_error_changes = 2;
    });
    f.frame();
    EXPECT_EQ(f.window->config_error, "Fehler in der Config /x: wieder kaputt");
}

// While the edited configuration fails its checks, the button writes
// nothing (the program would refuse the file at its next start) and the
// error stays; the pinned warning says why. Once the edit is fixed it writes.
TEST(Frame, TheErrorFramesButtonWritesNoInvalidConfig) {
    struct Case {
        const char* what;
        std::function<void(config::Config&)> invalid;
    };
    const Case cases[] = {
        {"a page name twice", [](config::Config& c) { c.pages.push_back(page(c.pages[0].name)); }},
        {"an MQTT server without host", [](config::Config& c) { c.mqtt.servers.push_back(server("Zuhause", "")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowFixture f(test::sample_config());
        f.headless.ui->note_items = true;
        f.frame();
        f.frame([&](SettingsWindow& w) { c.invalid(w.config); });
        f.engine.publish([](engine::SharedState& s) {
            s.config_error = "Fehler in der Config /x: kaputt";
            s.config_error_changes = 1;
        });
        f.frame();
        auto button = f.item("overwrite-file");
        ASSERT_TRUE(button);
        EXPECT_TRUE(f.item("validity-warning"));
        f.click(button->GetCenter());
        EXPECT_EQ(f.window->config_error, "Fehler in der Config /x: kaputt");
        EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);

        f.frame([](SettingsWindow& w) { w.config = test::sample_config(); });
        f.frame();
        EXPECT_FALSE(f.item("validity-warning"));
        f.click(f.item("overwrite-file")->GetCenter());
        EXPECT_FALSE(f.window->config_error);
        EXPECT_EQ(count_apply(f.engine.take_commands()), 1u);
    }
}

// The button names what it writes: at the start the window holds the empty
// configuration; once a configuration was adopted, the window's own.
TEST(Frame, TheButtonSaysWhatItWrites) {
    WindowFixture f(config::Config{}, "Fehler in der Config /x: Zeile 3");
    f.headless.ui->note_items = true;
    f.frame();
    auto button = f.item("overwrite-file");
    ASSERT_TRUE(button);
    EXPECT_FLOAT_EQ(button->GetWidth(), button_width("Mit leerer Belegung überschreiben"));
    f.engine.publish([](engine::SharedState& s) { s.reloaded_config = test::sample_config(); });
    f.frame();
    EXPECT_FALSE(f.item("overwrite-file"));
    f.engine.publish([](engine::SharedState& s) {
        s.config_error = "Fehler in der Config /x: Zeile 4";
        s.config_error_changes = 1;
    });
    f.frame();
    button = f.item("overwrite-file");
    ASSERT_TRUE(button);
    EXPECT_FLOAT_EQ(button->GetWidth(), button_width("Mit der Belegung aus dem Fenster überschreiben"));
}

TEST(Frame, TheBrightnessSliderSendsOneApplyConfig) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.frame();
    auto slider = find_item(*f.headless.ui, "brightness");
    ASSERT_TRUE(slider);
    f.engine.take_commands();
    float rail_left = slider->Min.x + 9.6f, rail_right = slider->Max.x - 9.6f;
    float x = std::floor(rail_left + (rail_right - rail_left) * 0.25f);  // ImGui floors the pointer
    uint8_t want = uint8_t(std::lround((x - rail_left) / (rail_right - rail_left) * 100));
    f.click(ImVec2(x, slider->GetCenter().y));
    auto cmds = f.engine.take_commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(std::get<engine::command::ApplyConfig>(cmds[0]).config->brightness, want);
    EXPECT_EQ(f.window->config.brightness, want);
}

TEST(Frame, ClosingWithTheIconOnlyHides) {
    WindowFixture f;
    f.frame();
    ASSERT_TRUE(f.window->menu_bar_icon);
    f.headless.host.close = true;
    f.frame();
    EXPECT_FALSE(f.headless.host.close);
    EXPECT_EQ(f.headless.host.cancelled, 1);
    EXPECT_EQ(f.headless.host.visible_calls, (std::vector<bool>{false}));
}

TEST(Frame, WithoutTheIconCloseGoesAheadAndHiddenStartStaysVisible) {
    WindowFixture f(config::Config{}, std::nullopt, true);
    f.menus.refuse = "keine Menüleiste";
    f.frame();
    EXPECT_FALSE(f.window->menu_bar_icon);
    EXPECT_EQ(f.stderr_lines, (std::vector<std::string>{"Menüleisten-Symbol nicht verfügbar: keine Menüleiste\n"}));
    EXPECT_EQ(f.window->hidden_frames, 0);
    EXPECT_TRUE(f.headless.host.visible_calls.empty());
    f.headless.host.close = true;
    f.frame();
    EXPECT_TRUE(f.headless.host.close);
    EXPECT_EQ(f.headless.host.cancelled, 0);
    f.frame();
    EXPECT_EQ(f.stderr_lines.size(), 1u);  // tried once only
}

TEST(Frame, HiddenStartWithTheIconHidesTheFirstTwoFrames) {
    WindowFixture f(config::Config{}, std::nullopt, true);
    f.frame();
    f.frame();
    f.frame();
    EXPECT_EQ(f.headless.host.visible_calls, (std::vector<bool>{false, false}));
    EXPECT_GE(f.headless.host.repaints, 2);
}

TEST(Frame, TheMenuOpensTheWindowAndQuits) {
    WindowFixture f;
    f.window->engine_link->quit_wait = std::chrono::milliseconds(20);
    f.frame();
    ASSERT_EQ(f.menus.entries.size(), 2u);
    f.menus.choose(f.menus.entries[0].first);
    EXPECT_TRUE(f.requests->take_bring_to_front());
    f.menus.choose(f.menus.entries[1].first);
    EXPECT_TRUE(f.exits.empty());  // the handler only asks the window's loop
    f.frame();
    EXPECT_EQ(f.exits, (std::vector<int>{0}));
    auto cmds = f.engine.take_commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::command::Quit>(cmds[0]));
}

TEST(Frame, KeyTexturesAreMadeOncePerFaceAndReleasedOnChange) {
    WindowFixture f(test::sample_config());
    f.frame();
    ASSERT_TRUE(f.window->preview_font);
    EXPECT_EQ(f.textures.created, 6u);
    EXPECT_EQ(f.textures.names[0], "key-0");
    f.frame();
    f.frame();
    EXPECT_EQ(f.textures.created, 6u);
    f.window->config.keys["1"].label = "Leiser";
    f.frame();
    EXPECT_EQ(f.textures.created, 7u);
    EXPECT_EQ(f.textures.released, 1u);
    EXPECT_EQ(f.textures.live.size(), 6u);
}

TEST(Frame, OverlayFacesShowOnlyOnTheEnginesPage) {
    WindowFixture f(test::sample_config());
    f.frame();
    render::KeyFace overlay = render::KeyFace::make({255, 255, 255}, {0, 128, 0}, "OK", "check-circle", std::nullopt);
    f.engine.publish([&](engine::SharedState& s) { s.overlay_faces[0] = overlay; });
    f.frame();
    engine::SharedState snap = f.engine.shared->with_state([](engine::SharedState& s) { return s; });
    EXPECT_EQ(preview_face(*f.window, snap, 0), overlay);
    f.window->edited_page = 1;
    EXPECT_NE(preview_face(*f.window, snap, 0), overlay);
    // A key bound only on the start page is empty on another page.
    EXPECT_EQ(preview_face(*f.window, snap, 0).label, "");
}

TEST(Frame, ChangingTheFontRedrawsEveryPreview) {
    WindowFixture f(test::sample_config());
    f.frame();
    EXPECT_EQ(f.textures.created, 6u);
    f.window->config.font = std::filesystem::path(VESTREL_TEST_FONT_DIR) / "DejaVuSans.ttf";
    f.frame();
    EXPECT_EQ(f.textures.released, 6u);
    EXPECT_EQ(f.textures.created, 12u);
    // A font that cannot be loaded at all leaves the previews empty.
    f.window->platform.load_font = [](const std::optional<std::filesystem::path>&) -> Result<render::LabelFont> {
        return fail("keine Schrift gefunden");
    };
    f.window->config.font = "/nonexistent.ttf";
    f.frame();
    EXPECT_FALSE(f.window->preview_font);
    EXPECT_TRUE(f.window->key_textures.empty());
    EXPECT_TRUE(f.textures.live.empty());
}

TEST(Frame, StatusMessageIsClearedAfterFiveSeconds) {
    WindowFixture f(test::sample_config());
    f.window->status_message = StatusMessage{"Belegung kopiert", false, f.now};
    f.frame();
    EXPECT_TRUE(f.window->status_message);
    EXPECT_FALSE(f.headless.host.repaint_after.empty());
    f.now += std::chrono::seconds(5);
    f.frame();
    EXPECT_FALSE(f.window->status_message);
}

TEST(Frame, AppearanceChangeAppliesOnce) {
    WindowFixture f(test::sample_config());
    f.frame();
    EXPECT_TRUE(f.headless.ui->theme.dark);
    f.frame([](SettingsWindow& w) { w.config.appearance = config::Appearance::Light; });
    EXPECT_FALSE(f.headless.ui->theme.dark);
    EXPECT_EQ(f.window->applied_appearance, config::Appearance::Light);
    EXPECT_EQ(count_apply(f.engine.take_commands()), 1u);
}

// A reload that changes the appearance is drawn in the frame that takes it,
// not only after the next input.
TEST(Frame, AReloadedAppearanceIsDrawnInTheFrameThatTakesIt) {
    WindowFixture f(test::sample_config());
    f.frame();
    ASSERT_TRUE(f.headless.ui->theme.dark);
    config::Config disk = test::sample_config();
    disk.appearance = config::Appearance::Light;
    f.engine.publish([&](engine::SharedState& s) { s.reloaded_config = disk; });
    f.frame();
    EXPECT_FALSE(f.headless.ui->theme.dark);
    ImGuiWindow* sidebar = ImGui::FindWindowByName("sidebar");
    ASSERT_TRUE(sidebar);
    ASSERT_FALSE(sidebar->DrawList->VtxBuffer.empty());
    // The panel's fill comes first: the light sidebar colour.
    EXPECT_EQ(sidebar->DrawList->VtxBuffer[0].col, im_col(opaque(0xE6E6E9)));
}

TEST(Frame, SidebarRowsSwitchTheSection) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.frame();
    auto row = find_item(*f.headless.ui, "navGerät");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Min.x, 10);  // the sidebar's margin
    EXPECT_EQ(row->GetWidth(), 214 - 20);
    f.click(row->GetCenter());
    EXPECT_EQ(f.window->section, Section::Geraet);
}

TEST(AppCreator, TheEnginesErrorEndsTheCreation) {
    test::Headless h;
    test::FakeEngine engine;
    engine.fail_with = "keine Schrift gefunden";
    auto requests = std::make_shared<WindowRequests>();
    auto w = app_creator(WindowStart{}, *h.ui, WindowPlatform{}, requests, engine.starter());
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().outer(), "keine Schrift gefunden");
}

TEST(AppCreator, StartValues) {
    WindowFixture f(test::sample_config(), std::nullopt, true);
    SettingsWindow& w = *f.window;
    EXPECT_EQ(w.selected_control, (ControlId{ControlKind::Knob, 1}));
    EXPECT_EQ(w.section, Section::Belegung);
    EXPECT_EQ(w.hidden_frames, 2);
    EXPECT_EQ(w.edited_page, 0u);
    EXPECT_FALSE(w.menu_bar_tried);
    ASSERT_TRUE(f.engine.started_with);
    EXPECT_EQ(*f.engine.started_with, test::sample_config());
    f.engine.shared->with_state([](engine::SharedState& s) { EXPECT_EQ(s.brightness, 60); });
    // The engine's notifier asks the window for a repaint.
    f.engine.publish([](engine::SharedState&) {});
    EXPECT_TRUE(f.requests->take_repaint());
}

// ---- the real engine behind the window

// A clock that moves only when the test moves it.
struct SteppedClocks final : engine::Clocks {
    engine::SteadyTime steady = engine::SteadyTime{} + std::chrono::hours(1000);
    engine::SteadyTime monotonic() const override { return steady; }
    engine::WallTime wall() const override { return std::chrono::system_clock::now(); }
};

// The engine as the program builds it, on the window's own shared state and
// the configuration file in the fixture's folder (read as the launcher reads
// it); the test lets it look at the file and hands it what the window sent,
// as its task would.
struct EngineBehind {
    test::PanelFixture& f;
    std::filesystem::path file;
    std::optional<engine::Engine> e;
    int stamp = 1'600'000'000;
    std::shared_ptr<SteppedClocks> clocks = std::make_shared<SteppedClocks>();

    EngineBehind(test::PanelFixture& fixture, const std::string& text, std::filesystem::path named = {})
        : f(fixture), file(named.empty() ? fixture.dir / "config.toml" : std::move(named)) {
        write(text);
        engine::EngineEnv env;
        env.clocks = clocks;
        env.print = [](uint8_t, std::string_view) {};
        env.load_font = [](const std::optional<std::filesystem::path>& p) { return render::load_label_font(p); };
        env.live_access = std::make_shared<engine::LiveAccess>();
        engine::ConfigFileSeen seen;
        (void)engine::load_start_config(path(), seen);
        auto built = engine::engine_new(path(), *f.fixture.engine.started_with, std::move(seen),
                                        *f.fixture.engine.shared, std::move(env));
        if (!built) ADD_FAILURE() << built.error().full();
        else e.emplace(std::move(*built));
    }
    const std::filesystem::path& path() const { return file; }
    // Writes the file as an editor would, with a modification time of its own.
    void write(const std::string& text) {
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
    }
    // The engine's look at the file, and (for a change it saw) its look once
    // the file has been still.
    void look() {
        engine::poll_config_reload(*e);
        clocks->steady += engine::kFileStill;
        engine::poll_config_reload(*e);
    }
    void take_commands() {
        for (auto& c : f.commands()) engine::handle_gui_command(*e, std::move(c));
    }
};

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kBroken = "# von Hand\n[keys.1]\nlabel = \"MeinText\"\n[keys.7\n";

// The one dated copy of config.toml in the folder (empty when there is none or
// more than one).
std::filesystem::path kept_copy(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("config.vor-speichern-")) found.push_back(e.path());
    }
    if (found.size() != 1) return {};
    return found.front();
}

// Text the program did not write, too long for its copy to fit the
// FileSizeLimit of kCopyLimit: the copy cannot be written.
std::string too_long_to_copy(const std::string& text) { return "# " + std::string(6000, '~') + "\n" + text; }
constexpr rlim_t kCopyLimit = 4096;

// The file breaks in an editor while the window is open: the engine's reload
// error reaches the window's frame; a switch flipped then writes nothing;
// the button writes the window's configuration and the broken text stays
// beside the file.
TEST(FrameWithTheEngine, AFileBrokenWhileOpenIsNotWrittenOverFromTheWindow) {
    test::PanelFixture f(Section::Allgemein, *config::parse_config("[keys.1]\nlabel = \"Alt\"\n"));
    EngineBehind engine(f, "[keys.1]\nlabel = \"Alt\"\n");
    ASSERT_TRUE(engine.e);
    f.frame();
    engine.write(kBroken);
    engine.look();
    f.frame();
    ASSERT_TRUE(f.w().config_error);
    EXPECT_TRUE(f.w().config_error->starts_with("Fehler in der Config " + engine.path().string()))
        << *f.w().config_error;
    const bool announce = f.w().config.announce_pages;
    f.click("announce-pages");
    EXPECT_EQ(f.w().config.announce_pages, !announce);
    engine.take_commands();
    EXPECT_EQ(read_all(engine.path()), kBroken);

    f.click("overwrite-file");
    engine.take_commands();
    auto saved = config::load_config(engine.path());
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved->announce_pages, !announce);
    EXPECT_EQ(saved->keys.at("1").label, "Alt");
    EXPECT_EQ(read_all(kept_copy(f.dir)), kBroken);
    f.frame();
    f.frame();
    EXPECT_FALSE(f.w().config_error);
    f.click("announce-pages");
    engine.take_commands();
    EXPECT_EQ(config::load_config(engine.path())->announce_pages, announce) << "saved again";
}

// The engine cannot save the window's change: the hand-written file's copy
// cannot be written (the disk is full for it). The change is not saved, so
// quitting asks, by either way; once the engine saved, quitting goes ahead.
TEST(FrameWithTheEngine, AChangeTheEngineCouldNotSaveIsUnsavedAndQuittingAsks) {
    for (QuitBy by : {QuitBy::Close, QuitBy::Menu}) {
        SCOPED_TRACE(by == QuitBy::Close ? "closing the window" : "the menu's quit");
        test::PanelFixture f(Section::Allgemein, *config::parse_config("[keys.1]\nlabel = \"Alt\"\n"));
        if (by == QuitBy::Close) f.fixture.menus.refuse = "keine Menüleiste";
        f.w().engine_link->quit_wait = std::chrono::milliseconds(10);
        const std::string by_hand = too_long_to_copy("[keys.1]\nlabel = \"Alt\"\n");
        EngineBehind engine(f, by_hand);
        ASSERT_TRUE(engine.e);
        auto quit = [&] {
            if (by == QuitBy::Close) {
                f.fixture.headless.host.close = true;
            } else {
                f.fixture.menus.choose(f.fixture.menus.entries[1].first);
            }
            f.frame();
            f.frame();
        };
        f.frame();
        f.click("announce-pages");
        {
            const vestrel::test::FileSizeLimit full(kCopyLimit);
            engine.take_commands();
        }
        ASSERT_EQ(read_all(engine.path()), by_hand) << "nothing was saved";
        f.frame();
        quit();
        EXPECT_EQ(f.w().quit_question, by);
        EXPECT_TRUE(f.has("quit-discard"));
        EXPECT_TRUE(f.fixture.exits.empty());
        EXPECT_EQ(f.fixture.headless.host.closed, 0);
        EXPECT_FALSE(f.fixture.headless.host.close);

        f.click("quit-back");
        f.click("announce-pages");
        f.click("announce-pages");
        engine.take_commands();
        EXPECT_EQ(read_all(kept_copy(f.dir)), by_hand);
        f.frame();
        quit();
        EXPECT_FALSE(f.w().quit_question);
        if (by == QuitBy::Close) {
            EXPECT_TRUE(f.fixture.headless.host.close);
            EXPECT_EQ(f.fixture.headless.host.cancelled, 1);  // the first time only
        } else {
            EXPECT_EQ(f.fixture.exits, (std::vector<int>{0}));
        }
    }
}

// The button's save fails (the broken file's copy cannot be written): the
// file keeps its text and the error frame comes back, for a file broken at
// the start as for one broken while the window was open.
TEST(FrameWithTheEngine, AnOverwriteThatCannotBeSavedBringsTheErrorBack) {
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "broken at the start" : "broken while open");
        const std::string good = "[keys.1]\nlabel = \"Alt\"\n";
        const std::string broken = too_long_to_copy(kBroken);
        std::optional<std::string> start_error;
        if (at_start) start_error = "Fehler in der Config: kaputt";
        test::PanelFixture f(Section::Allgemein, at_start ? config::Config{} : *config::parse_config(good),
                             start_error);
        EngineBehind engine(f, at_start ? broken : good);
        ASSERT_TRUE(engine.e);
        f.frame();
        if (!at_start) {
            engine.write(broken);
            engine.look();
            f.frame();
        }
        ASSERT_TRUE(f.w().config_error);
        f.click("overwrite-file");
        EXPECT_FALSE(f.w().config_error);
        {
            const vestrel::test::FileSizeLimit full(kCopyLimit);
            engine.take_commands();
        }
        f.frame();
        EXPECT_EQ(read_all(engine.path()), broken);
        ASSERT_TRUE(f.w().config_error);
        EXPECT_TRUE(f.w().config_error->starts_with("Fehler in der Config " + engine.path().string()))
            << *f.w().config_error;
        EXPECT_TRUE(f.has("overwrite-file"));
    }
}

// Loading a backup after the file broke while the window was open keeps the
// broken file's own bytes, as at the start.
TEST(FrameWithTheEngine, LoadingABackupAfterTheFileBrokeKeepsTheFilesText) {
    test::PanelFixture f(Section::Allgemein, *config::parse_config("brightness = 60\n"));
    EngineBehind engine(f, "brightness = 60\n");
    ASSERT_TRUE(engine.e);
    f.frame();
    const std::string broken = "# von Hand\nbrightness = 70\n[keys.1]\nlabel = \"Licht\"\naction = { type = \"volum\" }\n\xff\n";
    engine.write(broken);
    engine.look();
    config::Config backup;
    backup.brightness = 33;
    const std::filesystem::path file = f.dir / "sicherung.toml";
    std::ofstream(file) << *config::export_backup(backup);
    f.dialogs.open_answers.push_back(file);
    f.click("backup-load");
    const std::filesystem::path safety = f.dir / "config.vor-import-1700000000.toml";
    EXPECT_EQ(read_all(safety), broken);
    EXPECT_FALSE(f.w().config_error);
    engine.take_commands();
    EXPECT_EQ(config::load_config(engine.path())->brightness, 33);
    f.frame();
    EXPECT_FALSE(f.w().config_error);
}

// A file broken at the start, named without a folder (`--config
// config.toml`), and fixed to what the empty configuration is: the engine
// has nothing to apply, and the window still leaves its error.
TEST(FrameWithTheEngine, AFileBrokenAtTheStartAndFixedToNothingEndsTheError) {
    test::PanelFixture f(Section::Belegung, {}, "Fehler in der Config config.toml: kaputt");
    struct InFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
        ~InFolder() { std::filesystem::current_path(before); }
    } in_folder(f.dir);
    EngineBehind engine(f, "brightness = \n", "config.toml");
    ASSERT_TRUE(engine.e);
    f.frame();
    ASSERT_TRUE(f.w().config_error);
    engine.write("# alles weg\n");
    engine.look();
    f.frame();
    EXPECT_FALSE(f.w().config_error);
    EXPECT_EQ(f.w().config, engine.e->config);
}

}  // namespace
}  // namespace vestrel::gui
