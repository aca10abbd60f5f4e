// Selecting, the context menu and dragging bindings on the device picture.
#include "gui/binding/control_interaction.hpp"
#include "gui/frame/frame.hpp"

#include "config/bindings.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using config::Action;
namespace action = config::action;
using test::WindowFixture;

// Checks how bindings are copied, moved and cleared on the device picture. Target search, menu
// texts and the bound check are plain calls; drags and the context menu run through window frames,
// with a frame after each mouse change because the window learns of presses, movement and releases
// from one frame to the next. Outcomes are read from the window's config, selection and status
// message. Control indexes count from 0 but config keys and shown names from 1, so key(0) is
// keys["1"] and "Taste 1".
constexpr ControlId key(uint8_t i) { return {ControlKind::Key, i}; }
constexpr ControlId button(uint8_t i) { return {ControlKind::Button, i}; }
constexpr ControlId knob(uint8_t i) { return {ControlKind::Knob, i}; }

// The action makes the key count as bound; the label lets a test see which record ended up where.
config::KeyConfig bound_key(std::string label) {
    config::KeyConfig k;
    k.label = std::move(label);
    k.action = Action(action::Mute{});
    return k;
}

// The search starts after the given control, wraps at the end and skips bound ones. The source
// need not be bound itself: key(5) has no record here.
TEST(DuplicateTarget, FirstFreeInCyclicOrder) {
    config::Config c;
    for (const char* n : {"2", "3", "5"}) c.keys[n] = bound_key(n);
    c.buttons["1"].action = Action(action::Mute{});
    c.knobs["left"].press = Action(action::Mute{});
    struct Row {
        ControlId from;
        std::optional<ControlId> want;
    };
    // Keys 2, 3 and 5 are taken, which are indexes 1, 2 and 4. From index 0 the search therefore
    // passes 1 and 2 and stops at 3.
    const Row rows[] = {
        {key(0), key(3)},       // keys 2 and 3 are taken
        {key(4), key(5)},
        {key(5), key(0)},       // wraps around
        {button(2), button(1)}, // button 1 (index 0) is taken
        {knob(2), knob(1)},     // right: left (taken), then big
        {knob(1), knob(2)},
    };
    for (const Row& r : rows) EXPECT_EQ(duplicate_target(c, 0, r.from), r.want) << int(r.from.index);
    // Fills the remaining three keys, so all six are taken and no target is left.
    for (const char* n : {"1", "4", "6"}) c.keys[n] = bound_key(n);
    EXPECT_EQ(duplicate_target(c, 0, key(0)), std::nullopt);
    // Another page has its own keys.
    c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    // Page 0 is the start page, so page 1 is the first entry of c.pages. Its keys are all free,
    // and the search still begins after the source, giving index 1 and not 0.
    EXPECT_EQ(duplicate_target(c, 1, key(0)), key(1));
}

// The first argument says whether the control is bound. An unbound one gets the plain text but
// disabled, even with a free target; the note about missing space appears only for a bound one.
TEST(DuplicateItem, TextsAndStates) {
    EXPECT_EQ(duplicate_item(false, key(1)), (DuplicateItem{"Duplizieren", false}));
    EXPECT_EQ(duplicate_item(true, std::nullopt), (DuplicateItem{"Duplizieren – kein Platz frei", false}));
    EXPECT_EQ(duplicate_item(true, knob(0)), (DuplicateItem{"Duplizieren auf Regler links", true}));
}

TEST(ControlBound, KnobsLookAtThePagesOwnTable) {
    config::Config c;
    c.knobs["big"].cw = Action(action::Volume{2});
    c.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    EXPECT_TRUE(control_bound_on(c, 0, knob(1)));
    EXPECT_FALSE(control_bound_on(c, 1, knob(1)));  // the start page's knob shows there, but is not its own
    EXPECT_TRUE(control_bound_on(c, 7, knob(1)));   // beyond the list: the start page
}

// The start page has keys 1 and 2 and button 1 bound. Tab 1 leads to a page with all six keys
// taken, tab 2 to one with free keys but a bound button 1, which covers refusal, placing and
// replacing.
struct Drag : testing::Test {
    WindowFixture f{start()};

