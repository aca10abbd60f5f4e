/*
 * Draws a text field for an optional colour and converts between colours and hex text. Both
 * hex_color_field forms build an id and call field, which shows the remembered text or else the
 * colour, and stores what parse_hex_color can read.
 */
#include "gui/widgets/hex_color_field.hpp"

#include "core/unicode.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <string>

namespace vestrel::gui {

namespace {

constexpr size_t kHexFieldChars = 7;

void field(const std::string& id, std::optional<config::Rgb>& value, config::Rgb unset) {
    const Palette& p = current_palette();
    ImGuiID key = ImGui::GetID(id.c_str());
    auto& texts = ui().text_memory;
    auto it = texts.find(key);
    // The remembered text wins, so typing "#0a8" stores 00aa88 without the field rewriting itself
    // to "#00aa88" under the cursor.
    std::string text = it != texts.end() ? it->second : hex_text(value.value_or(unset));
    bool readable = parse_hex_color(text).has_value();
    TextFieldOptions o;
    o.width = kHexFieldWidth;
    o.font = kMono;
    o.max_chars = kHexFieldChars;
    o.colour = readable ? p.text : p.red;
    Response r = themed_text_edit(id, text, o);
    item_tooltip("Farbe als Hex-Wert, z. B. #0a84ff");
    if (r.changed) {
        // Unreadable or emptied text leaves the last stored colour in place.
        if (auto c = parse_hex_color(text)) value = *c;
    }
    if (r.focused) {
        texts[key] = text;
    } else {
        // Without focus the typed text is forgotten, and the next frame shows the stored colour
        // again.
        texts.erase(key);
    }
}

}  // namespace

std::optional<config::Rgb> parse_hex_color(std::string_view text) {
    std::string_view t = unicode::trim(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    for (char c : t) {
        // The lengths below count bytes: "é1" has three and would pass for a short colour.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    if (t.size() == 3) {
        std::string six = "#";
        // "0af" becomes "#00aaff".
        for (char c : t) six.append(2, c);
        return config::rgb_from_hex(six);
    }
    if (t.size() == 6) return config::rgb_from_hex("#" + std::string(t));
    return std::nullopt;
}

std::string hex_text(config::Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

void hex_color_field(std::string_view salt, std::optional<config::Rgb>& value, config::Rgb unset) {
    field(std::string(salt) + "hex", value, unset);
}

void hex_color_field(size_t salt, std::optional<config::Rgb>& value, config::Rgb unset) {
    field(std::to_string(salt) + "hex", value, unset);
}

}  // namespace vestrel::gui
