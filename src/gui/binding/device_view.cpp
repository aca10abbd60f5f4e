/*
 * Draws the assignment page of the settings window, rebuilt each frame from the window's state and
 * a snapshot. device_view sets the order: tabs, device picture, drag step, status line and cards.
 * On the picture, a control first goes through control_area, which handles the pointer and
 * registers the control as a drop target, and is painted afterwards, so its hover and selection
 * already show in the same frame. The target lists must therefore be emptied before the drawing
 * and read after it. Key pictures are kept in the window as textures between frames.
 */
#include "gui/binding/device_view.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"
#include "gui/binding/control_interaction.hpp"
#include "gui/binding/device_canvas.hpp"
#include "gui/binding/pages.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"
#include "render/faces.hpp"
#include "render/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vestrel::gui {

namespace {


// Colours of the device, the same in both appearances.
constexpr Rgba kBody_ = opaque(0x2B2B2E);
constexpr Rgba kBezel = opaque(0x121214);
constexpr Rgba kKeySurface = opaque(0x000000);
constexpr Rgba kKnobFace = opaque(0x141416);
constexpr Rgba kButtonFill = opaque(0x1A1A1C);
constexpr Rgba kButtonHover = opaque(0x262629);
constexpr Rgba kPressedFill = opaque(0x1F5C30);
constexpr Rgba kCapFill = opaque(0x3C3C40);
constexpr Rgba kCapHover = opaque(0x48484D);
constexpr Rgba kLabelText = opaque(0xC7C7CC);
constexpr Rgba kFreeText = opaque(0x8E8E93);
constexpr Rgba kPressedRing = opaque(0x30D158);
constexpr Rgba kSelectedRing = opaque(0x0A84FF);
constexpr Rgba kBodyOutline = white_alpha(26);
constexpr Rgba kButtonOutline = white_alpha(28);
constexpr Rgba kCapOutline = white_alpha(34);
constexpr Rgba kKeyHover = white_alpha(18);
constexpr Rgba kKnobShadow = black_alpha(90);
constexpr float kRingWidth = 2.5f;
constexpr float kCanvasAreaRounding = 16.0f;
constexpr size_t kButtonLabelChars = 13;
constexpr size_t kBigKnobLabelChars = 18;
constexpr size_t kSmallKnobLabelChars = 13;
constexpr size_t kRecentEntries = 3;
constexpr size_t kRecentEntryChars = 70;

const char* kIntro =
    "Klick ein Bedienelement an, um es zu belegen. Zieh eine Belegung auf ein anderes Bedienelement oder eine "
    "Seite, um sie zu verschieben – mit gedrückter Wahltaste wird kopiert.";

bool is_pressed(const Snapshot& snap, ControlId c) { return snap.pressed.count(c) > 0; }

// Pressed comes from the snapshot, selected from the window. A control that is both gets the green
// ring, because pressed is tested first; one that is neither gets none.
std::optional<Rgba> ring_colour(const SettingsWindow& w, const Snapshot& snap, ControlId c) {
    if (is_pressed(snap, c)) return kPressedRing;
    if (w.selected_control == c) return kSelectedRing;
    return std::nullopt;
}

void control_tooltip(const Response& r, ImGuiID id, ControlId c) {
    if (r.hovered) hover_tooltip(true, id, config::control_name(c));
}

// The control's interaction area, kept for the frame's drag step.
Response control_area(SettingsWindow& w, ControlId c, const ImRect& rect) {
    // Only the visible part may react, so a control scrolled halfway out of the window takes no
    // clicks beyond the edge. The full rectangle is put back into the response below, as callers
    // need the uncut geometry.
    ImRect clipped = rect;
    clipped.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
    // Kind and index together keep the ids distinct: key 1 and button 1 share an index but not an
    // id. The tooltip hashes the same string further down.
    std::string id = fmt::format("control{}_{}", int(c.kind), int(c.index));
    Response r = interact(id, clipped);
    r.rect = rect;
    control_context_menu(w, c, r, rect);
    control_tooltip(r, ImGui::GetID(id.c_str()), c);
    return r;
}

// Moves a coordinate to the nearest framebuffer pixel. At scale 2, 10.3 becomes 20.6, rounds to 21
// and returns as 10.5. A scale of zero or less counts as 1, which avoids a division by zero.
float pixel_round(float v) {
    float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    if (scale <= 0) scale = 1;
    return std::round(v * scale) / scale;
}

// Paints from back to front: bezel, black surface, picture, hover tint, ring. The interaction
// comes before all of them because the tint and the ring depend on its result.
void draw_key(SettingsWindow& w, const Snapshot& snap, const CanvasMap& m, uint8_t i) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ControlId c{ControlKind::Key, i};
    ImRect sq = m.rect(key_units(i));
    Response r = control_area(w, c, sq);
    float s = m.s;
    float bezel_r = rounded_radius(15 * s);
    ImRect bezel(ImVec2(sq.Min.x - 3 * s, sq.Min.y - 3 * s), ImVec2(sq.Max.x + 3 * s, sq.Max.y + 3 * s));
    dl->AddRectFilled(bezel.Min, bezel.Max, im_col(kBezel), bezel_r);
    dl->AddRectFilled(sq.Min, sq.Max, im_col(kKeySurface), rounded_radius(12 * s));

