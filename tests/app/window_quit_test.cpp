// Quitting with changes that were never saved, through the program's own
// window launcher: the real window under Xvfb, the engine thread on the
// simulated HID layer saving the real file, the pointer and the keys from
// xdotool, and the close sent as a window manager sends it. Renaming a page
// to a name that exists and changing a label leaves nothing savable; closing
// the window then asks. "Zurück" keeps the window; "Verwerfen und beenden"
// ends the window mode with success (the command line's status 0) and leaves
// the file as it was. A click that reaches the window together with the close
// does not answer the question before it was on screen.
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "gui/frame/engine_link.hpp"

#include "app_test_util.hpp"
#include "sim_device.hpp"
#include "window_test_support.hpp"
#include "x_client.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vestrel::app {
namespace {

namespace fs = std::filesystem;
using gui::FrameView;
using gui::test::item;
using vestrel::testing::slurp;

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

constexpr std::string_view kConfig = R"(appearance = "dark"

[keys.1]
label = "Kurzwahl"
action = { type = "volume", delta = 5 }

[[pages]]
name = "Code"

[[pages]]
name = "Medien"
)";

// The real window through the program's launcher, its configuration in a
// fresh home, the X client that closes it as a window manager does.
class QuitInTheRealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = gui::test::missing_for_window(xvfb)) GTEST_SKIP() << *missing;
        vestrel::testing::write_file(config, std::string(kConfig));
        ASSERT_TRUE(x.ok());
    }

    static void click(const FrameView& v, ImVec2 p) {
        run(fmt::format("xdotool mousemove {} {} click 1", v.window_x + int(p.x), v.window_y + int(p.y)));
    }
    static bool click_item(const FrameView& v, std::string_view id) {
        auto r = item(v.ui, id);
        if (r) click(v, r->GetCenter());
        return r.has_value();
    }

    // Runs the window through `steps` until the program ends it; the test
    // fails and the window closes when the watchdog's time is up first.
    Status run_window(const std::vector<std::function<bool(FrameView&)>>& steps) {
        gui::test::Script script;
        gui::test::Watchdog watchdog(std::chrono::seconds(90));
        gui::GuiLaunch l = window_launch(
            sim::SimBackend::create(),
            [] { return std::make_unique<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>()); },
            config, false);
        l.hooks.note_items = true;
        l.hooks.after_frame = [&](FrameView& v) {
            if (watchdog.expired()) {
                ADD_FAILURE() << "the window did not get through the script in time (step " << script.step << ")";
                watchdog.closing();
                return v.request_close();
            }
            script(v, steps);
        };
        const Status ended = gui::run_gui(std::move(l));
        watchdog.closing();
        // Nothing of the engine thread runs on once the window's run is over.
        EXPECT_EQ(gui::engine_threads_not_joined(), 0u);
        return ended;
    }

    vestrel::testing::Xvfb xvfb;
    vestrel::testing::TempDir home;
    vestrel::testing::ScopedEnv home_env{"HOME", home.path().c_str()};
    vestrel::testing::ScopedEnv display{"DISPLAY", xvfb.display().c_str()};
    vestrel::testing::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    vestrel::testing::ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    const fs::path config = home.path() / "config.toml";
    vestrel::testing::XClient x{xvfb.display()};
};

