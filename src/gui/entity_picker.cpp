/*
 * Offers Home Assistant entities through a button that opens a filterable list beneath it.
 * `searchable_combo` owns the button and the popup and remembers between frames, in ImGui's window
 * storage, whether and where the list is open. `entity_picker` draws the list's content and writes
 * a picked entity's id to `value`, setting `changed` for the caller. The filter text and
 * characters typed without focus live in the shared UI context, keyed by id.
 */
#include "gui/entity_picker.hpp"

#include "core/unicode.hpp"
#include "gui/draw.hpp"
#include "gui/entity_filter.hpp"
#include "gui/small_widgets.hpp"
#include "gui/text_helpers.hpp"
#include "gui/ui_context.hpp"
#include "gui/widgets.hpp"
#include "gui/window_host.hpp"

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
constexpr FontSpec kEntityFont{Family::Proportional, 12.0f};
const ImVec2 kMatchPadding{8.0f, 5.0f};  // inner margin of one entry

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
    // This has to be the id the text field itself gets, built under the same id stack; otherwise
    // the test for the active field would not match and held characters would never be delivered.
    ImGuiID field = ImGui::GetID(("##" + field_id).c_str());
    std::vector<ImWchar>& held = ui().held_characters[field];
    if (ImGui::GetActiveID() == field) {
        // `AddInputCharacter` queues the characters as new input, and clearing `held` afterwards
        // makes sure they are typed once.
        for (ImWchar c : held) io.AddInputCharacter(c);
        held.clear();
    } else if (ImGui::IsWindowAppearing()) {
        // Characters left from an earlier opening must not appear in the newly opened list.
        held.clear();
        ImGui::SetKeyboardFocusHere();
    } else if (io.InputQueueCharacters.Size > 0 && ImGui::GetActiveID() == 0) {
        // The characters are moved, not copied: emptying the queue keeps them from being taken a
        // second time when the field gets the focus.
        held.insert(held.end(), io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
        io.InputQueueCharacters.resize(0);
        ImGui::SetKeyboardFocusHere();
    }
    draw_field();
    // Refers to the last item drawn, so it must follow `draw_field` directly. Delivery waits for a
    // later frame in which the field is active, and the repaint request makes sure one comes
    // without further input.
    if (!held.empty() && ImGui::IsItemActivated()) {
        if (UiContext* u = current_ui(); u && u->host) u->host->request_repaint();
    }
}

}  // namespace

std::string searchable_combo_text(const std::string& value, const std::vector<live::HaEntity>& entities) {
    if (value.empty()) return "Wählen …";
    for (const live::HaEntity& e : entities) {
        if (e.entity_id == value) return truncate_chars(e.name, kEntityButtonChars);
    }
    // An id that is not in the list, for instance before any entities have arrived, is shown
    // itself.
    return truncate_chars(value, kEntityButtonChars);
}

ImVec2 searchable_combo_size(const std::string& value, const std::vector<live::HaEntity>& entities) {
    // Measured from the same text the button draws, so the reserved size fits the shortened name
    // too.
    return ImVec2(button_width(searchable_combo_text(value, entities)), kMinInteractSize.y);
}

