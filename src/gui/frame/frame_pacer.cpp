#include "gui/frame/frame_pacer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

namespace vestrel::gui {

void FramePacer::request_frame_at(Clock::time_point at) {
    if (!deadline_ || at < *deadline_) deadline_ = at;
}

void FramePacer::frame_started(Clock::time_point now) {
    due_ = false;
    if (deadline_ && *deadline_ <= now) deadline_.reset();
}

void FramePacer::frame_drawn(bool input, bool settling) {
    settling_frames_ = settling ? settling_frames_ + 1 : 0;
    if (input || (settling && settling_frames_ <= kMaxSettlingFrames)) due_ = true;
}

bool toolkit_settling() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    // A keyboard focus or navigation request is applied in the next frame.
    if (g->NavMoveSubmitted || g->NavMoveForwardToNextFrame || g->NavInitRequest || g->NavNextActivateId != 0) {
        return true;
    }
    // A popup opened in this frame after the place where it is drawn.
    for (const ImGuiPopupData& p : g->OpenPopupStack) {
        if (p.OpenFrameCount == g->FrameCount && (!p.Window || !p.Window->Active)) return true;
    }
    for (ImGuiWindow* w : g->Windows) {
        if (!w->Active) continue;
        // Measured this frame, shown in the next (first appearance, popups,
        // tooltips), or still fitting its size to its content.
        bool hidden_for_now = w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0 ||
                              (!(w->Flags & ImGuiWindowFlags_ChildWindow) && w->HiddenFramesCanSkipItems > 0);
        if (hidden_for_now || w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) return true;
        // A scroll asked for after the window was drawn.
        if (w->ScrollTarget.x != FLT_MAX || w->ScrollTarget.y != FLT_MAX) return true;
    }
    return false;
}

}  // namespace vestrel::gui
