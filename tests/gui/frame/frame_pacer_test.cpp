// When the window's loop draws: requests made while a frame is drawn belong
// to the next frame, requested times, input, and ImGui's own settling.
#include "gui/frame/frame_pacer.hpp"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace vestrel::gui {
namespace {

using Clock = FramePacer::Clock;
using std::chrono::milliseconds;

// The pacer tests count their times from this fixed point and hand them in, so none of them waits
// or reads the real clock.
const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(100));

// A pacer that has drawn its first frame and come to rest.
FramePacer resting() {
    // A new pacer is due at once, so that frame has to be started and drawn first; drawn with
    // neither input nor settling, it leaves nothing pending.
    FramePacer p;
    p.frame_started(t0);
    p.frame_drawn(false, false);
    return p;
}

TEST(FramePacer, TheFirstFrameIsDueAndThenTheLoopRests) {
    FramePacer p;
    EXPECT_TRUE(p.due(t0));
    p = resting();
    // Even an hour later nothing is due: the pacer has no periodic redraw.
    EXPECT_FALSE(p.due(t0 + std::chrono::hours(1)));
    EXPECT_EQ(p.sleep_until(), std::nullopt);  // sleeps until an event
}

TEST(FramePacer, ARequestMadeWhileDrawingGetsTheNextFrame) {
    FramePacer p = resting();
    p.request_frame();  // a wake-up
    ASSERT_TRUE(p.due(t0));
    p.frame_started(t0);
    // It falls between frame_started, which used up the wake-up, and frame_drawn, which must not
    // clear it; otherwise an animation would stop after one frame.
    p.request_frame();  // an animation asks for more while it is drawn
    p.frame_drawn(false, false);
    EXPECT_TRUE(p.due(t0));
    p.frame_started(t0);
    p.frame_drawn(false, false);
    EXPECT_FALSE(p.due(t0));
}

TEST(FramePacer, FramesFollowInputAndSettling) {
    struct Case {
        bool input, settling, want_next;
    };
    const Case cases[] = {
        {true, false, true},    // what the input changed shows in the next frame
        {false, true, true},    // a popup measured while hidden appears in the next
        {true, true, true},
        {false, false, false},  // nothing to show: rest
    };
    for (const Case& c : cases) {
        FramePacer p = resting();
        p.request_frame();
        p.frame_started(t0);
        // The request is already used up here, so only the two flags can make the next frame due.
        p.frame_drawn(c.input, c.settling);
        EXPECT_EQ(p.due(t0), c.want_next) << c.input << c.settling;
    }
}

TEST(FramePacer, SettlingAloneNeverKeepsTheLoopBusy) {
    FramePacer p = resting();
    int frames = 0;
    // The requested frame comes first, then settling earns kMaxSettlingFrames more, hence the + 1
    // below. The bound of 100 turns a pacer that never rests into a failure instead of a hang.
    for (p.request_frame(); p.due(t0) && frames < 100; ++frames) {
        p.frame_started(t0);
        p.frame_drawn(false, true);
    }
    EXPECT_EQ(frames, FramePacer::kMaxSettlingFrames + 1);
    // Input still gets its frames.
    p.frame_started(t0);
    // The settling allowance is spent by now, yet input in the same frame still makes the next one
    // due.
    p.frame_drawn(true, true);
    EXPECT_TRUE(p.due(t0));
}

TEST(FramePacer, ARequestedTimeWakesTheLoopOnce) {
    FramePacer p = resting();
    p.request_frame_at(t0 + milliseconds(500));
    p.request_frame_at(t0 + milliseconds(200));  // the earliest counts
    p.request_frame_at(t0 + milliseconds(900));
    EXPECT_EQ(p.sleep_until(), t0 + milliseconds(200));
    EXPECT_FALSE(p.due(t0 + milliseconds(199)));
    EXPECT_TRUE(p.due(t0 + milliseconds(200)));
    // The frame starts 10 ms after the requested 200 ms and uses that time up. The requests for
    // 500 and 900 ms do not come back afterwards, so whoever still needs a later time has to ask
    // again.
    p.frame_started(t0 + milliseconds(210));
    p.frame_drawn(false, false);
    EXPECT_FALSE(p.due(t0 + std::chrono::hours(1)));
    EXPECT_EQ(p.sleep_until(), std::nullopt);
}

TEST(FramePacer, AnEarlierFrameLeavesALaterTimeStanding) {
    FramePacer p = resting();
    p.request_frame_at(t0 + milliseconds(500));
    p.request_frame();
    // At 10 ms the requested 500 ms is not reached yet, so starting this frame must not use it up.
    p.frame_started(t0 + milliseconds(10));
    p.frame_drawn(false, false);
    EXPECT_FALSE(p.due(t0 + milliseconds(20)));
    EXPECT_EQ(p.sleep_until(), t0 + milliseconds(500));
}

// ---------------------------------------------------------------- settling

TEST(ToolkitSettling, AQuietWindowHasSettled) {
    test::Headless h;
    auto body = [] {
        ImGui::Begin("w");
        ImGui::Text("Hallo");
        ImGui::End();
    };
    // ImGui fits a new window's size over its first frames, so the check comes only after several.
    h.frame(body);
    h.frame(body);
    h.frame(body);
    EXPECT_FALSE(toolkit_settling());
}

TEST(ToolkitSettling, APopupOpenedInAFrameNeedsTheNextToShow) {
    test::Headless h;
    bool open = false;
    bool shown = false;
    auto body = [&] {
        ImGui::Begin("w");
        if (open) {
            ImGui::OpenPopup("menu");
            // Opening is asked for in a single frame; from then on BeginPopup alone keeps the
            // popup going.
            open = false;
        }
        if (ImGui::BeginPopup("menu")) {
            ImGui::Text("Eintrag");
            // ImGui keeps a new popup hidden for the frame in which it measures the contents, so
            // BeginPopup returning true does not yet mean that anything is visible.
            shown = !ImGui::GetCurrentWindow()->Hidden;
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    h.frame(body);
    open = true;
    h.frame(body);
    EXPECT_FALSE(shown);  // measured, not drawn
    EXPECT_TRUE(toolkit_settling());
    int frames = 0;
    // The limit of 10 ends the test if settling never stops; the check below is stricter and
    // allows two frames.
    while (toolkit_settling() && frames < 10) {
        h.frame(body);
        ++frames;
    }
    EXPECT_TRUE(shown);
    EXPECT_LE(frames, 2);
}

TEST(ToolkitSettling, AKeyboardFocusAskedForIsTakenInTheNextFrame) {
    test::Headless h;
    char buf[16] = "";
    bool focus = false;
    auto body = [&] {
        ImGui::Begin("w");
        // The call applies to the item that follows, so it has to stand before InputText.
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##f", buf, sizeof buf);
        ImGui::End();
    };
    h.frame(body);
    h.frame(body);
    focus = true;
    h.frame(body);
    // Asking again in each frame would leave a new focus request pending every time, and the
    // window could not settle.
    focus = false;
    EXPECT_TRUE(toolkit_settling());
    h.frame(body);
    // An active ID other than 0 shows that the text field took the focus in this frame.
    EXPECT_NE(ImGui::GetActiveID(), 0u);
    h.frame(body);
    EXPECT_FALSE(toolkit_settling());
}

}  // namespace
}  // namespace vestrel::gui
