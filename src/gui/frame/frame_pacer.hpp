// When the window draws: the event loop asks the pacer whether a frame is due
// or how long it may sleep. A frame is due after every wake-up of the loop,
// after every repaint request, after a frame that handled input, and when a
// requested time has come. Requests
// made while a frame is drawn are for the next frame: a frame takes what was
// due when it starts, so a widget that asks for another frame (an animation,
// a drag, a state changed after it was drawn) always gets one. Without
// requests the loop sleeps until the next event: no frames while idle.
//
// `toolkit_settling` tells whether ImGui itself needs another frame to show
// what the last one did: a window measured while hidden (popups, tooltips,
// windows that size themselves), a scroll or a keyboard focus that is applied
// in the next frame.
#pragma once

#include <chrono>
#include <optional>

namespace vestrel::gui {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Another frame as soon as possible.
    void request_frame() { due_ = true; }
    // A frame no later than `at`.
    void request_frame_at(Clock::time_point at);

    // Whether a frame should be drawn now.
    bool due(Clock::time_point now) const { return due_ || (deadline_ && *deadline_ <= now); }
    // Until when the loop may sleep when no frame is due: the earliest
    // requested time, or none (until an event).
    std::optional<Clock::time_point> sleep_until() const { return deadline_; }

    // A frame starts at `now`: what was due is taken by it.
    void frame_started(Clock::time_point now);
    // A frame was drawn: another follows at once when it handed ImGui input
    // or input still waits (what input changes shows in the next frame), and
    // while ImGui settles (`toolkit_settling`), though never for more than a
    // few frames in a row for that alone, so the loop always comes to rest.
    void frame_drawn(bool input, bool settling);

    // Frames in a row drawn only because ImGui still settled; it needs one
    // or two.
    static constexpr int kMaxSettlingFrames = 8;

private:
    bool due_ = true;  // the first frame
    std::optional<Clock::time_point> deadline_;
    int settling_frames_ = 0;
};

// Whether the current ImGui context needs another frame to show the state
// its last frame left (call after the frame is rendered).
bool toolkit_settling();

}  // namespace vestrel::gui
