/*
 * Builds the hotkey text in two steps: recorder_key_name finds the key's name, then
 * hotkey_recorder puts the held modifiers in front of it. A key without a name gives no text,
 * whatever modifiers are held.
 */
#include "gui/platform/hotkey_recorder.hpp"

#include <array>
#include <utility>

namespace vestrel::gui {

namespace {

constexpr std::string_view kPunctuation = ",\\/[]`-.=;'";

constexpr std::array<std::pair<RecKey, std::string_view>, 13> kFixedNames = {{
    {RecKey::Down, "down"},
    {RecKey::Left, "left"},
    {RecKey::Right, "right"},
    {RecKey::Up, "up"},
    {RecKey::Tab, "tab"},
    {RecKey::Backspace, "delete"},
    {RecKey::Return, "return"},
    {RecKey::Space, "space"},
    {RecKey::ForwardDelete, "forwarddelete"},
    {RecKey::Home, "home"},
    {RecKey::End, "end"},
    {RecKey::PageUp, "pageup"},
    {RecKey::PageDown, "pagedown"},
}};

// Takes exactly one byte, so an empty text and a character such as "ü" (two bytes in UTF-8) give
// none. Capitals are lowered by offset: 'M' - 'A' + 'a' is 'm'.
std::optional<std::string> character_name(std::string_view c) {
    if (c.size() != 1) return std::nullopt;
    char ch = c[0];
    if (ch >= 'A' && ch <= 'Z') return std::string(1, char(ch - 'A' + 'a'));
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) return std::string(1, ch);
    if (kPunctuation.find(ch) != std::string_view::npos) return std::string(1, ch);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> recorder_key_name(const KeyPress& press) {
    if (press.key == RecKey::Character) return character_name(press.character);
    if (press.key == RecKey::Escape || press.key == RecKey::Other) return std::nullopt;
    // Needs F1 to F12 to stay consecutive in RecKey: F5 lies 4 after F1 and becomes "f5".
    if (press.key >= RecKey::F1 && press.key <= RecKey::F12) {
        return "f" + std::to_string(int(press.key) - int(RecKey::F1) + 1);
    }
    for (const auto& [key, name] : kFixedNames) {
        if (key == press.key) return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> hotkey_recorder(const KeyPress& press) {
    std::optional<std::string> name = recorder_key_name(press);
    if (!name) return std::nullopt;
    std::string out;
    // The plus follows each word, so the key's name can be appended directly: cmd and shift with m
    // give "cmd+", "cmd+shift+", then "cmd+shift+m".
    auto add = [&](bool held, std::string_view word) {
        if (!held) return;
        out += word;
        out += '+';
    };
    add(press.mods.cmd, "cmd");
    add(press.mods.ctrl, "ctrl");
    add(press.mods.alt, "alt");
    add(press.mods.shift, "shift");
    return out + *name;
}

}  // namespace vestrel::gui
