/*
 * Exercises the functions that look up, copy, swap, add and rename parts of a Config. Tests start
 * from fixture() or a Config built by hand, call one function after another, and read results back
 * through delta_of or by comparing the Config with a copy taken earlier. Page number 0 means the
 * start page, whose records sit in the Config itself, and page n is c.pages[n - 1]. Rename
 * sessions need a fixed order: begin_rename notes the places that name the page or server, and
 * later apply_rename calls write to those places.
 */
#include "config/bindings.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vestrel::config {
namespace {

// Indexes count from 0 while the maps are keyed by text counting from 1, so key(0) addresses
// c.keys["1"] and key(5) addresses c.keys["6"].
constexpr ControlId key(uint8_t i) { return {ControlKind::Key, i}; }
constexpr ControlId button(uint8_t i) { return {ControlKind::Button, i}; }
constexpr ControlId knob(uint8_t i) { return {ControlKind::Knob, i}; }

// The delta works as a tag: tests give records different deltas, so the number read back tells
// which record an action came from.
Action vol(int d) { return action::Volume{d}; }
Action to_page(std::string to) { return action::Page{std::move(to)}; }

// Turns an action pointer into one comparable number. A null pointer gives -1000 and an action of
// another kind gives -2000, so both failures stay apart from each other and from the small deltas
// used as tags.
int delta_of(const Action* a) {
    if (!a) return -1000;
    const auto* v = a->get<action::Volume>();
    return v ? v->delta : -2000;
}

KeyConfig key_with(int d) {
    KeyConfig k;
    k.action = vol(d);
    return k;
}

// Start page binds keys 1 and 2, button 1 (action and long) and knob big;
// page 1 "Musik" binds key 1, button 1 with only `long`; page 2 "Video" binds
// nothing.
Config fixture() {
    // Tags follow a scheme: keys 1 and 2, button 10 and 11, knob 20 to 22, and page 1 adds 100 to
    // the start page's number, so button 1's long action is 11 there and 111 on page 1. Page 1
    // lists " Safari " and page 2 "safari", which are equal once trimmed and lower-cased; the
    // page_for_app test relies on that clash. The Config is returned by value, so a test may
    // change its own copy freely.
    Config c;
    c.keys["1"] = key_with(1);
    c.keys["2"] = key_with(2);
    c.buttons["1"].action = vol(10);
    c.buttons["1"].long_ = vol(11);
    c.knobs["big"].cw = vol(20);
    c.knobs["big"].ccw = vol(21);
    c.knobs["big"].press = vol(22);
    Page p1;
    p1.name = "Musik";
    p1.apps = {" Safari ", "Mail"};
    p1.keys["1"] = key_with(101);
    p1.buttons["1"].long_ = vol(111);
    Page p2;
    p2.name = "Video";
    p2.apps = {"safari"};
    c.pages = {p1, p2};
    return c;
}

// The names are the map keys of the Config records: index + 1 for keys and buttons, a word for the
// three knobs. Changing one of them would cut lookups off from records stored under the old name.
TEST(ControlMapName, NamesOfEntries) {
    EXPECT_EQ(control_map_name(key(0)), "1");
    EXPECT_EQ(control_map_name(key(5)), "6");
    EXPECT_EQ(control_map_name(button(2)), "3");
    EXPECT_EQ(control_map_name(knob(0)), "left");
    EXPECT_EQ(control_map_name(knob(1)), "big");
    EXPECT_EQ(control_map_name(knob(2)), "right");
}

// Runs one lookup per row and compares four of the gestures by tag. Which page supplies the record
// depends on the kind: keys are taken from the given page alone, while buttons and knobs fall back
// to the start page when the page has no record for them.
TEST(ResolveBinding, Table) {
    const Config c = fixture();
    struct Row {
        size_t page;
        ControlId control;
        int short_, long_, cw, ccw;  // -1000: none
    };
    const Row rows[] = {
        {0, key(0), 1, -1000, -1000, -1000},
        {0, key(1), 2, -1000, -1000, -1000},
        {1, key(0), 101, -1000, -1000, -1000},
        // keys never fall back to the start page
        {1, key(1), -1000, -1000, -1000, -1000},
        {2, key(0), -1000, -1000, -1000, -1000},
        // a page's button record hides the start page's record as a whole
        {1, button(0), -1000, 111, -1000, -1000},
        // a page without a record falls back
        {2, button(0), 10, 11, -1000, -1000},
        {0, button(1), -1000, -1000, -1000, -1000},
        {1, knob(1), 22, -1000, 20, 21},
        {2, knob(1), 22, -1000, 20, 21},
        {1, knob(0), -1000, -1000, -1000, -1000},
        // numbers above the count are the start page
        {5, key(1), 2, -1000, -1000, -1000},
        {3, button(0), 10, 11, -1000, -1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "page " << r.page << " control "
                                        << int(r.control.kind) << "/" << int(r.control.index));
        // A knob's press arrives in short_, the same field that holds the action of a key or
        // button, which is why the rows for knob(1) expect 22 there.
        const Binding b = resolve_binding(c, r.page, r.control);
        EXPECT_EQ(delta_of(b.short_), r.short_);
        EXPECT_EQ(delta_of(b.long_), r.long_);
        // No record in the fixture sets a double action, so the pointer must be null in each row,
        // whichever page the record came from.
        EXPECT_EQ(b.double_, nullptr);
        EXPECT_EQ(delta_of(b.cw), r.cw);
        EXPECT_EQ(delta_of(b.ccw), r.ccw);
    }
}

// A Binding points at the actions stored in the Config instead of holding copies. Its pointers are
// therefore good only as long as that Config and the record in it stay in place; resolve again
// after changing records.
TEST(ResolveBinding, PointsIntoTheConfiguration) {
    const Config c = fixture();
    EXPECT_EQ(resolve_binding(c, 0, key(0)).short_, &*c.keys.at("1").action);
    EXPECT_EQ(resolve_binding(c, 1, knob(1)).cw, &*c.knobs.at("big").cw);
}

// The presence of an entry decides about the fallback, not its contents. Without this entry page 2
// resolves button 1 to 10 and 11 from the start page; with an empty one both gestures are null.
TEST(ResolveBinding, EmptyPageRecordHidesStartRecord) {
    Config c = fixture();
    c.pages[1].buttons["1"] = ButtonConfig{};
    const Binding b = resolve_binding(c, 2, button(0));
    EXPECT_EQ(b.short_, nullptr);
    EXPECT_EQ(b.long_, nullptr);
}

// These lookups return the stored record or null. Page 2 has no button 1, so page_button gives
// null although the start page has one; the fallback for buttons seen in resolve_binding is not
// part of page_button. page_knob does fall back, and gives null only when the start page lacks the
// knob too, as with "left".
TEST(PageLookups, KnobFallsBackKeysAndButtonsDoNot) {
    const Config c = fixture();
    EXPECT_EQ(page_key(c, 1, 1), nullptr);
    EXPECT_NE(page_key(c, 0, 1), nullptr);
    EXPECT_EQ(page_button(c, 2, 0), nullptr);
    EXPECT_EQ(page_knob(c, 2, 1), &c.knobs.at("big"));
    EXPECT_EQ(page_knob(c, 2, 0), nullptr);
}

// The query is trimmed and lower-cased before the comparison, and the word start leads to page 0.
// The result is a page number rather than an index into c.pages: "musik" gives 1 for c.pages[0].
TEST(FindPage, Table) {
    Config c = fixture();
    Page blanks;
    // Page 3 keeps its outer blanks, because stored names are lower-cased but not trimmed. The
    // query " Bühne " shrinks to "bühne" and no longer equals " bühne ", so neither spelling finds
    // the page.
    blanks.name = " Bühne ";
    Page upper;
    upper.name = "STRASSE";
    c.pages.push_back(blanks);
    c.pages.push_back(upper);
    struct Row {
        const char* query;
        std::optional<size_t> page;
    };
    const Row rows[] = {
        {"start", 0},    {" START ", 0},    {"Start", 0},        {"musik", 1},
        {"  MUSIK\t", 1}, {"video", 2},     {"Bühne", std::nullopt}, {" Bühne ", std::nullopt},
        {"strasse", 4},  {"STRASSE", 4},    {"", std::nullopt},  {"Musik2", std::nullopt},
        // full lower-case mapping: "ẞ" lower-cases to "ß", not to "ss"
        {"STRAẞE", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(find_page(c, r.query), r.page) << r.query;
}

// Both steps must work on Unicode text. An ASCII-only lower-casing would leave "Ü" different from
// "ü", and an ASCII-only trim would keep the no-break space and the em space.
TEST(FindPage, NonAsciiCaseFolding) {
    Config c;
    Page p;
    p.name = "ÜBERSICHT";
    c.pages.push_back(p);
    EXPECT_EQ(find_page(c, "übersicht"), 1u);
    EXPECT_EQ(find_page(c, "\u00a0Übersicht\u2003"), 1u);  // no-break and em space trimmed
}

// App names are trimmed and lower-cased on both sides, unlike page names in find_page, whose outer
// blanks count. Pages are searched in order and the first hit wins. An empty app name matches
// nothing.
TEST(PageForApp, Table) {
    const Config c = fixture();
    EXPECT_EQ(page_for_app(c, "safari"), 1u);  // " Safari " on page 1 comes first
    EXPECT_EQ(page_for_app(c, " SAFARI"), 1u);
    EXPECT_EQ(page_for_app(c, "mail"), 1u);
    EXPECT_EQ(page_for_app(c, "Finder"), std::nullopt);
    EXPECT_EQ(page_for_app(c, ""), std::nullopt);
    Config none;
    EXPECT_EQ(page_for_app(none, "Safari"), std::nullopt);
}

// Setting a record equal to a default-constructed one erases the entry, so the setters leave no
// empty records behind. That matters because an empty button record would still hide the start
// page's record.
TEST(SetPageRecords, StoreReplaceAndRemove) {
    Config c = fixture();
    // A record with just a background colour and no action is not empty and must be kept; testing
    // for the action alone would lose it.
    KeyConfig only_bg;
    only_bg.bg = Rgb{1, 2, 3};
    set_page_key(c, 1, 3, only_bg);
    ASSERT_NE(page_key(c, 1, 3), nullptr);
    EXPECT_EQ(*page_key(c, 1, 3), only_bg);
    set_page_key(c, 1, 3, KeyConfig{});
    EXPECT_EQ(page_key(c, 1, 3), nullptr);
    // Index 3 is entry "4", and the entry itself must be gone, not merely blank.
    EXPECT_FALSE(c.pages[0].keys.contains("4"));

    // page 5 of 2 writes to the start page
    set_page_key(c, 5, 4, key_with(55));
    // With two pages, page number 5 is above the count and is treated as the start page, as
    // resolve_binding does when reading.
    EXPECT_EQ(delta_of(&*c.keys.at("5").action), 55);
    set_page_button(c, 7, 2, ButtonConfig{vol(3), {}, {}});
    EXPECT_TRUE(c.buttons.contains("3"));
    // Page 2 is the last valid number here, so this write stays on the page. One filled slot out
    // of five is enough for the knob record to be stored.
    set_page_knob(c, 2, 2, KnobConfig{{}, {}, vol(4), {}, {}});
    EXPECT_TRUE(c.pages[1].knobs.contains("right"));
    set_page_knob(c, 2, 2, KnobConfig{});
    EXPECT_TRUE(c.pages[1].knobs.empty());
    // Erasing works on the start page too, although button 1 held two actions there.
    set_page_button(c, 0, 0, ButtonConfig{});
    EXPECT_FALSE(c.buttons.contains("1"));
}

TEST(CopyControlToPage, KeyGoesToSameOrLowestFreeIndex) {
    Config c = fixture();
    // page 2 has key 3 taken, keys 1 and 2 free: key 3 of the start page lands on key 1
    c.keys["3"] = key_with(3);
    c.pages[1].keys["3"] = key_with(203);
    // The source is a pair of page and control. The result is the control where the record landed,
    // which for keys can differ from the source: key 3 goes in and key 1 comes back.
    auto r = copy_control_to_page(c, {0, key(2)}, 2, /*keep=*/false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, key(0));
    EXPECT_EQ(delta_of(&*c.pages[1].keys.at("1").action), 3);
    EXPECT_EQ(delta_of(&*c.pages[1].keys.at("3").action), 203);
    EXPECT_FALSE(c.keys.contains("3"));  // moved

    // same index when free, and keep leaves the source
    r = copy_control_to_page(c, {0, key(1)}, 2, /*keep=*/true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, key(1));
    EXPECT_TRUE(c.keys.contains("2"));
    EXPECT_TRUE(c.pages[1].keys.contains("2"));
}

// The calls fail for different reasons and must return nullopt without touching the Config. With
// keep set to false a failed call could otherwise lose the source, which the final comparison with
// the copy would reveal.
TEST(CopyControlToPage, NothingDone) {
    Config c = fixture();
    // Fills "1" to "6" on page 2, so neither the same index nor a lower or higher one is left for
    // a key.
    for (int i = 1; i <= 6; ++i) c.pages[1].keys[std::to_string(i)] = key_with(i);
    const Config before = c;
    EXPECT_EQ(copy_control_to_page(c, {0, key(0)}, 2, false), std::nullopt);  // all six taken
    EXPECT_EQ(copy_control_to_page(c, {1, key(0)}, 1, false), std::nullopt);  // own page
    EXPECT_EQ(copy_control_to_page(c, {0, key(0)}, 3, false), std::nullopt);  // above the count
    EXPECT_EQ(copy_control_to_page(c, {0, key(5)}, 1, false), std::nullopt);  // nothing bound
    // Page 2 shows the start page's button 1 through the fallback, yet has no record of its own.
    // Copying works on stored records, so there is nothing to copy.
    EXPECT_EQ(copy_control_to_page(c, {2, button(0)}, 1, false), std::nullopt);  // no fallback
    EXPECT_EQ(copy_control_to_page(c, {2, knob(1)}, 1, false), std::nullopt);    // no fallback
    EXPECT_EQ(c, before);
}

// Unlike keys, buttons and knobs keep their index and overwrite what the target page holds there.
TEST(CopyControlToPage, ButtonAndKnobReplaceTarget) {
    Config c = fixture();
    auto r = copy_control_to_page(c, {0, button(0)}, 1, /*keep=*/true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, button(0));
    // The whole record is replaced, not merged: page 1 had long 111, and now has the start page's
    // 10 and 11.
    EXPECT_EQ(c.pages[0].buttons.at("1"), c.buttons.at("1"));
    EXPECT_TRUE(c.buttons.contains("1"));

    r = copy_control_to_page(c, {0, knob(1)}, 2, /*keep=*/false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, knob(1));
    EXPECT_TRUE(c.pages[1].knobs.contains("big"));
    EXPECT_FALSE(c.knobs.contains("big"));

    // to the start page (0) is allowed
    r = copy_control_to_page(c, {1, key(0)}, 0, /*keep=*/false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, key(2));  // keys 1 and 2 taken on the start page
    // Tag 101 proves that the record came from page 1. Entries "1" and "2" of the start page were
    // in use, so the first free one was "3".
    EXPECT_EQ(delta_of(&*c.keys.at("3").action), 101);
    EXPECT_TRUE(c.pages[0].keys.empty());
}

// A file may hold an empty record (`[pages.buttons.1]` with nothing in it);
// copying it stores no empty record: the target's entry goes, and the target
// page falls back to the start page's record again.
TEST(CopyControlToPage, EmptySourceRecordIsNeverStored) {
    const ControlId controls[] = {button(0), knob(1)};
    for (const ControlId control : controls) {
        SCOPED_TRACE(control_map_name(control));
        // Built anew in each pass, because the copy below changes both the source and the target
        // page.
        Config c = fixture();
        c.pages[1].buttons["1"] = ButtonConfig{};   // source, page 2
        c.pages[1].knobs["big"] = KnobConfig{};     // source, page 2
        c.pages[0].buttons["1"].action = vol(110);  // target, page 1
        c.pages[0].knobs["big"].cw = vol(120);      // target, page 1
        // The call reports success although no record gets stored, so a result with a value does
        // not mean that the target page now has an entry.
        auto res = copy_control_to_page(c, {2, control}, 1, /*keep=*/false);
        ASSERT_TRUE(res);
        EXPECT_EQ(*res, control);
        const std::string name = control_map_name(control);
        if (control.kind == ControlKind::Button) {
            EXPECT_FALSE(c.pages[0].buttons.contains(name));
            EXPECT_FALSE(c.pages[1].buttons.contains(name));
            // The target held 110 before the copy. Reading 10 shows that its record was erased and
            // that the lookup reaches the start page again; an empty record left behind would give
            // -1000.
            EXPECT_EQ(delta_of(resolve_binding(c, 1, control).short_), 10);
        } else {
            EXPECT_FALSE(c.pages[0].knobs.contains(name));
            EXPECT_FALSE(c.pages[1].knobs.contains(name));
            EXPECT_EQ(delta_of(resolve_binding(c, 1, control).cw), 20);
        }
    }
}

// Both ends are given as page and control, and the steps build on each other: entry "1" moves to
// "5", "5" is then copied to "6", and "2" trades places with key 1 of page 1.
TEST(SwapOrCopyControl, MovesSwapsAndCopies) {
    Config c = fixture();
    // bound key onto unbound key, no copy flag: moved, source cleared
    EXPECT_TRUE(swap_or_copy_control(c, {0, key(0)}, {0, key(4)}, false));
    EXPECT_FALSE(c.keys.contains("1"));
    EXPECT_EQ(delta_of(&*c.keys.at("5").action), 1);

    // with the flag: duplicated
    EXPECT_TRUE(swap_or_copy_control(c, {0, key(4)}, {0, key(5)}, true));
    EXPECT_EQ(delta_of(&*c.keys.at("5").action), 1);
    EXPECT_EQ(delta_of(&*c.keys.at("6").action), 1);

    // two bound keys across pages: swapped
    EXPECT_TRUE(swap_or_copy_control(c, {0, key(1)}, {1, key(0)}, false));
    // Before the call the start page's key 2 held 2 and page 1's key 1 held 101, so the two tags
    // must have changed sides.
    EXPECT_EQ(delta_of(&*c.keys.at("2").action), 101);
    EXPECT_EQ(delta_of(&*c.pages[0].keys.at("1").action), 2);

    // knobs on different pages with different indexes
    EXPECT_TRUE(swap_or_copy_control(c, {0, knob(1)}, {2, knob(0)}, false));
    // The source entry is erased rather than left empty, and the knob takes the name of its new
    // place: "big" on the start page becomes "left" on page 2.
    EXPECT_FALSE(c.knobs.contains("big"));
    EXPECT_TRUE(c.pages[1].knobs.contains("left"));
}

// Two controls of different kinds cannot trade records, and a control cannot be its own target,
// with or without the copy flag. Refusal returns false and leaves the Config as it was.
TEST(SwapOrCopyControl, RefusedWithoutChange) {
    Config c = fixture();
    const Config before = c;
    EXPECT_FALSE(swap_or_copy_control(c, {0, key(0)}, {0, button(0)}, false));
    EXPECT_FALSE(swap_or_copy_control(c, {1, key(0)}, {1, key(0)}, true));
    EXPECT_FALSE(swap_or_copy_control(c, {0, knob(1)}, {0, knob(1)}, false));
    EXPECT_EQ(c, before);
}

// add_page returns the number of the new page. The name counts the start page as the first, so the
// page added to an empty Config is number 1 but is called "Seite 2".
TEST(AddPage, FirstFreeSeiteName) {
    Config c;
    EXPECT_EQ(add_page(c), 1u);
    EXPECT_EQ(c.pages.back().name, "Seite 2");
    EXPECT_TRUE(c.pages.back().apps.empty());

    Config d;
    d.pages.resize(2);
    d.pages[0].name = "Seite 3";
    // With two pages the count starts at 4. "Seite 4" is taken by "seite 4", since case is
    // ignored, so the result is 5. "Seite 2" is free but is not tried, as the search only goes
    // upwards from the new page's own position.
    d.pages[1].name = "seite 4";
    EXPECT_EQ(add_page(d), 3u);
    EXPECT_EQ(d.pages.back().name, "Seite 5");
}

// Targets are compared byte for byte with the old name, more strictly than find_page does, so
// "musik" and " Musik" keep their text. The page actions sit two sequences deep, in a knob's long
// slot and in a button's double slot, so the rename has to walk both nested steps and gesture
// slots.
TEST(RenamePage, RewritesByteEqualTargetsEverywhere) {
    Config c = fixture();
    action::Sequence inner;
    inner.steps = {to_page("Musik"), to_page("musik"), to_page(" Musik")};
    action::Sequence outer;
    outer.steps = {Action(inner), to_page("Musik")};
    c.pages[1].knobs["left"].long_ = Action(outer);
    c.buttons["2"].double_ = to_page("Musik");
    // An action of another kind with the same text in its server field, which a plain text
    // replacement would change by mistake.
    c.keys["2"].action = action::Mqtt{"Musik", "t", "", false, 0};

    rename_page(c, 1, "Audio");
    EXPECT_EQ(c.pages[0].name, "Audio");
    const auto& steps = c.pages[1].knobs.at("left").long_->get<action::Sequence>()->steps;
    const auto& in = steps[0].get<action::Sequence>()->steps;
    EXPECT_EQ(in[0].get<action::Page>()->to, "Audio");
    EXPECT_EQ(in[1].get<action::Page>()->to, "musik");
    EXPECT_EQ(in[2].get<action::Page>()->to, " Musik");
    EXPECT_EQ(steps[1].get<action::Page>()->to, "Audio");
    EXPECT_EQ(c.buttons.at("2").double_->get<action::Page>()->to, "Audio");
    EXPECT_EQ(c.keys.at("2").action->get<action::Mqtt>()->server, "Musik");  // other kinds untouched
}

// Valid numbers run from 1 to the number of pages. Page 0 has no Page record to rename, and 3 is
// one above the two pages.
TEST(RenamePage, OutOfRangeDoesNothing) {
    Config c = fixture();
    const Config before = c;
    rename_page(c, 0, "X");
    rename_page(c, 3, "X");
    EXPECT_EQ(c, before);
}

// The server is given by its index from 0, unlike rename_page, which counts from 1. The two names
// differ only in case, so a comparison that ignores case would also rewrite the action meant for
// "haus".
TEST(RenameMqttServer, RewritesMqttActions) {
    Config c = fixture();
    MqttServer a;
    a.name = "Haus";
    a.host = "h";
    MqttServer b = a;
    b.name = "haus";
    c.mqtt.servers = {a, b};
    c.keys["3"].action = action::Mqtt{"Haus", "t", "", false, 0};
    c.pages[0].knobs["right"].cw = action::Sequence{{action::Mqtt{"Haus", "u", "", false, 0},
                                                     action::Mqtt{"haus", "v", "", false, 0}}};
    rename_mqtt_server(c, 0, "Garten");
    EXPECT_EQ(c.mqtt.servers[0].name, "Garten");
    EXPECT_EQ(c.mqtt.servers[1].name, "haus");
    EXPECT_EQ(c.keys.at("3").action->get<action::Mqtt>()->server, "Garten");
    const auto& steps = c.pages[0].knobs.at("right").cw->get<action::Sequence>()->steps;
    EXPECT_EQ(steps[0].get<action::Mqtt>()->server, "Garten");
    EXPECT_EQ(steps[1].get<action::Mqtt>()->server, "haus");

    // Taken after the first rename, because this part checks only that index 2, one past the two
    // servers, changes nothing.
    const Config before = c;
    rename_mqtt_server(c, 2, "X");
    EXPECT_EQ(c, before);
}

// Types a name letter by letter, as the name field hands it over.
void type_name(Config& c, const RenameSession& s, std::string_view text) {
    // Applies each growing prefix: "Next" is written as "N", "Ne", "Nex" and "Next". The empty
    // name is left to the caller. Prefixes are cut by bytes, so a name with non-ASCII letters
    // would pass through broken characters; the texts used here are ASCII.
    for (size_t n = 1; n <= text.size(); ++n) apply_rename(c, s, std::string(text.substr(0, n)));
}

// The places are fixed once by begin_rename, so names met while typing capture nothing. Calling
// rename_page for each letter would go wrong here: as soon as the page is called "Video", the
// action for the real "Video" page would match and be carried along.
TEST(RenameSession, FollowsOnlyTheActionsThatNamedThePageAtTheStart) {
    Config c = fixture();  // pages "Musik", "Video"
    action::Sequence seq;
    seq.steps = {to_page("Musik"), to_page("next")};
    c.keys["3"].action = to_page("Musik");
    c.keys["4"].action = to_page("next");
    c.keys["5"].action = to_page("Start");
    c.keys["6"].action = to_page("Video");
    c.pages[1].knobs["left"].long_ = Action(seq);
    c.pages[0].buttons["2"].double_ = to_page("Musik");

    RenameSession s = begin_rename(c, RenameKind::Page, 1);
    // The three are key 3, the first step of the left knob's long sequence on page 2, and button
    // 2's double action on page 1.
    EXPECT_EQ(s.places.size(), 3u);
    // Through "Next", "Start" and the other page's name to the final text.
    for (std::string_view t : {"Next", "Startseite", "Video", "Nextcloud"}) {
        // Clears the name between two texts. The next letters must still reach the recorded
        // places, although their actions then hold an empty target.
        apply_rename(c, s, "");
        type_name(c, s, t);
    }
    EXPECT_EQ(c.pages[0].name, "Nextcloud");
    EXPECT_EQ(c.keys.at("3").action->get<action::Page>()->to, "Nextcloud");
    EXPECT_EQ(c.keys.at("4").action->get<action::Page>()->to, "next");
    EXPECT_EQ(c.keys.at("5").action->get<action::Page>()->to, "Start");
    EXPECT_EQ(c.keys.at("6").action->get<action::Page>()->to, "Video");
    const auto& steps = c.pages[1].knobs.at("left").long_->get<action::Sequence>()->steps;
    EXPECT_EQ(steps[0].get<action::Page>()->to, "Nextcloud");
    EXPECT_EQ(steps[1].get<action::Page>()->to, "next");
    EXPECT_EQ(c.pages[0].buttons.at("2").double_->get<action::Page>()->to, "Nextcloud");
}

// An action is followed only when its target leads to the page being renamed. " start" trims to
// the word for the start page, "Next" and "previous" are taken as commands whatever their case,
// and an empty name leads nowhere, so these rows expect 0 places.
TEST(RenameSession, NamesThatDoNotStandForThePageAloneAreNotFollowed) {
    struct Row {
        std::vector<std::string> names;
        size_t page;
        std::string action_to;
        size_t followed;
    };
    const Row rows[] = {
        {{"Musik", "Video"}, 2, "Video", 1},
        {{"Musik", "musik"}, 2, "musik", 0},  // the first page with the name owns its actions
        {{"Musik", "musik"}, 1, "Musik", 1},
        {{" start", "Video"}, 1, " start", 0},
        {{"Next", "Video"}, 1, "Next", 0},
        {{"previous", "Video"}, 1, "previous", 0},
        {{"", "Video"}, 1, "", 0},
    };
    for (const Row& r : rows) {
        Config c;
        for (const auto& n : r.names) c.pages.push_back(Page{n, {}, {}, {}, {}});
        c.keys["1"].action = to_page(r.action_to);
        EXPECT_EQ(begin_rename(c, RenameKind::Page, r.page).places.size(), r.followed) << r.names[r.page - 1];
    }
    Config c = fixture();
    // Page 0 and a number above the count give a session without places instead of an error.
    EXPECT_TRUE(begin_rename(c, RenameKind::Page, 0).places.empty());
    EXPECT_TRUE(begin_rename(c, RenameKind::Page, 3).places.empty());
}

// For servers the session holds an index from 0. The page action with the text "Haus" shows that
// the kind of action is checked as well as the name.
TEST(RenameSession, MqttServersFollowTheSameRule) {
    Config c = fixture();
    MqttServer a;
    a.name = "Haus";
    a.host = "h";
    MqttServer b = a;
    b.name = "Garten";
    c.mqtt.servers = {a, b};
    c.keys["3"].action = action::Mqtt{"Haus", "t", "", false, 0};
    c.keys["4"].action = action::Mqtt{"Garten", "t", "", false, 0};
    c.keys["5"].action = to_page("Haus");
    RenameSession s = begin_rename(c, RenameKind::MqttServer, 0);
    type_name(c, s, "Garten");  // passes through the other server's name
    type_name(c, s, "Hausboot");
    EXPECT_EQ(c.mqtt.servers[0].name, "Hausboot");
    EXPECT_EQ(c.keys.at("3").action->get<action::Mqtt>()->server, "Hausboot");
    EXPECT_EQ(c.keys.at("4").action->get<action::Mqtt>()->server, "Garten");
    EXPECT_EQ(c.keys.at("5").action->get<action::Page>()->to, "Haus");

    // Both servers are now called "Hausboot", and the first one owns the actions with that name:
    // index 1 gets no places, index 0 gets key 3.
    c.mqtt.servers[1].name = "Hausboot";  // a second server with the same name
    EXPECT_TRUE(begin_rename(c, RenameKind::MqttServer, 1).places.empty());
    EXPECT_EQ(begin_rename(c, RenameKind::MqttServer, 0).places.size(), 1u);
    const Config before = c;
    // A session made by hand with index 2, one past the last server, must be ignored without a
    // change.
    apply_rename(c, RenameSession{RenameKind::MqttServer, 2, {}}, "X");
    EXPECT_EQ(c, before);
}

// A session can outlive the actions it recorded. apply_rename must look at each place again before
// writing, and the page itself is renamed even if no place is left.
TEST(RenameSession, APlaceWhoseActionIsGoneIsSkipped) {
    Config c = fixture();
    c.keys["3"].action = to_page("Musik");
    c.keys["4"].action = to_page("Musik");
    RenameSession s = begin_rename(c, RenameKind::Page, 1);
    c.keys.erase("3");
    c.keys["4"].action = vol(3);
    apply_rename(c, s, "Audio");
    EXPECT_EQ(c.pages[0].name, "Audio");
    // The erased key must not come back, as it would if the place were reached with operator[] on
    // the map.
    EXPECT_FALSE(c.keys.count("3"));
    EXPECT_EQ(delta_of(&*c.keys.at("4").action), 3);
}

// A place consists of page, kind, map name, gesture slot and a path of step indexes. An empty path
// means the action in the slot itself.
TEST(ActionAt, FindsSlotsAndSteps) {
    Config c = fixture();
    c.pages[1].knobs["right"].ccw = action::Sequence{{vol(1), action::Sequence{{vol(2), vol(3)}}}};
    EXPECT_EQ(delta_of(action_at(c, {0, ControlKind::Knob, "big", GestureSlot::Cw, {}})), 20);
    EXPECT_EQ(delta_of(action_at(c, {1, ControlKind::Button, "1", GestureSlot::Long, {}})), 111);
    // Path {1, 1} takes step 1 of the outer sequence, which is the inner one, and then its step 1,
    // vol(3). Path {1, 2} runs past the two inner steps and gives null.
    EXPECT_EQ(delta_of(action_at(c, {2, ControlKind::Knob, "right", GestureSlot::Ccw, {1, 1}})), 3);
    EXPECT_FALSE(action_at(c, {2, ControlKind::Knob, "right", GestureSlot::Ccw, {1, 2}}));
    // A key has no Cw slot, so the lookup gives null instead of some other gesture. Page 3 is
    // above the count and gives null as well; there is no fallback to the start page as in
    // resolve_binding.
    EXPECT_FALSE(action_at(c, {0, ControlKind::Key, "1", GestureSlot::Cw, {}}));
    EXPECT_FALSE(action_at(c, {3, ControlKind::Key, "1", GestureSlot::Press, {}}));
}

// The callback gets a sequence before its steps, and a nested sequence is finished before the next
// outer step: 2 and 3 come before 4.
TEST(ForEachAction, PreOrder) {
    const Action a = action::Sequence{{vol(1), action::Sequence{{vol(2), vol(3)}}, vol(4)}};
    std::vector<std::string> seen;
    for_each_action(a, [&](const Action& x) {
        if (auto* v = x.get<action::Volume>()) {
            seen.push_back(std::to_string(v->delta));
        } else {
            seen.push_back("seq");
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"seq", "1", "seq", "2", "3", "4"}));
}

// Both the address and the token need at least one character that is not white space, and the
// no-break space counts as white space. Outer blanks around real text do no harm.
TEST(HaConfigured, Table) {
    struct Row {
        const char* url;
        const char* token;
        bool ok;
    };
    const Row rows[] = {
        {"http://ha:8123", "abc", true}, {"", "abc", false},         {"http://ha", "", false},
        {" \t", "abc", false},           {"http://ha", "\u00a0", false}, {" u ", " t ", true},
    };
    for (const Row& r : rows) EXPECT_EQ(ha_configured(HomeAssistant{r.url, r.token}), r.ok) << r.url;
}

// The needle is trimmed and both sides are lower-cased. A needle that is empty after trimming hits
// nothing, although an empty string is formally part of any text.
TEST(ContainsIgnoreCase, Table) {
    struct Row {
        const char* text;
        const char* needle;
        bool hit;
    };
    const Row rows[] = {
        {"USB-Lautsprecher", "lautsprecher ", true},
        {"USB-Lautsprecher", "  ", false},
        {"USB-Lautsprecher", "", false},
        {"MacBook Pro-Lautsprecher", "PRO-laut", true},
        {"  AirPods", "  airpods", true},
        {"Kopfhörer", "HÖRER", true},
        {"STRASSE", "straße", false},  // lower-casing, not case folding
        {"Straße", "STRASSE", false},
        {"ÄÖÜ", "äöü", true},
        {"Monitor", "monitors", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(contains_ignore_case(r.text, r.needle), r.hit) << r.text << " / " << r.needle;
}

// The comparison does no trimming or tidying: one slash added to the address, or a single blank as
// token, already counts as a change from the default.
TEST(GitlabDefault, ByteExactComparison) {
    EXPECT_TRUE(gitlab_is_default(gitlab_default()));
    Gitlab g = gitlab_default();
    g.url += "/";
    EXPECT_FALSE(gitlab_is_default(g));
    g = gitlab_default();
    g.token = " ";
    EXPECT_FALSE(gitlab_is_default(g));
}

}  // namespace
}  // namespace vestrel::config
