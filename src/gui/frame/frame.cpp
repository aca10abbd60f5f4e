#include "gui/frame/frame.hpp"

#include "config/store.hpp"
#include "core/unicode.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/binding/symbol_picker.hpp"
#include "gui/frame/unsaved.hpp"
#include "gui/frame/window_requests.hpp"
#include "gui/panels/panels.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

namespace vestrel::gui {

namespace {

constexpr float kInspectorWidth = 356.0f;
constexpr float kPinnedMaxWidth = 800.0f;  // as wide as the sections' content at most

struct Margins {
    float left, right, top, bottom;
};
constexpr Margins kSidebarMargins{10, 10, 42, 12};
constexpr Margins kInspectorMargins{0, 20, 34, 0};
constexpr Margins kCentralMargins{24, 24, 34, 18};

// A side or central panel: a fixed window filled with `fill`, its content in
// a child area inside the margins, scrolling vertically when asked; what
// `pinned` draws (given the width) stays above that area.
void panel(const char* id, const ImRect& rect, Rgba fill, Margins m, bool scroll, const std::function<void()>& content,
           const std::function<void(float)>& pinned = {}) {
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(im_col(fill)));
    constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin(id, nullptr, kFixed);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::SetCursorPos(ImVec2(m.left, m.top));
    ImVec2 inner(std::max(1.0f, rect.GetWidth() - m.left - m.right), std::max(1.0f, rect.GetHeight() - m.top - m.bottom));
    if (pinned) {
        pinned(inner.x);
        inner.y = std::max(1.0f, inner.y - (ImGui::GetCursorPosY() - m.top));
        ImGui::SetCursorPosX(m.left);
    }
    if (scroll) {
        begin_scroll_area("content", inner);
        content();
        end_scroll_area();
    } else {
        ImGui::BeginChild("content", inner, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        content();
        ImGui::EndChild();
    }
    ImGui::End();
}

// Takes everything the engine reported since the last frame, with the
// snapshot: a reload (held aside until the changes sent before it are
// answered, then adopted or asked about), the reports of saves, the file's
// error and the outcomes of saves.
void take_engine_reports(SettingsWindow& w, Snapshot& snap) {
    std::optional<config::Config> reloaded;
    w.engine_shared.with_state([&](engine::SharedState& s) {
        reloaded = std::move(s.reloaded_config);
        s.reloaded_config.reset();
        snap = s;
    });
    reload_reported(w, std::move(reloaded), snap);
    saves_reported(w, snap);
    // A file that broke (or came right) after the start: the same error
    // state as at the start, adopted once per change. A reload that waits
    // for the user's answer is no longer what the file holds once it broke.
    if (snap.config_error_changes != w.config_error_seen) {
        w.config_error_seen = snap.config_error_changes;
        w.config_error = snap.config_error;
        if (w.config_error) {
            w.reload_in_question.reset();
            w.file_beside_copy.reset();
            w.reload_awaiting_answers.reset();
        }
    }
    save_outcomes_reported(w, snap);
    // Every reload taken and not held aside is shown (adopted, asked about,
    // or ended by the file's error).
    if (!w.reload_awaiting_answers) w.reloads_shown = snap.reloaded_config_changes;
}

// Rename sessions remember where the references to a name stand: they end
// when another record comes under the name fields (another page or control
// in the section "Belegung") and when the whole configuration is replaced.
// The text fields themselves drop what they kept of a text that something
// else replaced (themed_text_edit), so that a field whose text stayed keeps
// its edit.
void scope_rename_sessions(SettingsWindow& w) {
    bool belegung = w.section == Section::Belegung;
    auto scope = std::make_tuple(belegung ? w.edited_page : 0, belegung ? w.selected_control : std::nullopt,
                                 w.config_generation);
    if (scope == w.rename_scope) return;
    if (std::get<2>(scope) != std::get<2>(w.rename_scope)) w.mqtt_rename.reset();
    w.rename_scope = scope;
    w.page_rename.reset();
}

// Puts the configuration's appearance in force when it changed: at the
// frame's start (a reload), so that the frame is drawn in it, and at its end
// (a change in the frame), with another frame to show it.
void follow_appearance(SettingsWindow& w, bool repaint) {
    if (w.config.appearance == w.applied_appearance) return;
    w.applied_appearance = w.config.appearance;
    UiContext* u = current_ui();
    if (!u) return;
    apply_appearance(u->theme, w.applied_appearance);
    if (repaint && w.platform.host) w.platform.host->request_repaint();
}

void follow_engine_page(SettingsWindow& w, const Snapshot& snap) {
    if (snap.page == w.engine_page_seen) return;
    w.engine_page_seen = snap.page;
    if (snap.page != w.edited_page && snap.page <= w.config.pages.size()) {
        w.edited_page = snap.page;
        w.page_sent = snap.page;
        w.drag_source.reset();
    }
}

void reload_preview_font(SettingsWindow& w) {
    if (w.config.font == w.preview_font_path) return;
    w.preview_font_path = w.config.font;
    w.preview_font.reset();
    if (w.platform.load_font) {
        auto font = w.platform.load_font(w.config.font);
        if (font) w.preview_font.emplace(std::move(*font));
    }
    w.key_textures.clear();
}

void section_panels(SettingsWindow& w, const Snapshot& snap, const ImRect& rest) {
    const Palette& p = current_palette();
    ImRect central = rest;
    if (w.section == Section::Belegung) {
        ImRect inspector(ImVec2(rest.Max.x - kInspectorWidth, rest.Min.y), rest.Max);
        panel("inspector", inspector, p.window_bg, kInspectorMargins, true, [&] { binding_inspector(w, snap); });
        central.Max.x = inspector.Min.x;
    }
    auto content = [&] {
        switch (w.section) {
            case Section::Belegung: device_view(w, snap); break;
            case Section::Audio: audio_panel(w, snap); break;
            case Section::Dienste: services_panel(w, snap); break;
            case Section::Geraet: device_panel(w, snap); break;
            case Section::Allgemein: general_panel(w, snap); break;
        }
    };
    // What the user must know about the file stays in sight above the
    // scrolling content: in every section a failed save and a kept copy, in
    // the sections with settings why nothing is saved.
    const bool settings = w.section != Section::Geraet;
    auto pinned = [&](float width) { pinned_notices(w, std::min(width, kPinnedMaxWidth), settings); };
    panel("central", central, p.window_bg, kCentralMargins, settings, content, pinned);
}

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

}  // namespace

std::optional<std::string> config_validity(const config::Config& cfg) {
    for (const auto* list : {&cfg.audio.outputs, &cfg.audio.inputs}) {
        for (const auto& entry : *list) {
            if (blank(entry.match)) return std::string("Suchtext fehlt");
        }
    }
    if (auto e = config::check_mqtt_servers(cfg.mqtt.servers)) return e;
    if (auto e = config::check_page_names(cfg)) return e;
    return std::nullopt;
}

void config_replaced(SettingsWindow& w) {
    ++w.config_generation;
    if (UiContext* u = current_ui()) ++u->texts_replaced;
}

bool may_save(const SettingsWindow& w) { return !w.config_error && !config_validity(w.config); }

void send_config(SettingsWindow& w, bool overwrite_faulty_file) {
    auto sent = std::make_shared<config::Config>(w.config);
    w.last_sent = sent;
    ++w.applies_sent;
    send_gui_command(*w.engine_link,
                     engine::command::ApplyConfig{std::move(sent), overwrite_faulty_file, w.reloads_shown});
}

void window_logic(SettingsWindow& w) {
    WindowHost* host = w.platform.host;
    if (!w.menu_bar_tried) {
        w.menu_bar_tried = true;
        Result<std::unique_ptr<StatusItem>> item =
            w.platform.menus ? build_tray_menu(*w.platform.menus, bring_to_front_callback(w.requests),
                                               quit_request_callback(w.requests))
                             : Result<std::unique_ptr<StatusItem>>(fail("kein Menüsystem"));
        if (item) {
            w.menu_bar_icon = std::move(*item);
        } else {
            if (w.platform.print_error) {
                w.platform.print_error(fmt::format("Menüleisten-Symbol nicht verfügbar: {:#}\n", item.error()));
            }
            w.hidden_frames = 0;
        }
    }
    if (w.hidden_frames > 0) {
        --w.hidden_frames;
        if (host) {
            host->set_visible(false);
            host->request_repaint();
        }
    }
    if (w.menu_bar_icon && host && host->close_requested()) {
        host->cancel_close();
        host->set_visible(false);
    }
    quit_requests(w);
}

FrameStart begin_frame(SettingsWindow& w) {
    FrameStart f;
    take_engine_reports(w, f.snapshot);
    f.before = w.config;
    follow_engine_page(w, f.snapshot);
    scope_rename_sessions(w);
    reload_preview_font(w);
    follow_appearance(w, false);
    return f;
}

void draw_window(SettingsWindow& w, const Snapshot& snap) {
    const Palette& p = current_palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImRect whole(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
    ImRect side(whole.Min, ImVec2(whole.Min.x + kSidebarWidth, whole.Max.y));
    panel("sidebar", side, p.sidebar_bg, kSidebarMargins, false, [&] { sidebar(w, snap); });
    section_panels(w, snap, ImRect(ImVec2(side.Max.x, whole.Min.y), whole.Max));
    symbol_picker_host(w);
    quit_question_host(w);
    reload_question_host(w);
}

void end_frame(SettingsWindow& w, const config::Config& before) {
    follow_appearance(w, true);
    if (w.edited_page > w.config.pages.size()) w.edited_page = 0;
    bool allowed = may_save(w);
    if (allowed && w.config != before && !w.skip_send_at_frame_end) send_config(w);
    w.skip_send_at_frame_end = false;
    if (allowed && w.edited_page != w.page_sent) {
        w.page_sent = w.edited_page;
        send_gui_command(*w.engine_link, engine::command::ShowPage{w.edited_page});
    }
}

void main_window_update(SettingsWindow& w) {
    FrameStart f = begin_frame(w);
    draw_window(w, f.snapshot);
    end_frame(w, f.before);
}

}  // namespace vestrel::gui
