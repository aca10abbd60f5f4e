// The window's event loop in the real window under Xvfb: input comes from
// the X server (xdotool), frames only when the loop draws them by itself.
// The tests never ask for a repaint: each waits for the frame after which
// the loop sleeps and checks that this last frame shows the input's result.
// A watchdog wakes the loop when a test waits too long, so that a loop that
// stopped drawing fails instead of hanging.
#include "gui/frame/run_gui.hpp"

#include "../../render/test_support.hpp"
#include "gui_test_support.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using test::RecordingEngine;
using test::Script;

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

void save(const std::string& name, const render::RgbImage& img) { test::save_picture(name, img); }
using test::item;
using test::pixel;

const char* kConfig = R"(appearance = "dark"

[keys.1]
label = "Kurzwahl"
bg = "#0a84ff"
action = { type = "volume", delta = 5 }

[keys.2]
label = "Mikro"
action = { type = "mic_mute" }
)";

struct LoopWindow : ::testing::Test {
    vestrel::testing::Xvfb xvfb;
    std::optional<vestrel::test::TempFolder> folder;  // removed after the engine ended
    fs::path dir;
    RecordingEngine engine;
    render::RgbImage picture;

    void SetUp() override {
        if (auto missing = test::missing_for_window(xvfb)) GTEST_SKIP() << *missing;
        test::use_display(xvfb);
        folder.emplace("loop");
        dir = folder->path();
    }

    // Runs the window on kConfig. `step` sees every frame and returns true
    // when the test is done; the window then closes.
    void run_window(const std::function<bool(FrameView&)>& step, const char* toml = kConfig) {
        std::ofstream(dir / "config.toml") << toml;
        GuiLaunch l;
        l.config_path = dir / "config.toml";
        l.start_engine = engine.starter();
        Status st = test::run_scripted_window(std::move(l), step);
        ASSERT_TRUE(st.ok()) << fmt::format("{:#}", st.error());
    }

    // Moves the pointer to a point of the window.
    static void move_to(const FrameView& v, ImVec2 p) {
        run(fmt::format("xdotool mousemove {} {}", v.window_x + int(p.x), v.window_y + int(p.y)));
    }

    // A step: a click into the label field, near its end; waits for the field.
    static bool click_at_the_end_of_the_label(FrameView& v) {
        auto field = item(v.ui, "label");
        if (!field) return false;
        move_to(v, ImVec2(field->Max.x - 4, field->GetCenter().y));
        run("xdotool mousedown 1 mouseup 1");
        return true;
    }
};

TEST_F(LoopWindow, AQuickClickOnASectionIsShownWithoutAnotherEvent) {
    Script script;
    std::optional<ImRect> row;
    bool highlighted_before = true;
    run_window([&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Allgemein;
        return script(v, {
            [&](FrameView& v) {
                row = item(v.ui, "navBelegung");
                if (!row) return false;
                highlighted_before = pixel(v.read_pixels(), row->Min.x + 4, row->GetCenter().y) == opaque(0x0A84FF);
                move_to(v, row->GetCenter());
                return true;
            },
            [&](FrameView&) {
                run("xdotool mousedown 1 mouseup 1");
                return true;
            },
            [&](FrameView& v) {
                if (v.window.section != Section::Belegung) return false;
                picture = v.read_pixels();
                return true;
            },
        });
    });
    save("loop-quick-click", picture);
    ASSERT_TRUE(row);
    EXPECT_FALSE(highlighted_before);
    ASSERT_EQ(picture.width, 1180u);
    // The last frame drawn: the row "Belegung" is filled with the accent colour.
    EXPECT_EQ(pixel(picture, row->Min.x + 4, row->GetCenter().y), opaque(0x0A84FF));
}

TEST_F(LoopWindow, ChoosingLightTurnsTheWindowLight) {
    Script script;
    run_window([&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Allgemein;
        return script(v, {
            [&](FrameView& v) {
                auto control = item(v.ui, "appearance");
                if (!control) return false;
                // "System", "Hell", "Dunkel": the middle of the control lies in "Hell".
                move_to(v, control->GetCenter());
                run("xdotool mousedown 1 mouseup 1");
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.appearance != config::Appearance::Light) return false;
                picture = v.read_pixels();
                return true;
            },
        });
    });
    save("loop-light", picture);
    ASSERT_EQ(picture.width, 1180u);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0xE6E6E9));  // the light sidebar
    EXPECT_EQ(pixel(picture, 1100, 700), opaque(0xF3F3F5));
    auto sent = engine.applied();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].appearance, config::Appearance::Light);
}

TEST_F(LoopWindow, ASwitchRunsItsAnimationToTheEnd) {
    Script script;
    std::optional<ImRect> sw;
    run_window([&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Allgemein;
        return script(v, {
            [&](FrameView& v) {
                sw = item(v.ui, "saver-locked");
                if (!sw) return false;
                move_to(v, sw->GetCenter());
                run("xdotool mousedown 1 mouseup 1");
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.saver.off_when_locked) return false;  // on at the start
                picture = v.read_pixels();
                return true;
            },
        });
    });
    save("loop-switch", picture);
    ASSERT_TRUE(sw);
    ASSERT_EQ(picture.width, 1180u);
    // Off: the knob's white circle at the left end, the grey track at the right.
    EXPECT_EQ(pixel(picture, sw->Min.x + 11, sw->GetCenter().y), opaque(0xFFFFFF));
    EXPECT_EQ(pixel(picture, sw->Max.x - 8, sw->GetCenter().y), opaque(0x5A5A5E));
}