    render::KeyFace face = preview_face(w, snap, i);
    // Without a texture the key simply stays black. The picture is inset by 11 % on each side,
    // about 9.5 points for an 86-point key, and its corners are rounded to pixels so that it is
    // not smeared across pixel borders.
    if (auto tex = key_texture(w, i, face)) {
        float inset = 0.11f * sq.GetWidth();
        ImVec2 a(pixel_round(sq.Min.x + inset), pixel_round(sq.Min.y + inset));
        ImVec2 b(pixel_round(sq.Max.x - inset), pixel_round(sq.Max.y - inset));
        dl->AddImageRounded(*tex, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounded_radius(2 * s));
    }
    if (r.hovered) dl->AddRectFilled(sq.Min, sq.Max, im_col(kKeyHover), rounded_radius(12 * s));
    if (auto ring = ring_colour(w, snap, c)) {
        // The bezel's 3 units grow with the scale, but the ring's distance from it and its width
        // are fixed in points, so the ring looks equally strong at any size.
        ImVec2 a(bezel.Min.x - 3, bezel.Min.y - 3), b(bezel.Max.x + 3, bezel.Max.y + 3);
        stroke_centred(dl, a, b, *ring, ring_radius(bezel_r), kRingWidth);
    }
}

void draw_button(SettingsWindow& w, const Snapshot& snap, const CanvasMap& m, uint8_t i) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ControlId c{ControlKind::Button, i};
    ImRect r = m.rect(button_units(i));
    Response resp = control_area(w, c, r);
    float s = m.s;
    float radius = rounded_radius(kButtonRadius * s);
    // Pressed takes precedence over hover, so a button held on the device stays green under the
    // pointer.
    Rgba fill = is_pressed(snap, c) ? kPressedFill : resp.hovered ? kButtonHover : kButtonFill;
    dl->AddRectFilled(r.Min, r.Max, im_col(fill), radius);
    stroke_inside(dl, r.Min, r.Max, kButtonOutline, radius, 1.0f);

    // The start page's record stands in only when the edited page has no record for the button. A
    // record without an action still counts as one and shows "frei" rather than the start page's
    // label.
    const config::ButtonConfig* rec = config::page_button(w.config, w.edited_page, i);
    if (!rec) rec = config::page_button(w.config, 0, i);
    FontSpec ft{Family::Proportional, 11.5f * s};
    if (rec && rec->action) {
        draw_text_centred(dl, r.GetCenter(), ft, kLabelText,
                          truncate_chars(config::action_short_label(*rec->action), kButtonLabelChars));
    } else {
        draw_text_centred(dl, r.GetCenter(), ft, kFreeText, "frei");
    }
    if (auto ring = ring_colour(w, snap, c)) {
        stroke_centred(dl, ImVec2(r.Min.x - 3, r.Min.y - 3), ImVec2(r.Max.x + 3, r.Max.y + 3), *ring,
                       ring_radius(radius), kRingWidth);
    }
}

std::optional<std::string> short_label(const std::optional<config::Action>& a) {
    if (!a) return std::nullopt;
    return config::action_short_label(*a);
}

