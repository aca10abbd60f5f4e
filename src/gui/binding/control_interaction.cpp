/*
 * Handles selection, the context menu and drag and drop for the controls in the device picture.
 * Each control passed to `control_context_menu` gets its rectangle registered there, and a drag on
 * it sets the window's drag source. From then on `drag_step` has to run each frame: it finds the
 * target under the pointer, paints the feedback while a mouse button is down and applies the drop
 * on release. Menu actions and drops change the window's configuration and report the outcome in
 * the status line.
 */
#include "gui/binding/control_interaction.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/binding/pages.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/ui_context.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace vestrel::gui {

namespace {

constexpr float kMenuMinWidth = 190.0f;
constexpr float kDropRingWidth = 2.5f;
constexpr float kControlRingGrow = 4.0f;
constexpr float kControlRingRadius = 18.0f;
constexpr float kTabRingGrow = 2.0f;
constexpr float kTabRingRadius = 15.0f;
const ImVec2 kLabelOffset{14.0f, 16.0f};
const ImVec2 kLabelPadding{10.0f, 5.0f};
constexpr float kLabelRounding = 12.0f;
constexpr Rgba kLabelIdle = opaque(0x48484D);
constexpr FontSpec kLabelFont{Family::Semibold, 12.5f};

// Valid indices run from 0 to 5 for keys and from 0 to 2 for the other kinds; `duplicate_target`
// wraps at this count.
uint8_t kind_count(ControlKind kind) { return kind == ControlKind::Key ? 6 : 3; }

// Points on any edge count as inside, unlike `ImRect::Contains`, which leaves out the right and
// bottom edges.
bool contains(const ImRect& r, ImVec2 p) { return p.x >= r.Min.x && p.x <= r.Max.x && p.y >= r.Min.y && p.y <= r.Max.y; }

std::string name(ControlId c) { return config::control_name(c); }

void clear_control(SettingsWindow& w, ControlId c) {
    switch (c.kind) {
        case ControlKind::Key: config::set_page_key(w.config, w.edited_page, c.index, {}); break;
        case ControlKind::Button: config::set_page_button(w.config, w.edited_page, c.index, {}); break;
        case ControlKind::Knob: config::set_page_knob(w.config, w.edited_page, c.index, {}); break;
    }
}

ImRect grown(const ImRect& r, float by) { return ImRect(r.Min.x - by, r.Min.y - by, r.Max.x + by, r.Max.y + by); }

// `option` selects copying instead of moving. On a control, selection and status change only if
// the configuration call reports success. On a page tab the control may land on another index, so
// the message names the returned place; an empty result is reported as an error. An empty target
// does nothing.
void drop(SettingsWindow& w, ControlId source, const DropTarget& target, bool option) {
    std::string verb = option ? "kopiert" : "verschoben";
    if (target.control) {
        if (config::swap_or_copy_control(w.config, {w.edited_page, source}, {w.edited_page, *target.control}, option)) {
            w.selected_control = *target.control;
            set_status(w, fmt::format("{} auf {} {}.", name(source), name(*target.control), verb), false);
        }
    } else if (target.page) {
        std::string page = page_display_name(w.config, *target.page);
        if (auto placed = config::copy_control_to_page(w.config, {w.edited_page, source}, *target.page, option)) {
            set_status(w, fmt::format("{} auf Seite „{}“ {} – liegt dort auf {}.", name(source), page, verb, name(*placed)),
                       false);
        } else {
            set_status(w, fmt::format("Auf Seite „{}“ ist keine Taste mehr frei.", page), true);
        }
    }
}

void draw_drag(SettingsWindow& w, ControlId source, const DropTarget& target, std::optional<ImVec2> pointer,
               bool option) {
    const Palette& p = current_palette();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    if (target.control) {
        for (const auto& [c, rect] : w.control_targets) {
            if (c != *target.control) continue;
            // Half the width plus the growth makes a knob's ring a full circle: a knob 60 wide
            // gives 30 + 4 = 34, half of the grown width of 68.
            float radius = c.kind == ControlKind::Knob ? std::min(rect.GetWidth() / 2 + kControlRingGrow, 255.0f)
                                                       : kControlRingRadius;
            ImRect ring = grown(rect, kControlRingGrow);
            stroke_centred(dl, ring.Min, ring.Max, p.accent, radius, kDropRingWidth);
            break;
        }
    } else if (target.page) {
        for (const auto& [page, rect] : w.page_tab_targets) {
            if (page != *target.page) continue;
            ImRect ring = grown(rect, kTabRingGrow);
            stroke_centred(dl, ring.Min, ring.Max, p.accent, kTabRingRadius, kDropRingWidth);
            break;
        }
    }
    if (pointer) {
        std::string text = drag_label(w, source, target, option);
        ImVec2 ts = text_size(kLabelFont, text);
        ImVec2 min(pointer->x + kLabelOffset.x, pointer->y + kLabelOffset.y);
        ImVec2 max(min.x + ts.x + 2 * kLabelPadding.x, min.y + ts.y + 2 * kLabelPadding.y);
        bool over = target.control || target.page;
        dl->AddRectFilled(min, max, im_col(over ? p.accent : kLabelIdle), kLabelRounding);
        draw_text(dl, ImVec2(min.x + kLabelPadding.x, min.y + kLabelPadding.y), kLabelFont, white_alpha(255), text);
    }
    if (UiContext* u = current_ui()) {
        u->cursor = option ? CursorShape::Copy : CursorShape::Grabbing;
        // Requests another frame so that ring and label keep following the pointer.
        if (u->host) u->host->request_repaint();
    }
}

}  // namespace

