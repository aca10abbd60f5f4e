#include "gui/binding/entity_picker.hpp"

#include "core/unicode.hpp"
#include "gui/binding/entity_filter.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vestrel::gui {

namespace {

constexpr float kPickerWidth = 300.0f;
constexpr float kPickerSpacing = 8.0f;
constexpr float kListMaxHeight = 260.0f;
constexpr float kMatchSpacing = 3.0f;
constexpr float kPopupMargin = 10.0f;
constexpr float kEntityPopupRounding = 10.0f;
constexpr float kPopupGap = 4.0f;  // between the button and the list
constexpr FontSpec kEntityFont{Family::Proportional, 12.0f};
const ImVec2 kMatchPadding{8.0f, 5.0f};  // inner margin of one entry

constexpr std::string_view kNoEntities = "Noch keine Entitäten. Verbinde Home Assistant unter „Dienste“.";
constexpr std::string_view kNothingFound = "Nichts gefunden.";

void empty_text(std::string_view text) {
    vspace(2.0f);
    label(text, kEntityFont, current_palette().text_secondary, kPickerWidth);
    vspace(2.0f);
}

// The filter field takes the keyboard focus when the list opens, and when
// the user types while nothing in the list is active (after a click on the
// list's margin, say): those characters are kept and typed into the field in
// the frame after it has the focus again (its cursor where it was). Never
// while something else in the list is active: a press held on an entry stays
// on the entry until its release picks it.
void focus_filter_field(const std::string& field_id, const std::function<void()>& draw_field) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiID field = ImGui::GetID(("##" + field_id).c_str());
    std::vector<ImWchar>& held = ui().held_characters[field];
    if (ImGui::GetActiveID() == field) {
        for (ImWchar c : held) io.AddInputCharacter(c);
        held.clear();
    } else if (ImGui::IsWindowAppearing()) {
        held.clear();
        ImGui::SetKeyboardFocusHere();
    } else if (io.InputQueueCharacters.Size > 0 && ImGui::GetActiveID() == 0) {
        held.insert(held.end(), io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
        io.InputQueueCharacters.resize(0);
        ImGui::SetKeyboardFocusHere();
    }
    draw_field();
    if (!held.empty() && ImGui::IsItemActivated()) {
        if (UiContext* u = current_ui(); u && u->host) u->host->request_repaint();
    }
}

float match_height() { return 2 * text_size(kEntityFont, "Ag").y + 2 * kMatchPadding.y; }

std::vector<live::HaEntity> matches_of(const std::vector<live::HaEntity>& entities, const std::string& filter) {
    return filter_entities(entities, collect_split_words(unicode::to_lower(filter)));
}

// The height of what follows the filter field and its spacing: the note (a
// label, its spacing and 2 points around it) or the list of matches.
float list_part_height(const std::vector<live::HaEntity>& entities, size_t matches, float max_list_height) {
    if (entities.empty() || matches == 0) {
        std::string_view note = entities.empty() ? kNoEntities : kNothingFound;
        return 2.0f + text_size(kEntityFont, note, kPickerWidth).y + kPickerSpacing + 2.0f;
    }
    return std::min(float(matches) * (match_height() + kMatchSpacing), max_list_height);
}

// The popup's frame and field above the list part.
float popup_chrome() { return 2 * kPopupMargin + kMinInteractSize.y + kPickerSpacing; }

}  // namespace

std::string searchable_combo_text(const std::string& value, const std::vector<live::HaEntity>& entities) {
    if (value.empty()) return "Wählen …";
    for (const live::HaEntity& e : entities) {
        if (e.entity_id == value) return truncate_chars(e.name, kEntityButtonChars);
    }
    return truncate_chars(value, kEntityButtonChars);
}

ImVec2 searchable_combo_size(const std::string& value, const std::vector<live::HaEntity>& entities) {
    return ImVec2(button_width(searchable_combo_text(value, entities)), kMinInteractSize.y);
}