void draw_knob(SettingsWindow& w, const Snapshot& snap, const CanvasMap& m, uint8_t k) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ControlId c{ControlKind::Knob, k};
    KnobUnits ku = knob_units(k);
    float s = m.s;
    ImVec2 centre = m.at(ku.centre.x, ku.centre.y);
    float r = ku.radius * s;
    // The interaction area is the square around the circle, so its corners react as well. The
    // rectangle is built from the scaled radius, without the shadow and the ring.
    Response resp = control_area(w, c, ImRect(ImVec2(centre.x - r, centre.y - r), ImVec2(centre.x + r, centre.y + r)));
    dl->AddCircleFilled(ImVec2(centre.x, centre.y + 3 * s), r, im_col(kKnobShadow), 64);
    dl->AddCircleFilled(centre, r, im_col(kKnobFace), 64);
    // The same 5 units are taken off in knob_indicator. Both must change together, or the
    // indicator no longer fits the cap.
    float cap = (ku.radius - 5) * s;
    Rgba cap_fill = is_pressed(snap, c) ? kPressedFill : resp.hovered ? kCapHover : kCapFill;
    dl->AddCircleFilled(centre, cap, im_col(cap_fill), 64);
    dl->AddCircle(centre, cap - 0.5f, im_col(kCapOutline), 64, 1.0f);

    // A knob without an entry counts as 0, which gives the upright indicator in its idle colour.
    auto turns = snap.knob_turns.find(k);
    int32_t counter = turns == snap.knob_turns.end() ? 0 : turns->second;
    KnobIndicator ind = knob_indicator(centre, ku.radius, s, counter);
    dl->AddLine(ind.from, ind.to, im_col(ind.colour), ind.width);
    if (auto ring = ring_colour(w, snap, c)) dl->AddCircle(centre, r + 3.5f, im_col(*ring), 64, kRingWidth);

    const config::KnobConfig* rec = config::page_knob(w.config, w.edited_page, k);
    std::optional<std::string> turn, press;
    if (rec) {
        // One label stands for both directions: clockwise if it has an action, otherwise
        // counterclockwise. If both are assigned, only the clockwise one is shown.
        turn = short_label(rec->cw);
        if (!turn) turn = short_label(rec->ccw);
        press = short_label(rec->press);
    }
    if (k == 1) {
        FontSpec first{Family::Semibold, 12.5f * s};
        std::string text = turn ? truncate_chars(*turn, kBigKnobLabelChars) : "frei";
        draw_text_centred(dl, ImVec2(centre.x, centre.y + r + 16 * s), first, kLabelText, text);
        // press holds a value here, because short_label returns one whenever the action is set.
        // Unlike the turn label, an unassigned press gets no "frei" line.
        if (rec && rec->press) {
            FontSpec second{Family::Proportional, 11.0f * s};
            draw_text_centred(dl, ImVec2(centre.x, centre.y + r + 32 * s), second, kFreeText,
                              fmt::format("Drücken: {}", truncate_chars(*press, kBigKnobLabelChars)));
        }
    } else {
        FontSpec ft{Family::Proportional, 11.0f * s};
        // The small knobs have room for one line only, so the press action appears just when
        // neither direction is assigned.
        std::optional<std::string> text = turn ? turn : press;
        draw_text_centred(dl, ImVec2(centre.x, centre.y + r + 13 * s), ft, text ? kLabelText : kFreeText,
                          text ? truncate_chars(*text, kSmallKnobLabelChars) : "frei");
    }
}

void device_canvas(SettingsWindow& w, const Snapshot& snap) {
    const Palette& p = current_palette();
    float width = area_width();
    float height = canvas_area_height(width);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect area(pos, ImVec2(pos.x + width, pos.y + height));
    // Reserves the whole area in the layout under id 0, so the background is not an item of its
    // own to click; the controls add theirs on top of it.
    ImGui::ItemSize(area.GetSize());
    ImGui::ItemAdd(area, 0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(area.Min, area.Max, im_col(p.device_bg), kCanvasAreaRounding);

    CanvasMap m = canvas_map(area);
    float s = m.s;
    ImVec2 body_min = m.at(0, 0), body_max = m.at(kCanvasWidth, kCanvasHeight);
    float body_r = rounded_radius(kBodyRadius * s);
    // The shadow has to be drawn before the body, which then covers its middle. It is stronger in
    // the dark palette, 150 against 70.
    draw_shadow(dl, body_min, body_max, body_r,
                Shadow{ImVec2(0, 16), 40.0f, 0.0f, p.is_dark ? black_alpha(150) : black_alpha(70)});
    dl->AddRectFilled(body_min, body_max, im_col(kBody_), body_r);
    stroke_inside(dl, body_min, body_max, kBodyOutline, body_r, 1.0f);

    // Each control adds its rectangle again while it is drawn. Without clearing, rectangles of
    // earlier frames would pile up and a drop could land on an outdated position.
    w.control_targets.clear();
    for (uint8_t i = 0; i < 6; ++i) draw_key(w, snap, m, i);
    for (uint8_t i = 0; i < 3; ++i) draw_button(w, snap, m, i);
    for (uint8_t k : kKnobDrawOrder) draw_knob(w, snap, m, k);
}

}  // namespace

