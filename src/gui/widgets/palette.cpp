#include "gui/widgets/palette.hpp"

#include "gui/widgets/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace vestrel::gui {

namespace {
uint8_t channel_times(uint8_t v, float f) {
    return uint8_t(std::clamp(std::lround(float(v) * f), 0L, 255L));
}
}  // namespace

Rgba premultiplied_times(Rgba c, float f) {
    return Rgba{channel_times(c.r, f), channel_times(c.g, f), channel_times(c.b, f), channel_times(c.a, f)};
}

Rgba unpremultiply(Rgba p) {
    if (p.a == 0) return Rgba{0, 0, 0, 0};
    auto ch = [&](uint8_t v) {
        return uint8_t(std::min(255L, std::lround(float(v) * 255.0f / float(p.a))));
    };
    return Rgba{ch(p.r), ch(p.g), ch(p.b), p.a};
}

uint32_t im_col(Rgba c) {
    // Inside a disabled part of a frame ImGui lowers the style's alpha; the
    // window's own drawing dims with it.
    if (ImGui::GetCurrentContext()) {
        float alpha = ImGui::GetStyle().Alpha;
        if (alpha < 1.0f) c.a = uint8_t(std::lround(float(c.a) * std::max(0.0f, alpha)));
    }
    return IM_COL32(c.r, c.g, c.b, c.a);
}

const Palette& current_palette() { return palette_for(style_is_dark()); }

}  // namespace vestrel::gui
