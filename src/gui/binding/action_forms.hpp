// The forms of the action kinds: the rows below the action editor's first
// row. The action editor calls exactly one of them per frame, the one of the
// action's kind, in the current layout area (ImGui's current window and the
// innermost `UiContext::area_right`), with the action edited in place and the
// editor context. Each form starts every row (and every multi-line block with
// its label) with a `separator_line`, draws its own warning lines, and
// returns nothing. The kinds without fields (mute, cycle_output,
// cycle_input, mic_mute, vpn) have no form; `sequence` is drawn by the editor
// itself.
#pragma once

#include "config/records.hpp"
#include "gui/binding/action_editor_ctx.hpp"

namespace vestrel::gui {

void volume_form(config::action::Volume& a, const ActionEditorCtx& ctx);
void set_output_form(config::action::SetOutput& a, const ActionEditorCtx& ctx);
void set_input_form(config::action::SetInput& a, const ActionEditorCtx& ctx);
void media_form(config::action::Media& a, const ActionEditorCtx& ctx);
void app_form(config::action::App& a, const ActionEditorCtx& ctx);
void open_form(config::action::Open& a, const ActionEditorCtx& ctx);
void hotkey_form(config::action::Hotkey& a, const ActionEditorCtx& ctx);
void shell_form(config::action::Shell& a, const ActionEditorCtx& ctx);
void page_form(config::action::Page& a, const ActionEditorCtx& ctx);
void brightness_form(config::action::Brightness& a, const ActionEditorCtx& ctx);
void ha_form(config::action::Ha& a, const ActionEditorCtx& ctx);
void ha_adjust_form(config::action::HaAdjust& a, const ActionEditorCtx& ctx);
void gitlab_form(config::action::Gitlab& a, const ActionEditorCtx& ctx);
void http_form(config::action::Http& a, const ActionEditorCtx& ctx);
void mqtt_form(config::action::Mqtt& a, const ActionEditorCtx& ctx);
void obs_form(config::action::Obs& a, const ActionEditorCtx& ctx);
void delay_form(config::action::Delay& a, const ActionEditorCtx& ctx);

}  // namespace vestrel::gui