    // Static, so that it can initialise the member f and also serve later as the unchanged config
    // to compare with.
    static config::Config start() {
        config::Config c;
        c.keys["1"] = bound_key("Eins");
        c.keys["2"] = bound_key("Zwei");
        c.buttons["1"].action = Action(action::Mute{});
        config::Page full{"Voll", {}, {}, {}, {}};
        for (const char* n : {"1", "2", "3", "4", "5", "6"}) full.keys[n] = bound_key(n);
        config::Page empty{"Leer", {}, {}, {}, {}};
        empty.buttons["1"].action = Action(action::Volume{1});
        c.pages = {full, empty};
        return c;
    }
    void SetUp() override {
        f.headless.ui->note_items = true;
        // Controls and tabs have positions only once a frame is drawn. The commands of that frame
        // are then dropped, so later counts start from zero.
        f.frame();
        f.engine.take_commands();
    }
    ImVec2 centre(ControlId c) { return f.control(c)->GetCenter(); }
    // Presses on `from`, moves past the drag threshold, moves to `to` and
    // releases there (with Option as given).
    void drag(ImVec2 from, ImVec2 to, bool option) {
        f.headless.mouse(from, false);
        f.frame();
        f.headless.mouse(from, true);
        f.frame();
        // This small step exists to pass the drag threshold near the source, so the drag begins on
        // the control that was pressed.
        f.headless.mouse(ImVec2(from.x + 12, from.y + 3), true);
        f.frame();
        // Option goes down only after the drag has begun and is held through the release, since it
        // has to be down at the drop to make a copy.
        f.headless.modifiers(false, option);
        f.headless.mouse(to, true);
        f.frame();
        // Worked out while the button is still down, because the release ends the drag and clears
        // drag_source. It stays empty if no drag ever started.
        label_while_held = f.window->drag_source ? drag_label(*f.window, *f.window->drag_source,
                                                              find_drop_target(*f.window, *f.window->drag_source, to),
                                                              option)
                                                 : "";
        f.headless.mouse(to, false);
        f.frame();
        f.headless.modifiers(false, false);
    }
    std::string label_while_held;
};

TEST_F(Drag, OntoABoundKeySwaps) {
    drag(centre(key(0)), centre(key(1)), false);
    EXPECT_EQ(label_while_held, "Tauschen mit Taste 2");
    EXPECT_EQ(f.window->config.keys.at("1").label, "Zwei");
    EXPECT_EQ(f.window->config.keys.at("2").label, "Eins");
    // The selection follows the dragged binding to its new place. Both records change, yet only
    // one apply is sent.
    EXPECT_EQ(f.window->selected_control, key(1));
    EXPECT_FALSE(f.window->drag_source);
    EXPECT_EQ(f.window->status_message->text, "Taste 1 auf Taste 2 verschoben.");
    EXPECT_EQ(test::count_apply(f.engine.take_commands()), 1u);
}

TEST_F(Drag, OntoAFreeKeyMovesAndWithOptionCopies) {
    drag(centre(key(0)), centre(key(4)), false);
    EXPECT_EQ(label_while_held, "Auf Taste 5 legen");
    // The source record must be gone entirely, not left behind as an empty one.
    EXPECT_FALSE(f.window->config.keys.count("1"));
    EXPECT_EQ(f.window->config.keys.at("5").label, "Eins");
    // Builds on the first drag: "Eins" now lies on key 5. A copy onto a bound key overwrites it,
    // so "Zwei" is lost instead of being swapped.
    drag(centre(key(4)), centre(key(1)), true);
    EXPECT_EQ(label_while_held, "Kopie auf Taste 2");
    EXPECT_EQ(f.window->config.keys.at("2").label, "Eins");
    EXPECT_EQ(f.window->config.keys.at("5").label, "Eins");
    EXPECT_EQ(f.window->status_message->text, "Taste 5 auf Taste 2 kopiert.");
}

TEST_F(Drag, OntoAnotherPagesTab) {
    // Tab 0 is the start page, so tab 2 belongs to pages[1].
    auto tab = f.item("page-tab-2");
    ASSERT_TRUE(tab);
    drag(centre(key(1)), tab->GetCenter(), false);
    EXPECT_EQ(label_while_held, "Auf Seite „Leer“ legen");
    EXPECT_FALSE(f.window->config.keys.count("2"));
    EXPECT_EQ(f.window->config.pages[1].keys.at("2").label, "Zwei");
    EXPECT_EQ(f.window->status_message->text, "Taste 2 auf Seite „Leer“ verschoben – liegt dort auf Taste 2.");
    // Dropping on a tab does not switch to that page; the start page stays the edited one.
    EXPECT_EQ(f.window->edited_page, 0u);
    // A button replaces the other page's record; with Option the source keeps it.
    drag(centre(button(0)), f.item("page-tab-2")->GetCenter(), true);
    EXPECT_EQ(f.window->config.pages[1].buttons.at("1").action, Action(action::Mute{}));
    EXPECT_TRUE(f.window->config.buttons.count("1"));
}

TEST_F(Drag, OntoAFullPageChangesNothing) {
    // A full copy, so that the comparison covers both pages and not only the dragged key. A key
    // never overwrites another on a full page; the drop is refused with an error message.
    config::Config before = f.window->config;
    drag(centre(key(0)), f.item("page-tab-1")->GetCenter(), false);
    EXPECT_EQ(f.window->config, before);
    ASSERT_TRUE(f.window->status_message);
    EXPECT_TRUE(f.window->status_message->error);
    EXPECT_EQ(f.window->status_message->text, "Auf Seite „Voll“ ist keine Taste mehr frei.");
}