void entity_picker(std::string_view filter_id, const std::vector<live::HaEntity>& entities, std::string& value,
                   bool& changed, float max_list_height) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPickerSpacing, kPickerSpacing));
    ImGuiID key = ImGui::GetID(filter_id.data(), filter_id.data() + filter_id.size());
    std::string& filter = ui().text_memory[key];
    std::string field_id = std::string(filter_id) + "-field";
    focus_filter_field(field_id, [&] {
        TextFieldOptions o;
        o.hint = "Suchen – Name oder Kennung";
        o.width = kPickerWidth;
        themed_text_edit(field_id, filter, o);
    });

    if (entities.empty()) {
        empty_text(kNoEntities);
    } else {
        std::vector<live::HaEntity> matches = matches_of(entities, filter);
        if (matches.empty()) {
            empty_text(kNothingFound);
        } else {
            float line = text_size(kEntityFont, "Ag").y;
            float item_h = match_height();
            float list_h = list_part_height(entities, matches.size(), std::min(max_list_height, kListMaxHeight));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPickerSpacing, kMatchSpacing));
            begin_scroll_area("matches", ImVec2(kPickerWidth, list_h));
            const Rgba text_colour = current_palette().text;
            for (size_t i = 0; i < matches.size(); ++i) {
                const live::HaEntity& e = matches[i];
                ImGui::PushID(int(i));
                bool picked = ImGui::Selectable("##entity", e.entity_id == value, 0, ImVec2(0, item_h));
                ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                // The two lines inside the entry's inner margin, cut at its right edge.
                ImDrawList* dl = ImGui::GetWindowDrawList();
                ImVec2 at(r.Min.x + kMatchPadding.x, r.Min.y + kMatchPadding.y);
                dl->PushClipRect(r.Min, r.Max, true);
                draw_text(dl, at, kEntityFont, text_colour, e.name);
                draw_text(dl, ImVec2(at.x, at.y + line), kEntityFont, text_colour, e.entity_id);
                dl->PopClipRect();
                note_item("entity-" + e.entity_id, r);
                if (picked) {
                    value = e.entity_id;
                    changed = true;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
            end_scroll_area();
            ImGui::PopStyleVar();
        }
    }
    ImGui::PopStyleVar();
}

bool searchable_combo(std::string_view salt, std::string& value, const std::vector<live::HaEntity>& entities) {
    std::string base(salt);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID popup_id = ImGui::GetID((base + "-popup").c_str());
    ImGuiID was_open_key = ImGui::GetID((base + "-was-open").c_str());
    ImGuiID keep_closed_key = ImGui::GetID((base + "-keep-closed").c_str());
    ImGuiID x_key = ImGui::GetID((base + "-x").c_str());
    ImGuiID height_key = ImGui::GetID((base + "-height").c_str());
    bool was_open = storage->GetBool(was_open_key);

    Response r = text_button(base, searchable_combo_text(value, entities));
    if (!value.empty()) item_tooltip(value);
    // A press on the button while the list is open closes it (the toolkit
    // closes a popup on a click outside); the release must not reopen it.
    if (ImGui::IsItemActivated()) storage->SetBool(keep_closed_key, was_open);
    if (r.clicked && !storage->GetBool(keep_closed_key)) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        float width = kPickerWidth + 2 * kPopupMargin;
        float x = std::max(vp->WorkPos.x, r.rect.Max.x - width);
        ImGui::OpenPopupEx(popup_id);
        storage->SetFloat(x_key, x);
    }
    bool changed = false;
    if (ImGui::IsPopupOpen(popup_id, 0)) {
        // Below the button, or above it, or cut to the room there is: the
        // list stays inside the window. Its natural height is the one of the
        // frame before (the filter text lives inside the popup); a popup
        // that opens is measured in its first frame, which ImGui does not
        // show.
        float natural = storage->GetFloat(height_key, popup_chrome() + kListMaxHeight);
        DropPlacement at = place_drop_down(r.rect, natural, popup_bounds(), kPopupGap);
        ImGui::SetNextWindowPos(ImVec2(storage->GetFloat(x_key), at.edge), ImGuiCond_Always,
                                ImVec2(0.0f, at.above ? 1.0f : 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupMargin, kPopupMargin));
        ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, kEntityPopupRounding);
        bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                      ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar(2);
        if (open) {
            std::string filter_id = base + "filter";
            const std::string& filter = ui().text_memory[ImGui::GetID(filter_id.c_str())];
            size_t matches = matches_of(entities, filter).size();
            float measured = popup_chrome() + list_part_height(entities, matches, kListMaxHeight);
            storage->SetFloat(height_key, measured);
            // Placed for another height: the next frame places it again.
            if (measured != natural) {
                if (UiContext* u = current_ui(); u && u->host) u->host->request_repaint();
            }
            float room = std::max(match_height(), at.height - popup_chrome());
            entity_picker(filter_id, entities, value, changed, room);
            ImGui::EndPopup();
        }
    }
    storage->SetBool(was_open_key, ImGui::IsPopupOpen(popup_id, 0));
    return changed;
}

}  // namespace vestrel::gui
