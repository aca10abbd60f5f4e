// The symbol picker in the window: opening from the inspector, a choice,
// "Kein Symbol", Escape, the backdrop, and a page switch while it is open.
#include "gui/binding/symbol_picker.hpp"
#include "gui/frame/frame.hpp"

#include "config/bindings.hpp"
#include "icons/symbols.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using test::WindowFixture;

// Open or closed is read from the target alone: any alternative but None counts as open, so a
// picker that closes has to put its target back to None.
bool picker_open(const WindowFixture& f) {
    return !std::holds_alternative<picker_target::None>(f.window->symbol_picker_state.target);
}

struct Picker : testing::Test {
    // Each test gets a fresh window built from start(). Calling start() again yields an equal
    // config, which the tests compare against to show that nothing changed.
    WindowFixture f{start()};
    static config::Config start() {
        config::Config c;
        c.keys["1"].label = "Eins";
        c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
        return c;
    }
    // Selects a key and clicks its symbol button.
    void open_for(uint8_t key) {
        // Item rectangles are noted while a frame is drawn, so this has to be set before the frame
        // whose items click_item looks up.
        f.headless.ui->note_items = true;
        f.headless.tall();
        // The control index counts from 0 but the config's records from "1": open_for(3) is about
        // keys["4"].
        f.window->selected_control = ControlId{ControlKind::Key, key};
        f.frame();
        ASSERT_TRUE(f.click_item("symbol"));
        ASSERT_TRUE(picker_open(f));
        f.frame();
        f.frame();
    }
};

TEST_F(Picker, OpensEmptyForTheKeyAndItsPage) {
    // A leftover search text, so that the empty one below shows that opening clears it.
    f.window->symbol_picker_state.search = "alt";
    open_for(0);
    EXPECT_EQ(f.window->symbol_picker_state.target, PickerTarget(picker_target::Key{0, 0}));
    EXPECT_EQ(f.window->symbol_picker_state.search, "");
    EXPECT_FALSE(f.window->symbol_picker_state.focus_request);  // taken by the search field
    ASSERT_TRUE(f.item("symbol-acorn"));
    EXPECT_TRUE(f.item("picker-none"));
}

TEST_F(Picker, AChoiceSetsTheSymbolAndCloses) {
    open_for(0);
    // Empties the queue, so the count below covers only what the choice itself sends.
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("symbol-acorn"));
    EXPECT_EQ(f.window->config.keys.at("1").symbol, "acorn");
    EXPECT_FALSE(picker_open(f));
    EXPECT_EQ(test::count_apply(f.engine.take_commands()), 1u);
}

TEST_F(Picker, KeinSymbolOnAKeyWithoutRecordCreatesNone) {
    // start() has a record for key "1" only. Comparing the whole config at the end also catches a
    // stray record elsewhere.
    open_for(3);
    ASSERT_TRUE(f.click_item("picker-none"));
    EXPECT_FALSE(f.window->config.keys.count("4"));
    EXPECT_FALSE(picker_open(f));
    EXPECT_EQ(f.window->config, start());
}

TEST_F(Picker, EscapeAndTheBackdropCloseWithoutAChange) {
    open_for(0);
    f.headless.key(ImGuiKey_Escape, true);
    f.frame();
    f.headless.key(ImGuiKey_Escape, false);
    EXPECT_FALSE(picker_open(f));
    f.frame();
    open_for(0);
    f.click(ImVec2(20, 20));  // the backdrop over the sidebar
    EXPECT_FALSE(picker_open(f));
    EXPECT_EQ(f.window->config, start());
    EXPECT_EQ(f.window->section, Section::Belegung);  // the click did not reach the sidebar
    EXPECT_FALSE(f.item("picker-cancel"));  // gone with the dialog
}

TEST_F(Picker, APageSwitchWhileOpenKeepsTheChoiceOnThePickersPage) {
    open_for(2);
    // The engine reports page 1 and the next frame moves edited_page along. The picker's target
    // still names page 0, where it was opened, so the choice must land there and page 1 must get
    // no record for the key.
    f.engine.publish([](engine::SharedState& s) { s.page = 1; });
    f.frame();
    ASSERT_EQ(f.window->edited_page, 1u);
    ASSERT_TRUE(picker_open(f));
    ASSERT_TRUE(f.click_item("symbol-acorn"));
    EXPECT_FALSE(config::page_key(f.window->config, 1, 2));
    const config::KeyConfig* start_key = config::page_key(f.window->config, 0, 2);
    ASSERT_TRUE(start_key);
    EXPECT_EQ(start_key->symbol, "acorn");
}

TEST(SymbolSearch, EmptyTextGivesEverySymbolInRowsOfTen) {
    auto all = icons::search_symbols("");
    EXPECT_EQ(all.size(), 1530u);
    // Rows round up: 1530 symbols fill exactly 153 rows of ten, while 11 need a second row.
    EXPECT_EQ(symbol_rows(all.size()), 153u);
    EXPECT_EQ(symbol_rows(0), 0u);
    EXPECT_EQ(symbol_rows(11), 2u);
    for (const auto& name : icons::search_symbols("arrow left")) {
        EXPECT_NE(name.find("arrow"), std::string::npos);
        EXPECT_NE(name.find("left"), std::string::npos);
    }
    EXPECT_TRUE(icons::search_symbols("keinsymbolheisstso").empty());
}

TEST(ApplySymbolChoice, TargetsThatAreGoneChangeNothing) {
    config::Config c;
    // With a single output, index 0 is valid and index 1 is just past the end.
    c.audio.outputs.push_back(config::OutputConfig{"Astro", {}, {}, {}});
    config::Config before = c;
    apply_symbol_choice(c, picker_target::Output{1}, "headphones");
    // The key comes first and the page second: key 0 on page 3, while this config has only the
    // start page.
    apply_symbol_choice(c, picker_target::Key{0, 3}, "acorn");  // a page that is gone
    EXPECT_EQ(c, before);
    apply_symbol_choice(c, picker_target::Output{0}, "headphones");
    EXPECT_EQ(c.audio.outputs[0].symbol, "headphones");
    // No symbol clears the one set just before.
    apply_symbol_choice(c, picker_target::Output{0}, std::nullopt);
    EXPECT_FALSE(c.audio.outputs[0].symbol);
}

}  // namespace
}  // namespace vestrel::gui
