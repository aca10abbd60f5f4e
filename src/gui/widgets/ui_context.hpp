// The per-window companion of an ImGui context: the theme state, the baked
// fonts and the host the frame asks for repaints. The window host and the
// tests create one beside each ImGui context; the widgets reach it through
// `ui()`.
#pragma once

#include "gui/platform/cursors.hpp"
#include "gui/platform/hotkey_recorder.hpp"
#include "gui/widgets/fonts.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <utility>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct ImGuiContext;
struct ImFontAtlas;

namespace vestrel::gui {

class WindowHost;

class UiContext {
public:
    // A new ImGui context made current, drawing with the given atlas (built by
    // `fonts`) and asking `host` for repaints. No imgui.ini is read or written.
    UiContext(ImFontAtlas* atlas, const FontSet* fonts, WindowHost* host);
    ~UiContext();
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    ImGuiContext* imgui = nullptr;
    ThemeState theme;
    const FontSet* fonts = nullptr;
    WindowHost* host = nullptr;
    // Right edges of the nested layout areas (cards narrow the area by their
    // margin); widgets measure their available width against the innermost.
    std::vector<float> area_right;
    // When set, the widgets note where they were drawn, by id, for the frame
    // (emptied by the caller): automation and tests find controls by it.
    bool note_items = false;
    // A pointer shape ImGui lacks, wanted for this frame (drag and copy).
    CursorShape cursor = CursorShape::None;
    std::vector<std::pair<std::string, ImRect>> items;
    // The key presses since the last frame, in order (no repeats, no
    // modifier keys on their own): the window system's key callback adds
    // them, the frame's owner empties the list after the frame, and the
    // hotkey recorder takes them out while it records.
    std::vector<KeyPress> key_presses;
    // Texts that fields keep by id between frames while they are edited (the
    // toolkit's own storage holds numbers only).
    std::map<ImGuiID, std::string> text_memory;
    // The text field that owns the toolkit's one edit state (its undo
    // history, caret and selection): its id, its text as it left it when it
    // was last drawn, whether it changed that text then, and the count of
    // `texts_replaced` then (`themed_text_edit`).
    struct EditedField {
        ImGuiID id = 0;
        std::string text;
        bool changed = false;
        uint64_t texts_replaced = 0;
    };
    EditedField edited_field;
    // Counts the times the window replaced all the texts under its fields at
    // once (a configuration reloaded from disk, a loaded backup): a field's
    // text that differs from the one it left is then someone else's, even
    // right after the field's own change.
    uint64_t texts_replaced = 0;
    // Characters typed while a field that takes them was not yet focused,
    // kept by the field's id until it has the focus.
    std::map<ImGuiID, std::vector<ImWchar>> held_characters;
    // The item the pointer rests on for a hover text: since when (ImGui's
    // time) and the last frame it was seen in.
    ImGuiID tooltip_item = 0;
    double tooltip_since = 0.0;
    int tooltip_frame = -1;
    // The frame's draw lists in drawing order with the popups' shadows put
    // in (`render_frame`), and the shadows' own lists, kept between frames.
    std::vector<ImDrawList*> draw_lists;
    std::vector<std::unique_ptr<ImDrawList>> shadow_lists;
    // The open scroll areas' draw splits (the bar above the content).
    std::vector<std::unique_ptr<ImDrawListSplitter>> scroll_splitters;
};

// Notes a widget's rectangle when the context keeps notes.
void note_item(std::string_view id, const ImRect& rect);

// The companion of the current ImGui context; null when it has none.
UiContext* current_ui();
// The same, for code that only runs inside a frame.
UiContext& ui();

// The baked font of a family and size in the current context.
ImFont* font_of(FontSpec ft);

}  // namespace vestrel::gui