TEST_F(QuitInTheRealWindow, UnsavedChangesAskBeforeTheProgramEnds) {
    std::string file_when_asked;
    bool asked_twice = false;
    uint64_t frames_after_back = 0;
    auto close_as_the_user = [&](FrameView&) {
        x.send_delete(x.wait_for_window("vestrel", std::chrono::seconds(5)));
        return true;
    };
    auto question_shown = [](FrameView& v) {
        return v.window.quit_question == gui::QuitBy::Close && item(v.ui, "quit-discard") && item(v.ui, "quit-back");
    };

    const Status ended = run_window({
        // The page "Code", its name field: renamed to "Medien", which exists.
        [&](FrameView& v) { return v.index >= 2 && click_item(v, "page-tab-1"); },
        [&](FrameView& v) { return v.window.edited_page == 1 && click_item(v, "page-name"); },
        [&](FrameView&) {
            run("xdotool key ctrl+a type --delay 20 Medien");
            return true;
        },
        // Back on the start page, key 1's label gets one more letter.
        [&](FrameView& v) { return v.window.config.pages[0].name == "Medien" && click_item(v, "page-tab-0"); },
        [&](FrameView& v) {
            auto key1 = gui::test::control(v.window, {config::ControlKind::Key, 0});
            if (v.window.edited_page != 0 || !key1) return false;
            click(v, key1->GetCenter());
            return true;
        },
        [&](FrameView& v) {
            auto field = item(v.ui, "label");
            if (!field) return false;
            click(v, ImVec2(field->Max.x - 4, field->GetCenter().y));
            run("xdotool key End type x");
            return true;
        },
        [&](FrameView& v) {
            if (v.window.config.keys.at("1").label != "Kurzwahlx") return false;
            file_when_asked = slurp(config);
            return close_as_the_user(v);
        },
        // "Zurück": the window stays, with the edits.
        [&](FrameView& v) { return question_shown(v) && click_item(v, "quit-back"); },
        [&](FrameView& v) {
            if (v.window.quit_question) return false;
            frames_after_back = v.index;
            return close_as_the_user(v);
        },
        [&](FrameView& v) {
            if (!question_shown(v)) return false;
            asked_twice = v.window.config.keys.at("1").label == "Kurzwahlx";
            return click_item(v, "quit-discard");
        },
        // The discard closes the window; nothing is left to do here.
        [&](FrameView&) { return false; },
    });
    EXPECT_TRUE(ended.ok()) << fmt::format("{:#}", ended.error());
    EXPECT_GT(frames_after_back, 0u);
    EXPECT_TRUE(asked_twice);
    // The half-typed names before "Medien" were valid and saved; nothing
    // after them reaches the file, not even on the way out.
    EXPECT_FALSE(file_when_asked.empty());
    EXPECT_EQ(slurp(config), file_when_asked);
    EXPECT_EQ(file_when_asked.find("Kurzwahlx"), std::string::npos);
}

// A click in the window and the close right after it, both taken in one
// frame: the click was not aimed at the question (it was not on screen yet)
// and does not answer it. The question stays until it is answered. (The
// question used to take such a click for one beside it and close at once:
// the close then seemed to do nothing.)
TEST_F(QuitInTheRealWindow, AClickThatCameWithTheCloseDoesNotAnswerTheQuestion) {
    std::string file_when_closed;
    uint64_t frames_asked = 0;
    const Status ended = run_window({
        // Nothing can be saved: page "Code" renamed to "Medien", which exists.
        [&](FrameView& v) { return v.index >= 2 && click_item(v, "page-tab-1"); },
        [&](FrameView& v) { return v.window.edited_page == 1 && click_item(v, "page-name"); },
        [&](FrameView&) {
            run("xdotool key ctrl+a type --delay 20 Medien");
            return true;
        },
        // The pointer beside everything (the sidebar's title); a click
        // there, and with it the close.
        [&](FrameView& v) {
            if (v.window.config.pages[0].name != "Medien") return false;
            run(fmt::format("xdotool mousemove {} {}", v.window_x + 60, v.window_y + 48));
            return true;
        },
        [&](FrameView&) {
            file_when_closed = slurp(config);
            x.send_click_then_delete(x.wait_for_window("vestrel", std::chrono::seconds(5)), 60, 48);
            return true;
        },
        // The question shows, and stays while the pointer moves a little.
        [&](FrameView& v) {
            if (v.window.quit_question != gui::QuitBy::Close || !item(v.ui, "quit-discard")) return false;
            if (++frames_asked < 3) {
                run("xdotool mousemove_relative 1 0");
                return false;
            }
            return click_item(v, "quit-discard");
        },
        [&](FrameView&) { return false; },
    });
    EXPECT_TRUE(ended.ok()) << fmt::format("{:#}", ended.error());
    EXPECT_GE(frames_asked, 3u);
    EXPECT_EQ(slurp(config), file_when_closed);
}

}  // namespace
}  // namespace vestrel::app