void entity_picker(std::string_view filter_id, const std::vector<live::HaEntity>& entities, std::string& value,
                   bool& changed) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPickerSpacing, kPickerSpacing));
    ImGuiID key = ImGui::GetID(filter_id.data(), filter_id.data() + filter_id.size());
    std::string& filter = ui().text_memory[key];
    std::string field_id = std::string(filter_id) + "-field";
    // The field is drawn before the filter is read below, so the list already follows this frame's
    // typing.
    focus_filter_field(field_id, [&] {
        TextFieldOptions o;
        o.hint = "Suchen – Name oder Kennung";
        o.width = kPickerWidth;
        themed_text_edit(field_id, filter, o);
    });

    if (entities.empty()) {
        empty_text("Noch keine Entitäten. Verbinde Home Assistant unter „Dienste“.");
    } else {
        std::vector<live::HaEntity> matches = filter_entities(entities, collect_split_words(unicode::to_lower(filter)));
        if (matches.empty()) {
            empty_text("Nichts gefunden.");
        } else {
            float line = text_size(kEntityFont, "Ag").y;
            float item_h = 2 * line + 2 * kMatchPadding.y;
            float content_h = float(matches.size()) * (item_h + kMatchSpacing);
            // The spacing inside the list must be the one counted in `content_h`, or a short list
            // would scroll or leave a gap. It is popped after `EndChild`, before the outer
            // spacing.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPickerSpacing, kMatchSpacing));
            ImGui::BeginChild("matches", ImVec2(kPickerWidth, std::min(content_h, kListMaxHeight)));
            const Rgba text_colour = current_palette().text;
            for (size_t i = 0; i < matches.size(); ++i) {
                const live::HaEntity& e = matches[i];
                // The entries share the label "##entity", which shows no text; the index makes
                // their ids distinct.
                ImGui::PushID(int(i));
                bool picked = ImGui::Selectable("##entity", e.entity_id == value, 0, ImVec2(0, item_h));
                ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                // The two lines inside the entry's inner margin, cut at its right edge.
                ImDrawList* dl = ImGui::GetWindowDrawList();
                ImVec2 at(r.Min.x + kMatchPadding.x, r.Min.y + kMatchPadding.y);
                // The clip is intersected with the list's own, so a long name ends at the entry's
                // edge and a half-scrolled entry does not paint outside the list.
                dl->PushClipRect(r.Min, r.Max, true);
                draw_text(dl, at, kEntityFont, text_colour, e.name);
                draw_text(dl, ImVec2(at.x, at.y + line), kEntityFont, text_colour, e.entity_id);
                dl->PopClipRect();
                note_item("entity-" + e.entity_id, r);
                // `changed` is only ever set here, not cleared, so the caller must start it at
                // false. Picking the entity that is already chosen sets it too.
                if (picked) {
                    value = e.entity_id;
                    changed = true;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
            ImGui::EndChild();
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
    // The state at the end of the previous call. By now the press may already have closed the
    // popup, so asking ImGui here would come too late.
    bool was_open = storage->GetBool(was_open_key);

    Response r = text_button(base, searchable_combo_text(value, entities));
    if (!value.empty()) item_tooltip(value);
    // A press on the button while the list is open closes it (the toolkit
    // closes a popup on a click outside); the release must not reopen it.
    if (ImGui::IsItemActivated()) storage->SetBool(keep_closed_key, was_open);
    // The flag is renewed with each press. Pressed while the list is open, it becomes true and the
    // release opens nothing; at the next press the list was closed, so it becomes false and the
    // click opens it.
    if (r.clicked && !storage->GetBool(keep_closed_key)) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        float width = kPickerWidth + 2 * kPopupMargin;
        // Lines the list up with the button's right edge, but not past the window's left side.
        // With a width of 300 + 2 * 10 = 320, a button ending at 900 puts it at 580; one ending at
        // 200 would give -120 and is moved to the work area's left edge.
        float x = std::max(vp->WorkPos.x, r.rect.Max.x - width);
        ImGui::OpenPopupEx(popup_id);
        storage->SetFloat(x_key, x);
    }
    bool changed = false;
    if (ImGui::IsPopupOpen(popup_id, 0)) {
        // The x is the one stored on opening, so the list does not jump sideways if the button's
        // width changes with its text; the height follows the button.
        ImGui::SetNextWindowPos(ImVec2(storage->GetFloat(x_key), r.rect.Max.y + 4.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupMargin, kPopupMargin));
        ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
        // ImGui's own background and border are switched off because `own_window_frame` paints the
        // frame and shadow.
        ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0));
        bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                      ImGuiWindowFlags_NoSavedSettings);
        // Popped whether or not the popup is open, to keep the style stacks balanced, and before
        // the content, which should not inherit these values. `EndPopup` in contrast belongs only
        // to an open popup.
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        if (open) {
            own_window_frame(kEntityPopupRounding, Shadow{ImVec2(0, 6), 20.0f, 0.0f, black_alpha(70)});
            entity_picker(base + "filter", entities, value, changed);
            ImGui::EndPopup();
        }
    }
    // Stored after the content is drawn, so a pick that closed the list in this frame is already
    // taken into account.
    storage->SetBool(was_open_key, ImGui::IsPopupOpen(popup_id, 0));
    return changed;
}

}  // namespace vestrel::gui
