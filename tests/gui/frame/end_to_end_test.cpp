// The whole window mode under Xvfb: the real window, the real engine on its
// own runtime and the simulated AKP03E. The pointer (xdotool) drags key 1's
// binding onto the free key 4; the change must land in the configuration file
// (written by the engine) and as a new picture on the device's key 4. And a
// file broken in an editor while the window is open: the engine's error
// reaches the window, a change there writes nothing, the error frame's button
// writes the window's configuration and the broken text stays beside it.
#include "config/store.hpp"
#include "gui/frame/run_gui.hpp"

#include "gui_test_support.hpp"
#include "real_engine.hpp"
#include "temp_folder.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::RealEngine;
using test::control;
using test::item;

// The variant is inspected inside with_state's callback, because the engine writes this state from
// its own thread; only the bool leaves.
bool connected(const SettingsWindow& w) {
    return w.engine_link->shared.with_state(
        [](const engine::SharedState& s) { return std::holds_alternative<engine::device_status::Connected>(s.device); });
}

// A file that cannot be opened yields an empty string, since the iterator of a failed stream
// equals the end iterator at once. Callers that poll therefore see no match and try again in the
// next frame.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Blocks the caller until the shell command ends. The callers ignore the status: a command that
// failed shows up as a step that never completes before the deadline.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Key 4 has no table here, so "[keys.4]" can appear in the file only once a save has put it there.
// Key 2 is the bystander whose binding must survive the drag.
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
    const vestrel::test::TempFolder folder("e2e");
    const fs::path& dir = folder.path();
    std::ofstream(dir / "config.toml") << kConfig;

    // The simulated device is in place before run_gui gets the starter, so the engine can find it
    // on its first search.
    RealEngine engine;
    engine.sim->add(sim::akp03e_rev2());
    GuiLaunch launch;
    launch.config_path = dir / "config.toml";
    launch.start_engine = engine.starter();
    launch.hooks.make_menus = [] { return platform_menu_system(); };  // no menu bar: closing quits

    // Steps of the script, each taken in a later frame than the one before.
    enum class Step { WaitForDevice, Press, Grab, Over, Release, WaitForResult, Done };
    // The hook captures these locals by reference and keeps its progress in them between frames.
    // They must outlive run_gui, and the assertions after it read the results from them.
    Step step = Step::WaitForDevice;
    uint64_t step_frame = 0;
    size_t images_before = 0;
    std::optional<std::string> status;
    // Only reaching Done closes the window otherwise, so a lost click would keep the test running
    // without end.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    launch.hooks.after_frame = [&](FrameView& v) {
        // The loop sleeps when nothing is due. As the script advances only from this hook, each
        // frame has to ask for the following one.
        v.window.platform.host->request_repaint();
        auto next = [&](Step s) {
            step = s;
            step_frame = v.index;
        };
        // Turns a position inside the window into the screen position xdotool wants. With the
        // window at x 100, a centre at 250.5 and dx 20, the pointer goes to 100 + 250 + 20 = 370.
        auto move_to = [&](config::ControlId c, int dx) {
            ImVec2 p = control(v.window, c)->GetCenter();
            run(fmt::format("xdotool mousemove {} {}", v.window_x + int(p.x) + dx, v.window_y + int(p.y)));
        };
        // A step taken in frame 10 is followed up in frame 14 at the earliest. Input travels
        // through the X server and the input queue, which may spread events over several frames.
        const bool later = v.index >= step_frame + 4;  // the window saw the last step
        // Control indices start at 0 while the configuration's tables start at 1: index 3 is
        // "[keys.4]". The same 3 is looked for among the device pictures below.
        const config::ControlId key1{config::ControlKind::Key, 0}, key4{config::ControlKind::Key, 3};
        if (Clock::now() > deadline) {
            v.request_close();
            return;
        }
        switch (step) {
            case Step::WaitForDevice:
                // Connected, and the first pictures of all six keys are out.
                if (connected(v.window) && engine.key_images().size() >= 6 && control(v.window, key1)) {
                    // Remembered before the drag begins, so that key 4's first picture is not
                    // taken for the result.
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
                    // Moving with the button held is what turns the press into a drag. It is a
                    // step of its own so the window sees the drag begin before the pointer reaches
                    // key 4.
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
                    // Released only after the window has had frames with the pointer over key 4,
                    // as the drop goes to the control under the pointer.
                    run("xdotool mouseup 1");
                    next(Step::WaitForResult);
                }
                break;
            case Step::WaitForResult: {
                // Copied in each frame that has a message, so the last text remains available once
                // run_gui has returned.
                if (v.window.status_message) status = v.window.status_message->text;
                auto images = engine.key_images();
                // The list holds key indices in the order the pictures came. With six entries
                // before the drag, the search starts at the seventh. This relies on the list only
                // growing.
                bool pictured = std::find(images.begin() + std::ptrdiff_t(images_before), images.end(), 3) != images.end();
                // The file and the picture may arrive in either order, so the window stays open
                // until both are there.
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
    // After a timeout the step is still an earlier one, which stops the test here before the file
    // is examined.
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
}

// Doubled braces are fmt's escape for single ones in the TOML inline table. The text ends in a
// newline, so a caller can append further lines.
std::string good_config(std::string_view appearance, std::string_view label) {
    return fmt::format("appearance = \"{}\"\nbrightness = 60\n\n[keys.1]\nlabel = \"{}\"\nbg = \"#0a84ff\"\n"
                       "action = {{ type = \"volume\", delta = 5 }}\n",
                       appearance, label);
}

// Searches the whole log ring, so one earlier save would satisfy it for as long as its entry
// stays. Only the start of the line is compared, because the copy's name follows it.
bool has_saved_copy_line(const SettingsWindow& w) {
    return w.engine_link->shared.with_state([](const engine::SharedState& s) {
        return std::any_of(s.log_ring.begin(), s.log_ring.end(), [](const engine::LogEntry& e) {
            return e.text.starts_with("Belegung gespeichert; die vorige Datei liegt als Kopie in ");
        });
    });
}

struct BrokenWhileOpen : ::testing::TestWithParam<const char*> {};

TEST_P(BrokenWhileOpen, TheErrorReachesTheWindowAndTheButtonKeepsTheBrokenText) {
    const std::string appearance = GetParam();
    vestrel::testing::Xvfb xvfb;
    if (auto missing = test::missing_for_window(xvfb)) GTEST_SKIP() << *missing;
    test::use_display(xvfb);
    const vestrel::test::TempFolder folder("e2e-broken-" + appearance);
    const fs::path& dir = folder.path();
    const fs::path file = dir / "config.toml";
    std::ofstream(file) << good_config(appearance, "Alt");
    // The table header lacks its closing bracket, which makes the whole file invalid TOML. The
    // label differs from "Alt", so the saved file later tells which text it came from.
    const std::string broken = good_config(appearance, "MeinText") + "\n[keys.7\n";

    RealEngine engine;  // no controller: the engine searches and looks at the file after every search
    GuiLaunch launch;
    launch.config_path = file;
    launch.start_engine = engine.starter();
    // The steps below find the slider and the button by their ids through item(), which needs the
    // window to note its items.
    launch.hooks.note_items = true;
    launch.hooks.make_menus = [] { return platform_menu_system(); };  // no menu bar: closing quits

    enum class Step { Break, WaitForError, Picture, Change, Overwrite, WaitForSave, Done };
    Step step = Step::Break;
    uint64_t step_frame = 0;
    render::RgbImage picture;
    std::optional<std::string> shown_error;
    std::optional<std::string> file_before_overwrite;
    bool saved_before_overwrite = false;
    uint8_t brightness_before = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    launch.hooks.after_frame = [&](FrameView& v) {
        v.window.platform.host->request_repaint();
        auto next = [&](Step s) {
            step = s;
            step_frame = v.index;
        };
        // One xdotool call moves, pauses and clicks while this hook holds up the loop, so the
        // window handles the click in later frames.
        auto click = [&](const ImRect& r) {
            run(fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", v.window_x + int(r.GetCenter().x),
                            v.window_y + int(r.GetCenter().y)));
        };
        // The slider used in the Change step is looked up in this section.
        if (v.index == 0) v.window.section = Section::Allgemein;
        if (v.index == 1) run("xdotool mousemove 1279 799");  // no hover in the picture
        const bool later = v.index >= step_frame + 4;
        if (Clock::now() > deadline) return v.request_close();
        switch (step) {
            case Step::Break:
                if (v.index >= 3) {
                    // The temporary stream is closed at the end of this statement, so the full
                    // broken text is on disk before the next step.
                    std::ofstream(file, std::ios::trunc) << broken;  // as an editor saves it
                    next(Step::WaitForError);
                }
                break;
            case Step::WaitForError:
                if (v.window.config_error) {
                    shown_error = v.window.config_error;
                    next(Step::Picture);
                }
                break;
            case Step::Picture:
                if (later) {
                    picture = v.read_pixels();
                    next(Step::Change);
                }
                break;
            case Step::Change:
                if (auto slider = item(v.ui, "general-brightness")) {
                    brightness_before = v.window.config.brightness;
                    ImRect r = *slider;
                    // The click goes to the centre of the halved rectangle, a quarter along the
                    // slider: from 100 to 300, Max becomes 200 and the click lands at 150.
                    r.Max.x = r.Min.x + r.GetWidth() / 2;  // left of the middle: a lower brightness
                    click(r);
                    next(Step::Overwrite);
                }
                break;
            case Step::Overwrite:
                if (later && v.window.config.brightness != brightness_before) {
                    // The change must have reached the window, and 20 frames must have passed
                    // since the click. That gives a wrongly triggered write time to show before
                    // the file is sampled.
                    if (auto button = item(v.ui, "overwrite-file"); button && v.index >= step_frame + 20) {
                        file_before_overwrite = read_file(file);
                        saved_before_overwrite = has_saved_copy_line(v.window);
                        click(*button);
                        next(Step::WaitForSave);
                    }
                }
                break;
            case Step::WaitForSave:
                // A differing file alone is not enough, since a read during the write could see
                // partial text. The log line and the cleared error show that the save is complete.
                if (read_file(file) != broken && has_saved_copy_line(v.window) && !v.window.config_error) {
                    next(Step::Done);
                    v.request_close();
                }
                break;
            case Step::Done:
                break;
        }
    };
    Status st = run_gui(std::move(launch));
    ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    // Stored ahead of the step assertion, so a run that stopped later still leaves its picture.
    if (!picture.pixels.empty()) test::save_picture("window-config-broken-" + appearance, picture);
    ASSERT_EQ(step, Step::Done) << "stopped at step " << int(step);
    ASSERT_TRUE(shown_error);
    EXPECT_TRUE(shown_error->starts_with("Fehler in der Config " + file.string())) << *shown_error;
    // The change in the window wrote nothing over the broken file.
    EXPECT_EQ(file_before_overwrite, broken);
    EXPECT_FALSE(saved_before_overwrite);
    // The button wrote the window's configuration and kept the broken text.
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_EQ(saved->keys.at("1").label, "Alt");
    // The file started at 60, so another value shows that the slider's change was saved too.
    EXPECT_NE(saved->brightness, 60);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("config.vor-speichern-")) copies.push_back(e.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies.front()), broken);
}

INSTANTIATE_TEST_SUITE_P(Appearances, BrokenWhileOpen, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace vestrel::gui
