// Hotkey texts → AppleScript lines, and the quoting of string literals.
#include "system/hotkey.hpp"

#include <gtest/gtest.h>

namespace vestrel::system {
namespace {

// The order of the two replacements matters. A backslash followed by a quote must come out as two
// backslashes, then an escaped quote. Escaping quotes first and backslashes second would double
// the backslash just added, leaving the quote bare so that it ends the AppleScript literal early.
TEST(AppleScriptQuote, EscapesBackslashThenQuote) {
    EXPECT_EQ(applescript_quote("Spotify"), "\"Spotify\"");
    EXPECT_EQ(applescript_quote(""), "\"\"");
    EXPECT_EQ(applescript_quote("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(applescript_quote("a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(applescript_quote("\\\""), "\"\\\\\\\"\"");
}

struct Good {
    const char* text;
    const char* line;
};

TEST(HotkeyScript, BuildsTheSystemEventsLine) {
    const std::string head = "tell application \"System Events\" to ";
    // Modifiers keep the order of their first appearance, so shift+cmd and cmd+shift give
    // different lists, and aliases of one modifier collapse into one entry. A named key becomes a
    // key code, any other single character a lower-cased keystroke, and without modifiers the
    // "using" part is dropped.
    const Good cases[] = {
        {"cmd+Shift+M", "keystroke \"m\" using {command down, shift down}"},
        {"Cmd + Shift + M", "keystroke \"m\" using {command down, shift down}"},
        {"shift+cmd+m", "keystroke \"m\" using {shift down, command down}"},
        {"cmd+cmd+a", "keystroke \"a\" using {command down}"},
        {"command+⌘+a", "keystroke \"a\" using {command down}"},
        {"ctrl+f5", "key code 96 using {control down}"},
        {"Strg+⌃+Control+x", "keystroke \"x\" using {control down}"},
        {"alt+Leertaste", "key code 49 using {option down}"},
        {"opt+⌥+option+tab", "key code 48 using {option down}"},
        {"Umschalt+⇧+return", "key code 36 using {shift down}"},
        {"F12", "key code 111"},
        {"a", "keystroke \"a\""},
        {"  Esc  ", "key code 53"},
        {"cmd+ä", "keystroke \"ä\" using {command down}"},
        {"cmd+Ä", "keystroke \"ä\" using {command down}"},
        {"cmd+\"", "keystroke \"\\\"\" using {command down}"},
        {"cmd+\\", "keystroke \"\\\\\" using {command down}"},
        {"ctrl+alt+shift+cmd+PageDown", "key code 121 using {control down, option down, shift down, command down}"},
        {"\u00A0cmd\u00A0+\u2003k", "keystroke \"k\" using {command down}"},  // Unicode white space
        {"forwarddelete", "key code 117"},
        {"cmd+1", "keystroke \"1\" using {command down}"},
    };
    for (const auto& c : cases) {
        auto r = hotkey_script(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().full();
        EXPECT_EQ(*r, head + c.line) << c.text;
    }
}

TEST(HotkeyScript, KeyNameTableCodes) {
    const std::pair<const char*, uint16_t> table[] = {
        {"return", 36},   {"enter", 36},     {"tab", 48},     {"space", 49}, {"leertaste", 49},
        {"delete", 51},   {"backspace", 51}, {"escape", 53},  {"esc", 53},   {"left", 123},
        {"right", 124},   {"down", 125},     {"up", 126},     {"home", 115}, {"end", 119},
        {"pageup", 116},  {"pagedown", 121}, {"forwarddelete", 117},
        {"f1", 122},      {"f2", 120},       {"f3", 99},      {"f4", 118},   {"f5", 96},
        {"f6", 97},       {"f7", 98},        {"f8", 100},     {"f9", 101},   {"f10", 109},
        {"f11", 103},     {"f12", 111},
    };
    // Function key codes follow no sequence (f3 is 99, f5 is 96), so they can only be looked up,
    // not computed from the number.
    for (auto [word, code] : table) EXPECT_EQ(key_code_for(word), code) << word;
    EXPECT_EQ(key_code_for("f13"), std::nullopt);
    // Lower-casing is left to the caller: hotkey_script accepts "F12" although this lookup knows
    // only "f12".
    EXPECT_EQ(key_code_for("Return"), std::nullopt) << "the table holds lower-case words";
}

struct Bad {
    const char* text;
    const char* error;
};

TEST(HotkeyScript, Errors) {
    // The parts are judged from left to right. In "cmd+a+" the key is already taken when the empty
    // part comes, so it counts as a second key; in "cmd++" no key has been seen yet, so the text
    // is incomplete. Messages quote the whole text untouched, but an unknown key trimmed and in
    // its own case, as with "Leer".
    const Bad cases[] = {
        {"cmd+a+", "„cmd+a+“ enthält mehr als eine Taste"},
        {"a+b", "„a+b“ enthält mehr als eine Taste"},
        {" cmd + a + b ", "„ cmd + a + b “ enthält mehr als eine Taste"},
        {"cmd++", "„cmd++“ ist kein vollständiges Tastenkürzel"},
        {"+a", "„+a“ ist kein vollständiges Tastenkürzel"},
        {"", "„“ ist kein vollständiges Tastenkürzel"},
        {"cmd+shift", "im Tastenkürzel fehlt die Taste, z. B. cmd+shift+m"},
        {"cmd+ab", "die Taste „ab“ kenne ich nicht"},
        {"cmd+ Leer ", "die Taste „Leer“ kenne ich nicht"},
        {"F13", "die Taste „F13“ kenne ich nicht"},
    };
    for (const auto& c : cases) {
        auto r = hotkey_script(c.text);
        ASSERT_FALSE(r.ok()) << c.text << " gave " << *r;
        EXPECT_EQ(r.error().full(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vestrel::system
