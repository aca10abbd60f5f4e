/*
 * Ties a UiContext to the ImGui context it creates by storing its own address in `io.UserData`,
 * where `current_ui` finds it again. Switching ImGui's current context therefore switches the
 * companion too.
 */
#include "gui/widgets/ui_context.hpp"

#include <imgui.h>

#include <cassert>

namespace vestrel::gui {

UiContext::UiContext(ImFontAtlas* atlas, const FontSet* f, WindowHost* h) : fonts(f), host(h) {
    imgui = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.UserData = this;
    // Needs the new context to be current already, since the style is copied into whichever one
    // is.
    apply_appearance(theme, theme.preference);
}

UiContext::~UiContext() {
    // GetIO belongs to the current context, so another context's link must be left alone.
    if (ImGui::GetCurrentContext() == imgui) ImGui::GetIO().UserData = nullptr;
    ImGui::DestroyContext(imgui);
}

UiContext* current_ui() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<UiContext*>(ImGui::GetIO().UserData);
}

UiContext& ui() {
    UiContext* u = current_ui();
    assert(u && "no UiContext for the current ImGui context");
    return *u;
}

void note_item(std::string_view id, const ImRect& rect) {
    UiContext* u = current_ui();
    if (u && u->note_items) u->items.emplace_back(std::string(id), rect);
}

ImFont* font_of(FontSpec ft) {
    UiContext* u = current_ui();
    if (!u || !u->fonts) return ImGui::GetFont();
    ImFont* f = u->fonts->font(ft);
    return f ? f : ImGui::GetFont();
}

}  // namespace vestrel::gui
