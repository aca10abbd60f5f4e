// The whole window mode under Xvfb: the real window, the real engine on its
// own runtime and the simulated AKP03E. The pointer (xdotool) drags key 1's
// binding onto the free key 4; the change must land in the configuration file
// (written by the engine) and as a new picture on the device's key 4.
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "config/store.hpp"
#include "core/runtime.hpp"
#include "engine/engine.hpp"
#include "engine/task.hpp"
#include "gui/frame/run_gui.hpp"

#include "sim_device.hpp"
#include "gui_test_support.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The engine as the program builds it, with the simulated device in place of
// hidapi and the in-memory audio model; it runs on a runtime of the test.
struct RealEngine {
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    std::shared_ptr<Runtime> runtime;

    EngineStarter starter() {
        return [this](EngineThreadStart start) -> Status {
            engine::EngineEnv env = engine::default_engine_env();
            env.hid = sim;
            env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
            env.print = [](uint8_t, std::string_view) {};
            VTRY(engine::Engine e, engine::engine_new(start.config_path, std::move(start.config), start.shared,
                                                      std::move(env)));
            VTRY(runtime, build_runtime());
            auto ended = std::make_shared<EndedSender>(std::move(start.ended));
            engine::spawn_engine(*runtime, std::move(e), std::move(start.commands),
                                 [ended](Status) { ended->send(EngineEnded{}); });
            return {};
        };
    }

    // The keys (0-based) whose pictures reached the device, in order.
    std::vector<int> key_images() const {
        std::vector<int> keys;
        for (const auto& e : sim->wire(1024).events) {
            if (e.kind == sim::WireEvent::Kind::KeyImage) keys.push_back(int(e.key_byte) - 1);
        }
        return keys;
    }
};

using test::control;

bool connected(const SettingsWindow& w) {
    return w.engine_link->shared.with_state(
        [](const engine::SharedState& s) { return std::holds_alternative<engine::device_status::Connected>(s.device); });
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

constexpr std::string_view kConfig = R"(brightness = 60

[keys.1]
label = "Lauter"
bg = "#0a84ff"
action = { type = "volume", delta = 5 }

[keys.2]
label = "Mikro"
action = { type = "mic_mute" }
)";

TEST(EndToEnd, ADragInTheWindowReachesTheFileAndTheDevice) {
    vestrel::testing::Xvfb xvfb;
    if (auto missing = test::missing_for_window(xvfb)) GTEST_SKIP() << *missing;
    test::use_display(xvfb);
    fs::path dir = fs::temp_directory_path() / ("vestrel-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "config.toml") << kConfig;

    RealEngine engine;
    engine.sim->add(sim::akp03e_rev2());
    GuiLaunch launch;
    launch.config_path = dir / "config.toml";
    launch.start_engine = engine.starter();
    launch.hooks.make_menus = [] { return platform_menu_system(); };  // no menu bar: closing quits

    // Steps of the script, each taken in a later frame than the one before.
    enum class Step { WaitForDevice, Press, Grab, Over, Release, WaitForResult, Done };
    Step step = Step::WaitForDevice;
    uint64_t step_frame = 0;
    size_t images_before = 0;
    std::optional<std::string> status;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    launch.hooks.after_frame = [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        auto next = [&](Step s) {
            step = s;
            step_frame = v.index;
        };
        auto move_to = [&](config::ControlId c, int dx) {
            ImVec2 p = control(v.window, c)->GetCenter();
            run(fmt::format("xdotool mousemove {} {}", v.window_x + int(p.x) + dx, v.window_y + int(p.y)));
        };
        const bool later = v.index >= step_frame + 4;  // the window saw the last step
        const config::ControlId key1{config::ControlKind::Key, 0}, key4{config::ControlKind::Key, 3};
        if (Clock::now() > deadline) {
            v.request_close();
            return;
        }
        switch (step) {
            case Step::WaitForDevice:
                // Connected, and the first pictures of all six keys are out.
                if (connected(v.window) && engine.key_images().size() >= 6 && control(v.window, key1)) {
                    images_before = engine.key_images().size();
                    move_to(key1, 0);
                    next(Step::Press);
                }
                break;
            case Step::Press:
                if (later) {
                    run("xdotool mousedown 1");
                    next(Step::Grab);
                }
                break;
            case Step::Grab:
                if (later) {
                    move_to(key1, 20);
                    next(Step::Over);
                }
                break;
            case Step::Over:
                if (later) {
                    move_to(key4, 0);
                    next(Step::Release);
                }
                break;
            case Step::Release:
                if (later) {
                    run("xdotool mouseup 1");
                    next(Step::WaitForResult);
                }
                break;
            case Step::WaitForResult: {
                if (v.window.status_message) status = v.window.status_message->text;
                auto images = engine.key_images();
                bool pictured = std::find(images.begin() + std::ptrdiff_t(images_before), images.end(), 3) != images.end();
                if (pictured && read_file(dir / "config.toml").find("[keys.4]") != std::string::npos) {
                    next(Step::Done);
                    v.request_close();
                }
                break;
            }
            case Step::Done:
                break;
        }
    };
    Status st = run_gui(std::move(launch));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    ASSERT_EQ(step, Step::Done) << "the drag did not reach the file and the device in time";
    EXPECT_EQ(status, "Taste 1 auf Taste 4 verschoben.");

    // The file the engine saved: key 1's binding now lies on key 4.
    auto saved = config::load_config(dir / "config.toml");
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_FALSE(saved->keys.contains("1"));
    ASSERT_TRUE(saved->keys.contains("4"));
    EXPECT_EQ(saved->keys.at("4").label, "Lauter");
    EXPECT_EQ(saved->keys.at("4").action, config::Action(config::action::Volume{5}));
    EXPECT_EQ(saved->keys.at("2").label, "Mikro");
    EXPECT_TRUE(engine.sim->wire(1024).problems.empty());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vestrel::gui
