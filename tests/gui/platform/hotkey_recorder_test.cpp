// The hotkey recorder's names and texts, and its step over one frame's key
// presses.
#include "gui/binding/action_form_logic.hpp"
#include "gui/platform/hotkey_recorder.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

// A press of a named key; the character stays empty, as it counts only for RecKey::Character.
KeyPress key(RecKey k, Modifiers m = {}) { return KeyPress{k, {}, m}; }
KeyPress chr(std::string c, Modifiers m = {}) { return KeyPress{RecKey::Character, std::move(c), m}; }

TEST(HotkeyRecorder, Table) {
    const Modifiers cmd_shift{.cmd = true, .shift = true};
    // All four modifiers are on, so the expected text shows the order in which they are written.
    const Modifiers all{true, true, true, true};
    struct Case {
        KeyPress press;
        std::optional<std::string> want;
    };
    // The names follow the Mac's wording: Backspace is "delete", and the key that deletes forwards
    // is "forwarddelete". Characters that need Shift on a US keyboard, such as : or ?, have no
    // name of their own and give no value, as do + (which separates the parts of a hotkey) and
    // Escape.
    const Case cases[] = {
        {chr("m", cmd_shift), "cmd+shift+m"},
        {chr("M", cmd_shift), "cmd+shift+m"},  // letters in lower case
        {key(RecKey::Backspace, {.ctrl = true, .alt = true}), "ctrl+alt+delete"},
        {key(RecKey::F5), "f5"},
        {key(RecKey::F12), "f12"},
        {chr("7", all), "cmd+ctrl+alt+shift+7"},  // the fixed modifier order
        {key(RecKey::Down), "down"},
        {key(RecKey::Left), "left"},
        {key(RecKey::Right), "right"},
        {key(RecKey::Up), "up"},
        {key(RecKey::Tab), "tab"},
        {key(RecKey::Return), "return"},
        {key(RecKey::Space), "space"},
        {key(RecKey::ForwardDelete), "forwarddelete"},
        {key(RecKey::Home), "home"},
        {key(RecKey::End), "end"},
        {key(RecKey::PageUp), "pageup"},
        {key(RecKey::PageDown), "pagedown"},
        {chr(","), ","},
        {chr("\\"), "\\"},
        {chr("/"), "/"},
        {chr("["), "["},
        {chr("]"), "]"},
        {chr("`"), "`"},
        {chr("-"), "-"},
        {chr("."), "."},
        {chr("="), "="},
        {chr(";"), ";"},
        {chr("'"), "'"},
        // Keys without a recordable name.
        {chr("+", {.cmd = true}), std::nullopt},
        {chr(":"), std::nullopt},
        {chr("|"), std::nullopt},
        {chr("?"), std::nullopt},
        {chr("!"), std::nullopt},
        {chr("{"), std::nullopt},
        {chr("}"), std::nullopt},
        {chr("ü"), std::nullopt},
        {chr("#"), std::nullopt},
        {chr(""), std::nullopt},
        {key(RecKey::Other, {.cmd = true}), std::nullopt},
        {key(RecKey::Escape), std::nullopt},
    };
    for (const auto& c : cases) {
        // The key's number is printed too, since named keys have an empty character and could not
        // be told apart in a failure.
        EXPECT_EQ(hotkey_recorder(c.press), c.want) << c.press.character << " key " << int(c.press.key);
    }
}

TEST(HotkeyRecorder, StepOverOneFramesPresses) {
    const Modifiers cmd_shift{.cmd = true, .shift = true};
    // A frame without presses leaves recording on. The first member says whether to go on, the
    // second holds the finished text.
    EXPECT_EQ(recorder_step({}), (RecorderStep{true, std::nullopt}));
    std::vector<KeyPress> m = {chr("m", cmd_shift)};
    EXPECT_EQ(recorder_step(m), (RecorderStep{false, "cmd+shift+m"}));
    // The plus key records nothing and recording goes on.
    std::vector<KeyPress> plus = {chr("+", {.shift = true})};
    // An unusable key does not end recording, so the user can simply try another.
    EXPECT_EQ(recorder_step(plus), (RecorderStep{true, std::nullopt}));
    // Escape ends recording without a text.
    std::vector<KeyPress> esc = {key(RecKey::Escape), chr("a")};
    // The "a" after Escape in the same frame is not recorded.
    EXPECT_EQ(recorder_step(esc), (RecorderStep{false, std::nullopt}));
    // Only the frame's first press counts.
    std::vector<KeyPress> two = {chr("+"), chr("a")};
    // The unusable "+" uses up the frame: the "a" behind it is dropped, not taken as a substitute.
    EXPECT_EQ(recorder_step(two), (RecorderStep{true, std::nullopt}));
    std::vector<KeyPress> first_wins = {chr("a"), chr("b")};
    EXPECT_EQ(recorder_step(first_wins), (RecorderStep{false, "a"}));
}

TEST(HotkeyRecorder, FieldCheck) {
    // An empty field, or one with only blanks, means no hotkey and is not worth a warning.
    EXPECT_EQ(hotkey_warning(""), std::nullopt);
    EXPECT_EQ(hotkey_warning("   "), std::nullopt);
    EXPECT_EQ(hotkey_warning("cmd+shift+m"), std::nullopt);
    // Two different faults: a trailing plus leaves a part empty and the text is quoted back, while
    // "cmd+shift" is well formed but consists of modifiers only.
    EXPECT_EQ(hotkey_warning("cmd+"), "„cmd+“ ist kein vollständiges Tastenkürzel");
    EXPECT_EQ(hotkey_warning("cmd+shift"), "im Tastenkürzel fehlt die Taste, z. B. cmd+shift+m");
}

}  // namespace
}  // namespace vestrel::gui