// Overlay faces belong to the page in the snapshot, so they are used only while that page is also
// the one being edited. Otherwise the face is made from the configuration.
render::KeyFace preview_face(const SettingsWindow& w, const Snapshot& snap, uint8_t key) {
    if (snap.page == w.edited_page) {
        auto it = snap.overlay_faces.find(key);
        if (it != snap.overlay_faces.end()) return it->second;
    }
    std::optional<config::KeyConfig> rec;
    // A key without a record on the edited page passes on an empty optional; there is no fallback
    // to the start page here, unlike in draw_button.
    if (const config::KeyConfig* k = config::page_key(w.config, w.edited_page, key)) rec = *k;
    static const audio::AudioStatus kNoAudio{};
    return render::live_value_face(rec, w.config, snap.audio_status ? *snap.audio_status : kNoAudio);
}

// The cache has one entry per key index, not per page. Comparing the whole face decides whether it
// still fits, so after a page change a key with an equal face keeps its texture and any other is
// rendered again. A fitting entry is returned even if the font or the texture store is absent.
std::optional<ImTextureID> key_texture(SettingsWindow& w, uint8_t key, const render::KeyFace& face) {
    auto it = w.key_textures.find(key);
    if (it != w.key_textures.end() && it->second.face == face) return it->second.texture.id();
    if (!w.preview_font || !w.platform.textures) return std::nullopt;
    render::RgbImage image = render::render_key_image(face, *w.preview_font);
    ImTextureID id = w.platform.textures->create(image, fmt::format("key-{}", key));
    w.key_textures.insert_or_assign(key, KeyTexture{face, Texture(w.platform.textures, id)});
    return id;
}

void set_status(SettingsWindow& w, std::string text, bool error) {
    w.status_message = StatusMessage{std::move(text), error, w.platform.now()};
}

FileChoice file_choice(SettingsWindow& w) {
    // The callback holds the window by reference, so the returned object must not outlive it.
    // Errors reach the user through the status line.
    return FileChoice{w.platform.dialogs, [&w](const Error& e) { set_status(w, fmt::format("{:#}", e), true); }};
}

void status_line(SettingsWindow& w) {
    if (!w.status_message) return;
    // The message is removed here, while drawing, so it can only expire when a frame is drawn.
    // That is why a repaint is requested below as long as one is shown; without it, an idle window
    // could keep the message past its time.
    if (!status_message_fresh(w.status_message->created, w.platform.now())) {
        w.status_message.reset();
        return;
    }
    vspace(4.0f);
    status_line_row(w.status_message->text, w.status_message->error);
    if (w.platform.host) w.platform.host->request_repaint_after(kStatusRepaint);
}