// Tells whether a record exists on exactly this page. A knob assigned only on the start page is
// not bound on page 2; page 0 and numbers past the list use the top-level knob map.
bool control_bound_on(const config::Config& cfg, uint64_t page, ControlId c) {
    switch (c.kind) {
        case ControlKind::Key: return config::page_key(cfg, page, c.index) != nullptr;
        case ControlKind::Button: return config::page_button(cfg, page, c.index) != nullptr;
        case ControlKind::Knob: {
            const config::KnobMap& knobs = page >= 1 && page <= cfg.pages.size() ? cfg.pages[page - 1].knobs : cfg.knobs;
            return knobs.count(config::control_map_name(c)) > 0;
        }
    }
    return false;
}

bool control_is_bound(const SettingsWindow& w, ControlId c) { return control_bound_on(w.config, w.edited_page, c); }

std::optional<ControlId> duplicate_target(const config::Config& cfg, uint64_t page, ControlId c) {
    uint8_t n = kind_count(c.kind);
    // Starting at step 1 skips the control itself, and the remainder wraps around: key index 4
    // tries 5, 0, 1, 2 and 3 and takes the first free one.
    for (uint8_t step = 1; step < n; ++step) {
        ControlId t{c.kind, uint8_t((c.index + step) % n)};
        if (!control_bound_on(cfg, page, t)) return t;
    }
    return std::nullopt;
}

DuplicateItem duplicate_item(bool allowed, std::optional<ControlId> target) {
    // This check comes before the one for space, so an unbound control shows the plain disabled
    // text even when all others are taken. The name is looked up only once a target is known to
    // exist.
    if (!allowed) return {"Duplizieren", false};
    if (!target) return {"Duplizieren – kein Platz frei", false};
    return {fmt::format("Duplizieren auf {}", name(*target)), true};
}

// Only raises the flags and never resets them, so the caller passes them in as false and does the
// work after the popup has ended.
void context_menu_body(ControlId control, bool allowed, std::optional<ControlId> target, bool& duplicate,
                       bool& clear) {
    const Palette& p = current_palette();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(im_col(p.text_secondary)));
    ImGui::TextUnformatted(name(control).c_str());
    ImGui::PopStyleColor();
    ImGui::Separator();
    DuplicateItem dup = duplicate_item(allowed, target);
    if (ImGui::MenuItem(dup.text.c_str(), nullptr, false, dup.enabled)) duplicate = true;
    // The item rectangle is that of the last item submitted, so this must directly follow its menu
    // item.
    note_item("menu-duplicate", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(im_col(allowed ? p.red : p.text_faint)));
    if (ImGui::MenuItem("Löschen", nullptr, false, allowed)) clear = true;
    note_item("menu-clear", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::PopStyleColor();
}

