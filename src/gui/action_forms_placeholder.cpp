// Stand-in bodies for the action forms until the forms are written: each
// draws nothing.
#include "gui/action_forms.hpp"

namespace vestrel::gui {

// Empty bodies leave the action as it is, so with these linked in, the editor's kind drop-down
// still sets an action's defaults but its fields can't be edited. The signatures equal those in
// src/gui/binding/action_forms.cpp, so a program can link one of the two files, not both. Mute,
// CycleOutput, CycleInput, MicMute, Vpn and Sequence have no entry because KindForm calls no form
// function for them.
void volume_form(config::action::Volume&, const ActionEditorCtx&) {}
void set_output_form(config::action::SetOutput&, const ActionEditorCtx&) {}
void set_input_form(config::action::SetInput&, const ActionEditorCtx&) {}
void media_form(config::action::Media&, const ActionEditorCtx&) {}
void app_form(config::action::App&, const ActionEditorCtx&) {}
void open_form(config::action::Open&, const ActionEditorCtx&) {}
void hotkey_form(config::action::Hotkey&, const ActionEditorCtx&) {}
void shell_form(config::action::Shell&, const ActionEditorCtx&) {}
void page_form(config::action::Page&, const ActionEditorCtx&) {}
void brightness_form(config::action::Brightness&, const ActionEditorCtx&) {}
void ha_form(config::action::Ha&, const ActionEditorCtx&) {}
void ha_adjust_form(config::action::HaAdjust&, const ActionEditorCtx&) {}
void gitlab_form(config::action::Gitlab&, const ActionEditorCtx&) {}
void http_form(config::action::Http&, const ActionEditorCtx&) {}
void mqtt_form(config::action::Mqtt&, const ActionEditorCtx&) {}
void obs_form(config::action::Obs&, const ActionEditorCtx&) {}
void delay_form(config::action::Delay&, const ActionEditorCtx&) {}

}  // namespace vestrel::gui