TEST_F(LoopWindow, ADragHeldStillKeepsDrawing) {
    Script script;
    std::optional<ImRect> k1;
    std::optional<uint64_t> drag_seen;
    uint64_t frames_while_held = 0;
    bool released = false;
    run_window([&](FrameView& v) {
        if (!released && v.window.drag_source) {
            // The pointer stands still and the button is held: the frames
            // keep coming by themselves.
            if (!drag_seen) drag_seen = v.index;
            if (v.index >= *drag_seen + 30) {
                frames_while_held = v.index - *drag_seen;
                run("xdotool mouseup 1");
                released = true;
            }
            return false;
        }
        return script(v, {
            [&](FrameView& v) {
                for (const auto& [c, r] : v.window.control_targets) {
                    if (c == ControlId{ControlKind::Key, 0}) k1 = r;
                }
                if (!k1) return false;
                move_to(v, k1->GetCenter());
                run("xdotool mousedown 1");
                return true;
            },
            [&](FrameView& v) {
                move_to(v, ImVec2(k1->GetCenter().x + 25, k1->GetCenter().y + 5));
                return true;
            },
            [&](FrameView& v) { return released && !v.window.drag_source; },
        });
    });
    EXPECT_GE(frames_while_held, 30u);
}

TEST_F(LoopWindow, ASliderDraggedOutOfTheWindowEndsAtItsEnd) {
    Script script;
    int window_width = 0;
    run_window([&](FrameView& v) {
        return script(v, {
            [&](FrameView& v) {
                auto slider = item(v.ui, "brightness");
                if (!slider) return false;
                window_width = int(v.read_pixels().width);
                move_to(v, ImVec2(slider->Min.x + 30, slider->GetCenter().y));
                run("xdotool mousedown 1");
                // Past the window's right edge, still on the screen.
                move_to(v, ImVec2(slider->Max.x - 20, slider->GetCenter().y));
                move_to(v, ImVec2(float(window_width + 30), slider->GetCenter().y));
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.brightness == 100) {
                    run("xdotool mouseup 1");
                    return true;
                }
                return false;
            },
            [&](FrameView&) { return !ImGui::IsMouseDown(ImGuiMouseButton_Left); },
        });
    });
    auto sent = engine.applied();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().brightness, 100);
}

TEST_F(LoopWindow, KeysSentTogetherAllReachTheField) {
    Script script;
    run_window([&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = ControlId{ControlKind::Key, 0};
        return script(v, {
            click_at_the_end_of_the_label,
            [&](FrameView&) {
                // Well within one frame. (GLFW on X11 drops a key press that has the
                // same server time as the key event before it, its guard against
                // doubled input-method events: hence 3 ms apart.) The last key
                // marks the end: once it shows, every key before it is through.
                run("xdotool key --delay 3 End BackSpace BackSpace x");
                return true;
            },
            [&](FrameView& v) { return v.window.config.keys.at("1").label.value_or("").ends_with("x"); },
        });
    });
    auto sent = engine.applied();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().keys.at("1").label, "Kurzwax");
}

// Different editing keys and typed characters in one burst, each pressed
// before the one before it is let go, as fast hands do: each key acts, in
// order, and the last text is the one sent to be saved.
TEST_F(LoopWindow, ABurstOfDifferentEditingKeysHeldTogetherIsSavedWhole) {
    Script script;
    run_window([&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = ControlId{ControlKind::Key, 0};
        return script(v, {
            click_at_the_end_of_the_label,
            [&](FrameView&) {
                // "Kurzwahl": End, BackSpace → "Kurzwah"; Left, Delete →
                // "Kurzwa"; Home, x → "xKurzwa"; Delete, y → "xyurzwa"; End, z.
                // (GLFW drops a second press of a key with the same server time
                // as its first: a key comes back only after a pause.)
                run("xdotool keydown End keydown BackSpace keyup End keyup BackSpace "
                    "keydown Left keydown Delete keyup Left keyup Delete "
                    "keydown Home keydown x keyup Home keyup x sleep 0.01 "
                    "keydown Delete keydown y keyup Delete keyup y sleep 0.01 "
                    "keydown End keydown z keyup End keyup z");
                return true;
            },
            [&](FrameView& v) { return v.window.config.keys.at("1").label.value_or("").ends_with("z"); },
        });
    });
    auto sent = engine.applied();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().keys.at("1").label, "xyurzwaz");
}

// The hotkey recorder takes its presses from the same queue.
TEST_F(LoopWindow, TheHotkeyRecorderGetsItsKeysThroughTheQueue) {
    Script script;
    run_window(
        [&](FrameView& v) {
            if (v.index == 0) v.window.selected_control = ControlId{ControlKind::Key, 0};
            return script(v, {
                [&](FrameView& v) {
                    auto record = item(v.ui, "record-hotkey-button");
                    if (!record) return false;
                    move_to(v, record->GetCenter());
                    run("xdotool mousedown 1 mouseup 1");
                    return true;
                },
                [&](FrameView&) {
                    run("xdotool key ctrl+shift+m");
                    return true;
                },
                [&](FrameView& v) {
                    const auto* hotkey = v.window.config.keys.at("1").action->get<config::action::Hotkey>();
                    return hotkey && hotkey->keys != "cmd+x";
                },
            });
        },
        R"(appearance = "dark"

[keys.1]
label = "Kürzel"
action = { type = "hotkey", keys = "cmd+x" }
)");
    auto sent = engine.applied();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().keys.at("1").action, config::Action(config::action::Hotkey{"ctrl+shift+m"}));
}

}  // namespace
}  // namespace vestrel::gui
