// What the window launcher hands to run_gui, with the shell's real parts in
// it: start at login in the section "Allgemein" writes and removes the
// LaunchAgent file under $HOME for this very program and shows an agent of
// another program, and the example reaches the end of a dangling link. Once
// also in the real window under Xvfb, clicked with the pointer.
#include "app/example_config.hpp"
#include "app/launch_agent.hpp"
#include "app/signals.hpp"
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "engine/messages.hpp"
#include "gui/frame/run_gui.hpp"
#include "gui/panels/general_panel.hpp"

#include "app_test_util.hpp"
#include "folder_names.hpp"
#include "panel_fixture.hpp"
#include "sim_device.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace vestrel::app {
namespace {

namespace fs = std::filesystem;
using vestrel::testing::slurp;

class WindowLaunch : public ::testing::Test {
protected:
    vestrel::testing::TempDir home;
    vestrel::testing::ScopedEnv home_env{"HOME", home.path().c_str()};
    fs::path config = home.path() / ".config" / "vestrel" / "config.toml";
    gui::GuiLaunch launch = window_launch(nullptr, [] { return std::unique_ptr<audio::AudioBackend>(); }, config, false);
    fs::path agent = home.path() / "Library" / "LaunchAgents" / "io.vestrel.app.plist";

    // The description under "Beim Anmelden starten" as the panel makes it
    // from the launch record's files.
    std::string description() const {
        const gui::LaunchAgentFiles& la = launch.launch_agent;
        return gui::start_description(la.registered_program(la.agent_path()), la.own_program());
    }
};

TEST_F(WindowLaunch, TheStartSwitchWritesAndRemovesTheAgentOfThisProgram) {
    const std::optional<fs::path> own = current_executable();
    ASSERT_TRUE(own.has_value());
    gui::test::PanelFixture f(gui::Section::Allgemein);
    f.w().platform.launch_agent = launch.launch_agent;

    f.click("autostart");
    EXPECT_FALSE(f.w().autostart_error) << *f.w().autostart_error;
    EXPECT_EQ(slurp(agent), launch_agent_plist(*own));
    EXPECT_EQ(description(), "vestrel startet dann unsichtbar und ist über das Symbol in der Menüleiste erreichbar.");

    f.click("autostart");
    EXPECT_FALSE(f.w().autostart_error);
    EXPECT_FALSE(fs::exists(agent));
    EXPECT_TRUE(fs::is_directory(agent.parent_path()));
}

TEST_F(WindowLaunch, AnAgentOfAnotherProgramIsNamedAndFlippingTwicePointsItHere) {
    ASSERT_TRUE(write_launch_agent(agent, "/Volumes/Alt/vestrel & Co").ok());
    EXPECT_EQ(description(),
              "Startet /Volumes/Alt/vestrel & Co – aus- und wieder einschalten stellt auf dieses Programm um.");

    gui::test::PanelFixture f(gui::Section::Allgemein);
    f.w().platform.launch_agent = launch.launch_agent;
    f.click("autostart");  // the switch shows the agent on: off
    EXPECT_FALSE(fs::exists(agent));
    f.click("autostart");  // on again, for this program
    EXPECT_EQ(slurp(agent), launch_agent_plist(*current_executable()));
    EXPECT_EQ(description(), "vestrel startet dann unsichtbar und ist über das Symbol in der Menüleiste erreichbar.");
}

TEST_F(WindowLaunch, ADanglingConfigurationLinkGetsTheExampleAtItsEnd) {
    const fs::path target = home.path() / "dotfiles" / "vestrel.toml";
    fs::create_directories(target.parent_path());
    fs::create_directories(config.parent_path());
    fs::create_symlink(target, config);
    auto start = gui::prepare_window_start(config, false, launch.write_example_config);
    ASSERT_TRUE(start.ok()) << fmt::format("{:#}", start.error());
    EXPECT_FALSE(start->config_error) << *start->config_error;
    EXPECT_EQ(start->config.brightness, 60);
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(slurp(target), example_config_text());
}

// The shell's engine starter builds the engine from the launcher's one read
// of the file: a file the program saved is replaced by the window's change
// without a copy, one written by hand is kept as a dated copy.
TEST_F(WindowLaunch, TheEngineStartsFromWhatTheLaunchersReadSaw) {
    prepare_signals();  // as every entry does: the engine thread listens for SIGUSR1
    const std::string by_hand = "# meine Helligkeit\nbrightness = 40\n";
    const std::string saved = *config::config_file_text(*config::parse_config("brightness = 40\n"));
    // The dated copies the save keeps beside the file.
    auto copies = [&] {
        std::vector<fs::path> found;
        for (const std::string& name : test::dated_copies_in(config.parent_path())) {
            found.push_back(config.parent_path() / name);
        }
        return found;
    };
    for (const auto& [text, kept] : {std::pair{saved, false}, std::pair{by_hand, true}}) {
        SCOPED_TRACE(kept ? "written by hand" : "saved by the program");
        fs::create_directories(config.parent_path());
        vestrel::testing::write_file(config, text);
        for (const auto& old : copies()) fs::remove(old);
        gui::GuiLaunch l = window_launch(
            sim::SimBackend::create(),
            [] { return std::make_unique<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>()); },
            config, false);
        auto start = gui::prepare_window_start(config, false, l.write_example_config);
        ASSERT_TRUE(start.ok()) << fmt::format("{:#}", start.error());
        ASSERT_EQ(start->config.brightness, 40);
        engine::EngineShared shared = engine::engine_shared_new_gui(40, [] {});
        auto [commands, commands_rx] = make_channel<engine::GuiCommand>();
        auto [ended_tx, ended] = make_channel<gui::EngineEnded>();
        ASSERT_TRUE(l.start_engine(gui::EngineThreadStart{config, start->config, std::move(start->config_file),
                                                          shared, [] {}, std::move(commands_rx),
                                                          std::move(ended_tx)})
                        .ok());
        auto changed = std::make_shared<config::Config>(start->config);
        changed->brightness = 70;
        commands.send(engine::command::ApplyConfig{changed});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shared.with_state([](const engine::SharedState& s) { return s.saved_config_changes; }) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        commands.send(engine::command::Quit{});
        EXPECT_TRUE(ended.receive_for(std::chrono::seconds(20)).has_value());
        EXPECT_EQ(config::load_config(config)->brightness, 70);
        const auto kept_copies = copies();
        ASSERT_EQ(kept_copies.size(), kept ? 1u : 0u);
        if (kept) {
            EXPECT_EQ(slurp(kept_copies.front()), by_hand);
        }
    }
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

using gui::test::item;

// The product's window with the launcher's record, the engine thread on the
// simulated HID layer: the pointer opens "Allgemein" and flips the switch.
TEST_F(WindowLaunch, InTheRealWindowTheSwitchWritesTheAgent) {
    vestrel::testing::Xvfb xvfb;
    if (auto missing = gui::test::missing_for_window(xvfb)) GTEST_SKIP() << *missing;
    vestrel::testing::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    vestrel::testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    vestrel::testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");

    gui::GuiLaunch l = window_launch(
        sim::SimBackend::create(),
        [] { return std::make_unique<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>()); },
        config, false);
    l.hooks.note_items = true;
    l.hooks.make_menus = [] { return gui::platform_menu_system(); };  // no menu bar: closing quits
    enum class Step { Open, Switch, Wait, Done };
    Step step = Step::Open;
    uint64_t step_frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    l.hooks.after_frame = [&](gui::FrameView& v) {
        v.window.platform.host->request_repaint();
        auto click = [&](const ImRect& r, Step next) {
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", v.window_x + int(r.GetCenter().x),
                            v.window_y + int(r.GetCenter().y)));
            step = next;
            step_frame = v.index;
        };
        if (std::chrono::steady_clock::now() > deadline) return v.request_close();
        const bool later = v.index >= step_frame + 4;
        switch (step) {
            case Step::Open:
                if (auto nav = item(v.ui, "navAllgemein"); nav && v.index >= 2) click(*nav, Step::Switch);
                break;
            case Step::Switch:
                if (auto sw = item(v.ui, "autostart"); sw && later) click(*sw, Step::Wait);
                break;
            case Step::Wait:
                if (fs::exists(agent)) {
                    step = Step::Done;
                    v.request_close();
                }
                break;
            case Step::Done:
                break;
        }
    };
    Status st = gui::run_gui(std::move(l));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    ASSERT_EQ(step, Step::Done) << "the switch did not write the agent in time";
    EXPECT_EQ(slurp(agent), launch_agent_plist(*current_executable()));
}

}  // namespace
}  // namespace vestrel::app