// Must be called right after the control's own item, because the popup below reacts to a right
// click on the last item submitted.
void control_context_menu(SettingsWindow& w, ControlId control, const Response& response, const ImRect& rect) {
    w.control_targets.emplace_back(control, rect);
    if (response.clicked) w.selected_control = control;
    bool allowed = !w.config_error && control_is_bound(w, control);
    // `IsMouseDragging` turns true only past ImGui's drag threshold, so a plain click selects
    // without starting a drag. Testing for an existing source keeps it to one drag at a time.
    if (response.held && !w.drag_source && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && allowed) {
        w.drag_source = control;
        w.selected_control = control;
    }
    std::string menu_id = fmt::format("menu{}_{}", int(control.kind), int(control.index));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    bool duplicate = false, clear = false;
    std::optional<ControlId> target = duplicate_target(w.config, w.edited_page, control);
    if (ImGui::BeginPopupContextItem(menu_id.c_str(), ImGuiPopupFlags_MouseButtonRight)) {
        context_menu_body(control, allowed, target, duplicate, clear);
        ImGui::EndPopup();
    }
    // The target was chosen as unbound, so the copy, requested by the last argument, replaces no
    // assignment.
    if (duplicate && allowed && target) {
        if (config::swap_or_copy_control(w.config, {w.edited_page, control}, {w.edited_page, *target}, true)) {
            w.selected_control = *target;
            set_status(w, fmt::format("{} auf {} dupliziert.", name(control), name(*target)), false);
        }
    }
    if (clear && allowed) {
        clear_control(w, control);
        w.selected_control = control;
        set_status(w, fmt::format("{} geleert.", name(control)), false);
    }
}

// Controls are tested before tabs and the first hit returns, so at most one field is set. A
// control must share the source's kind and differ from it; the tab of the edited page is no
// target.
DropTarget find_drop_target(const SettingsWindow& w, ControlId source, std::optional<ImVec2> pointer) {
    DropTarget t;
    if (!pointer) return t;
    for (const auto& [c, rect] : w.control_targets) {
        if (c.kind == source.kind && c != source && contains(rect, *pointer)) {
            t.control = c;
            return t;
        }
    }
    for (const auto& [page, rect] : w.page_tab_targets) {
        if (page != w.edited_page && contains(rect, *pointer)) {
            t.page = page;
            return t;
        }
    }
    return t;
}

// Announces what a release would do now: a swap on a bound control, a move on a free one, a copy
// whenever `option` is set.
std::string drag_label(const SettingsWindow& w, ControlId source, const DropTarget& target, bool option) {
    if (target.control) {
        if (option) return fmt::format("Kopie auf {}", name(*target.control));
        if (control_is_bound(w, *target.control)) return fmt::format("Tauschen mit {}", name(*target.control));
        return fmt::format("Auf {} legen", name(*target.control));
    }
    if (target.page) {
        return fmt::format("Auf Seite „{}“ {}", page_display_name(w.config, *target.page), option ? "kopieren" : "legen");
    }
    return fmt::format("{} {}", name(source), option ? "kopieren" : "verschieben");
}

void drag_step(SettingsWindow& w, std::optional<ImVec2> pointer, bool button_held, bool option) {
    if (!w.drag_source) return;
    ControlId source = *w.drag_source;
    DropTarget target = find_drop_target(w, source, pointer);
    if (button_held) {
        draw_drag(w, source, target, pointer, option);
        return;
    }
    // The drag ends here even without a pointer, in which case nothing is changed. `source` is a
    // copy, so it survives the reset.
    w.drag_source.reset();
    if (pointer) drop(w, source, target, option);
}

void drag_step(SettingsWindow& w) {
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> pointer;
    if (ImGui::IsMousePosValid(&io.MousePos)) pointer = io.MousePos;
    // Any mouse button keeps the drag alive, so it ends only when the last one is up.
    bool held = std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
    // Alt is read anew each frame, so its state in the release frame decides between copy and
    // move.
    drag_step(w, pointer, held, io.KeyAlt);
}

}  // namespace vestrel::gui