void status_line_row(std::string_view text, bool error) {
    const Palette& p = current_palette();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    StyledText glyph = symbol_text(symbol_glyph(error ? "warning-circle" : "check-circle"), 15.0f);
    ImVec2 gs = text_size(glyph.font, glyph.text);
    ImVec2 ts = text_size(kBody, text);
    // The taller of symbol and text sets the row height, and both are centred on the same line, so
    // neither sticks out of the reserved row.
    float h = std::max(gs.y, ts.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = pos.x + 4.0f, cy = pos.y + h / 2;
    draw_text_left_centred(dl, x, cy, glyph.font, error ? p.red : p.green, glyph.text);
    draw_text_left_centred(dl, x + gs.x + kItemSpacing, cy, kBody, error ? p.red : p.text, text);
    ImGui::ItemSize(ImVec2(area_width(), h));
}

void brightness_card(SettingsWindow& w, const Snapshot& snap) {
    const Palette& p = current_palette();
    uint8_t configured = w.config.brightness;
    card([&] {
        ImVec2 pos = ImGui::GetCursorScreenPos();
        float width = area_width();
        float cy = pos.y + kRowHeight / 2;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        StyledText sun = symbol_text(symbol_glyph("sun"), 16.0f);
        float x = pos.x;
        draw_text_left_centred(dl, x, cy, sun.font, p.text_secondary, sun.text);
        x += text_size(sun.font, sun.text).x + kRowGap;
        draw_text_left_centred(dl, x, cy, kBody, p.text, "Display-Helligkeit");
        x += text_size(kBody, "Display-Helligkeit").x + kRowGap;
        // The live value appears only while it differs from the configured one: with 60 configured
        // and 45 in the snapshot, the row adds "per Regler gerade 45 %".
        if (snap.brightness != configured) {
            std::string live = fmt::format("per Regler gerade {} %", snap.brightness);
            draw_text_left_centred(dl, x, cy, kBody, p.text_secondary, live);
            x += text_size(kBody, live).x + kRowGap;
        }
        RightToLeft rtl(x, pos.x + width, cy);
        // The slider works on an int copy, which is written back only when it reports a change.
        // The clamp keeps the cast to eight bits from wrapping, as 256 would become 0.
        int value = w.config.brightness;
        rtl.place(ImVec2(value_slider_width(100, " %"), kMinInteractSize.y));
        if (value_slider("brightness", value, 0, 100, " %")) w.config.brightness = uint8_t(std::clamp(value, 0, 255));
        // Placing the slider moved the cursor, so it returns to the row's start before the full
        // row is reserved.
        ImGui::SetCursorScreenPos(pos);
        ImGui::ItemSize(ImVec2(width, kRowHeight));
    });
}

void recent_entries(const Snapshot& snap) {
    std::vector<engine::LogEntry> items = collect_flagged_items(snap.log_ring, kRecentEntries);
    if (items.empty()) return;
    const Palette& p = current_palette();
    section_header("Zuletzt");
    card([&] {
        // The items come newest first and are walked from the end, so the newest stands at the
        // bottom. The test precedes the decrement: three items give n = 2, 1, 0, and the unsigned
        // counter is not used after wrapping.
        for (size_t n = items.size(); n-- > 0;) {
            const engine::LogEntry& e = items[n];
            ImVec2 pos = ImGui::GetCursorScreenPos();
            float width = area_width();
            float cy = pos.y + kRowHeight / 2;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            std::string_view name = e.level == 2 ? "check-circle" : e.level == 3 ? "warning-circle" : "circle";
            Rgba colour = e.level == 2 ? p.green : e.level == 3 ? p.red : p.text_faint;
            StyledText glyph = symbol_text(symbol_glyph(name), 15.0f);
            draw_text_left_centred(dl, pos.x, cy, glyph.font, colour, glyph.text);
            float x = pos.x + text_size(glyph.font, glyph.text).x + kRowGap;
            std::string time = entry_time_label(e);
            FontSpec time_spec{Family::Proportional, 11.5f};
            float time_w = text_size(time_spec, time).x;
            draw_text_left_centred(dl, pos.x + width - time_w, cy, time_spec, p.text_faint, time);
            // The time is measured first, because the text may only fill the space between the
            // symbol and the time. The character limit alone would not ensure that in a narrow
            // window.
            ImGui::PushClipRect(ImVec2(x, pos.y), ImVec2(pos.x + width - time_w - kRowGap, pos.y + kRowHeight), true);
            draw_text_left_centred(dl, x, cy, kBody, p.text, truncate_chars(e.text, kRecentEntryChars));
            ImGui::PopClipRect();
            ImGui::ItemSize(ImVec2(width, kRowHeight));
            // The last row, n = 0, gets no separator. ItemSize has already moved the cursor past
            // the item spacing, so half of it is subtracted to centre the line in the gap.
            if (n > 0) {
                ImVec2 lp = ImGui::GetCursorScreenPos();
                float half_gap = kItemSpacing / 2;
                dl->AddRectFilled(ImVec2(lp.x - kCardMargin.x, lp.y - half_gap - 0.5f),
                                  ImVec2(lp.x + width + kCardMargin.x, lp.y - half_gap + 0.5f), im_col(p.separator));
            }
        }
    });
}

void device_view(SettingsWindow& w, const Snapshot& snap) {
    const Palette& p = current_palette();
    page_heading("Belegung");
    label(kIntro, kBody, p.text_secondary, area_width());
    vspace(6.0f);
    config_error_frame(w);
    w.page_tab_targets.clear();
    PageRequests requests;
    page_tabs(w, snap, requests);
    // Requests gathered while the tabs are drawn are carried out before the canvas, so the picture
    // already reflects them in this frame.
    run_page_requests(w, requests);
    vspace(2.0f);
    device_canvas(w, snap);
    // Must follow the canvas, which has just refilled the control targets and may itself have
    // started the drag.
    if (w.drag_source) drag_step(w);
    if (auto line = saver_line(snap.saver_state)) help_text(*line);
    status_line(w);
    vspace(8.0f);
    brightness_card(w, snap);
    // Page 0 is the start page and gets no editor card.
    if (w.edited_page >= 1) page_editor_card(w);
    recent_entries(snap);
}

}  // namespace vestrel::gui
