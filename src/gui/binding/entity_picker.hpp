// The searchable entity field: a button that shows the chosen Home Assistant
// entity and opens the entity picker, a drop-down that filters the entities
// the engine knows and puts the picked entity id into the field. Used by the
// key display editor and the Home Assistant action forms.
#pragma once

#include "vocab/service_types.hpp"

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr size_t kEntityButtonChars = 24;

// The button's text: "Wählen …" for an empty value, the entity's name when
// an entity has exactly this id, else the value; shortened to 24 characters.
std::string searchable_combo_text(const std::string& value, const std::vector<live::HaEntity>& entities);

// The size the button takes (for placing it in a form row).
ImVec2 searchable_combo_size(const std::string& value, const std::vector<live::HaEntity>& entities);

// The button at the cursor and its drop-down; `salt` makes the ids (the
// drop-down's filter text is kept under salt + "filter"). Returns true in the
// frame in which the user picked an entity (its id is then in `value`).
bool searchable_combo(std::string_view salt, std::string& value, const std::vector<live::HaEntity>& entities);

// The drop-down's content: the filter field and the matches, whose list
// takes at most `max_list_height` (260 when there is room).
void entity_picker(std::string_view filter_id, const std::vector<live::HaEntity>& entities, std::string& value,
                   bool& changed, float max_list_height = 260.0f);

}  // namespace vestrel::gui