TEST_F(Drag, OntoAnotherKindItselfOrTheEditedTabDoesNothing) {
    config::Config before = f.window->config;
    drag(centre(key(0)), centre(button(1)), false);
    // Without a valid target the label only names the action, moving here and copying with Option
    // below. Such a drop ends the drag without any status message.
    EXPECT_EQ(label_while_held, "Taste 1 verschieben");
    drag(centre(key(0)), f.item("page-tab-0")->GetCenter(), true);
    EXPECT_EQ(label_while_held, "Taste 1 kopieren");
    EXPECT_EQ(f.window->config, before);
    EXPECT_FALSE(f.window->drag_source);
    EXPECT_FALSE(f.window->status_message);
}

// Dragging from an empty key changes nothing, even when released over a bound one. A plain click
// on the same key still selects it.
TEST_F(Drag, AnUnboundControlStartsNoDragButIsSelected) {
    config::Config before = f.window->config;
    drag(centre(key(3)), centre(key(0)), false);
    EXPECT_EQ(label_while_held, "");
    EXPECT_EQ(f.window->config, before);
    f.click(centre(key(3)));
    EXPECT_EQ(f.window->selected_control, key(3));
}

// Calls drag_step directly with no pointer position. While the button is held the drag survives,
// so the pointer may come back; once it is up the drag ends without a drop.
TEST_F(Drag, ThePointerLostWithoutAButtonEndsTheDrag) {
    f.window->drag_source = key(0);
    drag_step(*f.window, std::nullopt, true, false);
    EXPECT_TRUE(f.window->drag_source);
    drag_step(*f.window, std::nullopt, false, false);
    EXPECT_FALSE(f.window->drag_source);
    EXPECT_EQ(f.window->config, start());
}

TEST(DragFile, NoDragWhileTheFileHasAnError) {
    config::Config c;
    c.keys["1"] = bound_key("Eins");
    // The second argument gives the window a config file error. The 20 pixel move below is longer
    // than the one that starts a drag in the fixture above, so only the error can hold it back.
    WindowFixture f(c, "Fehler in der Config x");
    f.frame();
    ImVec2 from = f.control(key(0))->GetCenter();
    f.headless.mouse(from, true);
    f.frame();
    f.headless.mouse(ImVec2(from.x + 20, from.y), true);
    f.frame();
    EXPECT_FALSE(f.window->drag_source);
    f.headless.mouse(from, false);
    f.frame();
}

// Opens a control's context menu with a secondary click.
void open_menu(WindowFixture& f, ImVec2 at) {
    // GetIO returns the state of the current ImGui context, so the fixture's own context has to be
    // made current first.
    ImGui::SetCurrentContext(f.headless.ui->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[1] = true;
    f.frame();
    io.MouseDown[1] = false;
    f.frame();
    // One more frame after the release lets the opened menu be drawn, so that its entries can be
    // found by id.
    f.frame();
}

// Duplicating selects the new copy, while clearing leaves the cleared key selected. Clearing
// removes the record from the map, so the key does not linger as an empty entry.
TEST(ContextMenu, ClearingAKeyLeavesNoRecordAndDuplicateCopies) {
    config::Config c;
    c.keys["1"] = bound_key("Eins");
    WindowFixture f(c);
    f.headless.ui->note_items = true;
    f.frame();
    open_menu(f, f.control(key(0))->GetCenter());
    ASSERT_TRUE(f.click_item("menu-duplicate"));
    EXPECT_EQ(f.window->config.keys.at("2").label, "Eins");
    EXPECT_EQ(f.window->selected_control, key(1));
    EXPECT_EQ(f.window->status_message->text, "Taste 1 auf Taste 2 dupliziert.");
    open_menu(f, f.control(key(0))->GetCenter());
    ASSERT_TRUE(f.click_item("menu-clear"));
    EXPECT_FALSE(f.window->config.keys.count("1"));
    EXPECT_EQ(f.window->status_message->text, "Taste 1 geleert.");
    EXPECT_EQ(f.window->selected_control, key(0));
}

TEST(ContextMenu, AnUnboundControlOffersNothing) {
    WindowFixture f(config::Config{});
    f.headless.ui->note_items = true;
    f.frame();
    open_menu(f, f.control(key(2))->GetCenter());
    // The entries are still drawn, since the click finds them, but on an unbound control they do
    // nothing: the config stays empty and no message appears.
    ASSERT_TRUE(f.click_item("menu-clear"));
    ASSERT_TRUE(f.click_item("menu-duplicate"));
    EXPECT_EQ(f.window->config, config::Config{});
    EXPECT_FALSE(f.window->status_message);
}

}  // namespace
}  // namespace vestrel::gui
