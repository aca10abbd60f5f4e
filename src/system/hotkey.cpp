/*
 * Splits a hotkey text at its plus signs and builds one AppleScript line from the parts. Each part
 * is trimmed, lower-cased and tried as a modifier first; the one part that is no modifier becomes
 * the key. The key then turns into a "key code" from the table or a "keystroke" with a quoted
 * character. Nothing is run here and no state is kept; a text that does not fit comes back as a
 * German error.
 */
#include "system/hotkey.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace vestrel::system {

namespace {

struct KeyName {
    std::string_view word;
    uint16_t code;
};

constexpr std::array<KeyName, 30> kKeyNames = {{
    {"return", 36},   {"enter", 36},     {"tab", 48},       {"space", 49},  {"leertaste", 49},
    {"delete", 51},   {"backspace", 51}, {"escape", 53},    {"esc", 53},    {"left", 123},
    {"right", 124},   {"down", 125},     {"up", 126},       {"home", 115},  {"end", 119},
    {"pageup", 116},  {"pagedown", 121}, {"forwarddelete", 117},
    {"f1", 122},      {"f2", 120},       {"f3", 99},        {"f4", 118},    {"f5", 96},
    {"f6", 97},       {"f7", 98},        {"f8", 100},       {"f9", 101},    {"f10", 109},
    {"f11", 103},     {"f12", 111},
}};

struct ModifierWords {
    std::array<std::string_view, 4> words;
    std::string_view modifier;
};

constexpr std::array<ModifierWords, 4> kModifiers = {{
    {{"cmd", "command", "⌘", ""}, "command down"},
    {{"ctrl", "control", "strg", "⌃"}, "control down"},
    {{"shift", "umschalt", "⇧", ""}, "shift down"},
    {{"alt", "opt", "option", "⌥"}, "option down"},
}};

std::optional<std::string_view> modifier_for(std::string_view lowered) {
    // Shorter rows of kModifiers are padded with "", so an empty word would match that padding and
    // pass as "command down".
    if (lowered.empty()) return std::nullopt;
    for (const auto& m : kModifiers) {
        if (std::find(m.words.begin(), m.words.end(), lowered) != m.words.end()) return m.modifier;
    }
    return std::nullopt;
}

}  // namespace

std::string applescript_quote(std::string_view text) {
    std::string out = "\"";
    // Going byte by byte is enough: no byte of a multi-byte UTF-8 character equals a backslash or
    // a quote, so "ä" passes unchanged.
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<uint16_t> key_code_for(std::string_view word) {
    for (const auto& k : kKeyNames) {
        if (k.word == word) return k.code;
    }
    return std::nullopt;
}

Result<std::string> hotkey_script(std::string_view text) {
    std::vector<std::string_view> modifiers;
    std::optional<std::string> key;

    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string_view token =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const std::string_view trimmed = unicode::trim(token);
        const std::string lowered = unicode::to_lower(trimmed);
        if (auto m = modifier_for(lowered)) {
            // Different words for one modifier count once: "cmd+command+m" gives a single "command
            // down".
            if (std::find(modifiers.begin(), modifiers.end(), *m) == modifiers.end()) modifiers.push_back(*m);
        } else if (key) {
            return fail(fmt::format("„{}“ enthält mehr als eine Taste", text));
        } else if (trimmed.empty()) {
            return fail(fmt::format("„{}“ ist kein vollständiges Tastenkürzel", text));
        } else {
            key = std::string(trimmed);
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached without a key when every part was a modifier, as in "cmd+shift"; an empty part, as
    // in "cmd+", has already failed above.
    if (!key) return fail("im Tastenkürzel fehlt die Taste, z. B. cmd+shift+m");

    const std::string lowered_key = unicode::to_lower(*key);
    std::string key_action;
    // The table goes first, so "f5" gives key code 96 instead of failing as a two-character key.
    // "M" is sent as "m"; shift has to be named in the text.
    if (auto code = key_code_for(lowered_key)) {
        key_action = fmt::format("key code {}", *code);
    } else if (unicode::count_code_points(*key) == 1) {
        key_action = fmt::format("keystroke {}", applescript_quote(lowered_key));
    } else {
        return fail(fmt::format("die Taste „{}“ kenne ich nicht", *key));
    }

    std::string modifier_clause;
    // The outer doubled braces print one literal pair: "cmd+shift+m" ends in using {command down,
    // shift down}.
    if (!modifiers.empty()) modifier_clause = fmt::format(" using {{{}}}", fmt::join(modifiers, ", "));
    return fmt::format("tell application {} to {}{}", applescript_quote("System Events"), key_action,
                       modifier_clause);
}

}  // namespace vestrel::system
