// Composite fields the panels and the action forms share: the status line of
// a service connection, the editor of name–value lists, the whole-number
// store of sliders and value fields, the known-names filter, and the row
// helpers that place fields, buttons and icon buttons in a form row. Like the basic
// widgets they take their colours from the palette in force and edit the
// caller's value in place.
#pragma once

#include "config/records.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/widgets.hpp"
#include "vocab/service_types.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

inline constexpr float kStatusDotBox = 10.0f;      // points
inline constexpr float kStatusDotRadius = 4.5f;    // points
inline constexpr size_t kServiceErrorChars = 70;
inline constexpr float kPairNameWidth = 104.0f;
inline constexpr float kPairValueWidth = 136.0f;
inline constexpr float kPairGap = 6.0f;

// The colours of a connection's four states, in this order: not set up,
// connected, failed, connecting.
struct StatusColours {
    Rgba off;
    Rgba connected;
    Rgba failed;
    Rgba connecting;
    bool operator==(const StatusColours&) const = default;
};
// text_faint, green, red, orange of a palette.
StatusColours status_colours(const Palette& p);

struct StatusText {
    std::string text;
    Rgba colour;
    bool operator==(const StatusText&) const = default;
};
// "Nicht eingerichtet", "Verbindet …", the connected text (with " ({})" of
// the status's own text when it has one), "Nicht erreichbar: {}" with the
// error shortened to 70 characters.
StatusText service_status_text(const StatusColours& colours, const live::ServiceStatus& status,
                               std::string_view connected_text);

// A row of the form-row height: a 10 × 10 box with a filled dot, then the
// text, both in the colour; `right` fills the row from its right edge.
void status_dot_row(std::string_view text, Rgba colour, const FieldFn& right = {});

// The status line of a service connection.
void service_status_line(const StatusColours& colours, const live::ServiceStatus& status,
                         std::string_view connected_text);

// A line of an open drop-down (drop_down, small_widgets.hpp); true when
// chosen.
bool combo_item(std::string_view text, bool selected);

// An icon button (small_widgets.hpp) placed in a row's field area; disabled:
// dimmed and without input. True when clicked.
bool row_icon_button(RightToLeft& rtl, std::string_view id, std::string_view symbol, std::string_view hover,
                     bool enabled = true);

// The editor of a list of name–value pairs: a row with the title and the add
// button, then one line per pair (name field, value field, remove button);
// a removal takes effect after the whole list is drawn.
void pair_list_editor(std::string_view salt, std::string_view title, std::vector<config::Pair>& pairs);

// The names of the list that the map holds, in list order.
std::vector<std::string> collect_known_names(std::span<const std::string> names, const std::map<std::string, bool>& known);

// A decimal value as a whole-number field stores it: the fraction dropped,
// limited to the type's range; not-a-number gives 0.
template <class T>
T whole_value(double v) {
    if (std::isnan(v)) return T(0);
    double t = std::trunc(v);
    constexpr double lo = double(std::numeric_limits<T>::min());
    constexpr double hi = double(std::numeric_limits<T>::max());
    if (t <= lo) return std::numeric_limits<T>::min();
    if (t >= hi) return std::numeric_limits<T>::max();
    return T(t);
}

// A whole-number slider over [min, max] that writes `field` only when the
// user moved it (through `whole_value`).
template <class T>
bool field_slider(std::string_view id, T& field, int min, int max, std::string_view suffix) {
    int shown = int(std::clamp<long long>(static_cast<long long>(field), std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max()));
    if (!value_slider(id, shown, min, max, suffix)) return false;
    field = whole_value<T>(double(shown));
    return true;
}

// Limits the layout area to a width from the cursor while it lives.
class ScopedMaxWidth {
public:
    explicit ScopedMaxWidth(float width);
    ~ScopedMaxWidth();
    ScopedMaxWidth(const ScopedMaxWidth&) = delete;
    ScopedMaxWidth& operator=(const ScopedMaxWidth&) = delete;
};

// A card whose body has no vertical spacing between its rows.
void card_body(const std::function<void()>& content);

// The options of a single-line field with a hint and a width.
TextFieldOptions field_options(std::string_view hint, float width);

// A single-line text field placed in a row's field area.
bool row_text_field(RightToLeft& rtl, std::string_view id, std::string& text, float width, std::string_view hint = {},
                    bool password = false);

// A text button placed in a row's field area; true when clicked.
bool row_button(RightToLeft& rtl, std::string_view id, std::string_view text);

// An optional text edited through a working copy: empty means absent.
std::optional<std::string> optional_from_edit(std::string text);

}  // namespace vestrel::gui
