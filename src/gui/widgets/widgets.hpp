// The window's own widgets on top of ImGui: labelled rows of a fixed height
// whose fields fill from the right, rows with a description, cards, headings,
// the on/off switch, the segmented choice, the themed text field, the
// sidebar's section rows, the page chips, text buttons, the value slider and
// symbol glyph texts. Each takes its colours from the palette of the style in
// force and leaves the configuration alone; values change in place and the
// change is reported.
#pragma once

#include "gui/widgets/draw.hpp"
#include "gui/widgets/fonts.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

// Sizes of the widgets (points).
inline constexpr float kRowHeight = 38.0f;
inline constexpr float kRowGap = 8.0f;
inline constexpr float kDescribedRowReserve = 150.0f;  // kept for the field
inline constexpr float kDescribedRowMinColumn = 120.0f;
inline constexpr float kDescriptionSize = 11.5f;
inline constexpr float kCardRounding = 10.0f;
inline const ImVec2 kCardMargin{14.0f, 4.0f};
inline const ImVec2 kToggleSize{38.0f, 22.0f};
inline constexpr float kToggleSeconds = 0.12f;
inline constexpr float kToggleKnobRadius = 9.0f;
inline constexpr float kSegmentFontSize = 12.5f;
inline constexpr float kSegmentPadding = 22.0f;
inline constexpr float kSegmentedHeight = 26.0f;
inline constexpr float kNavRowHeight = 30.0f;
inline constexpr float kPillHeight = 26.0f;
inline constexpr float kPillFontSize = 12.5f;

// ---------------------------------------------------------------- measures

// The widths of a described row's text column and of what is left for the
// field after the gap; a field wider than the usual reserve (150) keeps its
// width free.
struct DescribedColumns {
    float text = 0.0f;
    float field = 0.0f;
    bool operator==(const DescribedColumns&) const = default;
};
DescribedColumns described_row_columns(float row_width, float field_width = 0.0f);

// A segment is its label's width plus 22; the control adds 4.
std::vector<float> segment_widths(std::span<const float> label_widths);
float segmented_width(std::span<const float> label_widths);

// A page chip: label + 24, with the dot 12 more.
float pill_tab_width(float label_width, bool dot);

// The switch's track colour at animation value t (0 off, 1 on).
Rgba toggle_track_colour(bool dark, float t);
// The knob's centre x at t within a track from `left` to `right`.
float toggle_knob_x(float left, float right, float t);

// The width a text button takes (text + padding on both sides).
float button_width(std::string_view text, FontSpec ft = kBody);

// ---------------------------------------------------------------- layout

// The field side of a row: widgets placed from the right edge leftwards,
// each centred on the row's middle.
class RightToLeft {
public:
    RightToLeft(float left, float right, float centre_y);
    // Moves ImGui's cursor to the top-left of the next widget of this size
    // and returns that point; the next widget goes `kRowGap` further left.
    ImVec2 place(ImVec2 size);
    float left() const { return left_; }
    float right() const { return right_; }
    float centre_y() const { return centre_y_; }

private:
    float left_, right_, centre_y_;
};

using FieldFn = std::function<void(RightToLeft&)>;

// The width left in the current area from the cursor to its right edge.
float area_width();

// Adds vertical space.
void vspace(float h);

// A text drawn at the cursor as one laid-out item, wrapped at `wrap` (0: no
// wrapping). Returns its rectangle.
ImRect label(std::string_view text, FontSpec ft, Rgba colour, float wrap = 0.0f);

// A vertical scroll area at the cursor (an ImGui child window) whose scroll
// bar floats over the right edge of the content instead of taking its width:
// the content keeps the whole width; the bar, 7 points wide, shows while
// there is more than fits, is drawn over the content and takes the pointer
// before what lies under it. Every begin needs its end.
void begin_scroll_area(std::string_view id, ImVec2 size);
void end_scroll_area();

// ---------------------------------------------------------------- widgets

void form_row(std::string_view label_text, const FieldFn& field);
// Notes its text block (title and description as drawn) under "{title}/text".
void described_row(std::string_view title, std::string_view description, Rgba description_colour,
                   const FieldFn& field, float field_width = 0.0f);
void card(const std::function<void()>& content);
void section_header(std::string_view title);
void help_text(std::string_view text);
void page_heading(std::string_view title);
void separator_line();

struct Response {
    ImRect rect;
    bool hovered = false;
    bool clicked = false;
    bool held = false;
    bool changed = false;
    bool focused = false;
};

// The switch, 38 × 22, drawn at the cursor.
Response toggle_switch(std::string_view id, bool& value);

struct SegmentLabel {
    std::string_view label;
};
// The segmented choice over option indices; `index` -1 selects none.
bool segmented_control_index(std::string_view id, int& index, std::span<const std::string_view> labels);

template <class T>
struct SegmentOption {
    T value;
    std::string_view label;
};

template <class T>
bool segmented_control(std::string_view id, T& value, std::span<const SegmentOption<T>> options) {
    std::vector<std::string_view> labels;
    int index = -1;
    for (size_t i = 0; i < options.size(); ++i) {
        labels.push_back(options[i].label);
        if (index < 0 && options[i].value == value) index = int(i);
    }
    int before = index;
    bool changed = segmented_control_index(id, index, labels);
    if (changed && index != before && index >= 0) value = options[size_t(index)].value;
    return changed;
}

struct TextFieldOptions {
    std::string_view hint;
    float width = 200.0f;
    FontSpec font = kBody;
    size_t max_chars = 0;  // 0: no limit
    std::optional<Rgba> colour;
    bool multiline = false;
    float height = 0.0f;  // multiline only
    bool password = false;  // single line only: the text shown masked
};
// A text field; while it has the keyboard focus a 2-point accent outline
// runs around it. The hint shows while the text is empty (on a multi-line
// field only while it has no focus).
// When the text passed in is not the one the field left when it was last
// drawn (something else changed it), the toolkit's edit state of the field
// (undo, caret, selection) is dropped first, and an edit under way ends
// without writing its old text back.
Response themed_text_edit(std::string_view id, std::string& text, const TextFieldOptions& options);

// A whole-number field, kept within min..max: dragged sideways it counts
// up and down; a double-click or Ctrl+click turns it into a text field for
// typing the number.
Response number_field(std::string_view id, int& value, int min, int max, float width);

bool nav_row(std::string_view id, std::string_view glyph, std::string_view label_text, bool selected);
Response pill_tab(std::string_view id, std::string_view label_text, bool selected, bool dot);
Response link_button(std::string_view id, std::string_view text);
bool danger_text_button(std::string_view id, std::string_view text);
// A button in the style's widget states.
Response text_button(std::string_view id, std::string_view text);

// A whole-number slider: the rail (150 wide, filled left of the handle, a
// round handle) and the value with its suffix right of it.
bool value_slider(std::string_view id, int& value, int min, int max, std::string_view suffix);
float value_slider_width(int max, std::string_view suffix);

struct StyledText {
    std::string text;
    FontSpec font;
};
// A glyph of the regular symbol font at a size.
StyledText symbol_text(std::string_view glyph, float size);
// The glyph text (UTF-8) of a symbol name; empty when the font lacks it.
std::string symbol_glyph(std::string_view name);

// An invisible interaction area over a rectangle (click and drag sense).
Response interact(std::string_view id, ImRect rect);

}  // namespace vestrel::gui
