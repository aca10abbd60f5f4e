// The gesture detector and the input events on their own, at exact instants.
#include "engine/gestures.hpp"

#include "config/store.hpp"

#include <gtest/gtest.h>

namespace vestrel::engine {
namespace {

using sorvalix::state::StateChange;
using std::chrono::milliseconds;

// Control indexes count from 0 while the config's key names count from 1, so this control is the
// one bound under keys["1"] in bound().
const ControlId kKey1{ControlKind::Key, 0};
// Every instant in these tests is an offset from T0, so nothing sleeps and a threshold can be hit
// to the millisecond. Being an hour past the clock's zero, it also leaves room for a tick earlier
// than the press.
const SteadyTime T0 = SteadyTime{} + std::chrono::hours(1);

// The short action is bound in every case; the flags add the other two. due_gestures reads this
// config, whereas gesture_press and gesture_release are told by their own flags what is bound, so
// a test has to keep both in step unless it wants them to differ.
config::Config bound(bool long_, bool double_) {
    config::Config cfg;
    config::KeyConfig key;
    key.action = config::Action(config::action::Mute{});
    if (long_) key.long_ = config::Action(config::action::Mute{});
    if (double_) key.double_ = config::Action(config::action::Mute{});
    cfg.keys["1"] = key;
    return cfg;
}

// The device numbers keys and buttons in one range: 0 to 5 are keys, 6 to 8 become buttons 0 to 2
// (8 - 6 = 2), and 9 is past the end. Knobs have their own range, 0 to 2.
TEST(InputEvents, StateChangesBecomeEventsAndOutOfRangeIndexesNone) {
    EXPECT_EQ(input_event_from_device(StateChange::key_pressed(0)), InputEvent(input::Key{0, true}));
    EXPECT_EQ(input_event_from_device(StateChange::key_released(5)), InputEvent(input::Key{5, false}));
    EXPECT_EQ(input_event_from_device(StateChange::key_pressed(6)), InputEvent(input::Button{0, true}));
    EXPECT_EQ(input_event_from_device(StateChange::key_released(8)), InputEvent(input::Button{2, false}));
    EXPECT_EQ(input_event_from_device(StateChange::knob_pressed(2)), InputEvent(input::KnobPress{2, true}));
    EXPECT_EQ(input_event_from_device(StateChange::knob_turned(1, -1)), InputEvent(input::KnobTurn{1, -1}));
    EXPECT_EQ(input_event_from_device(StateChange::key_pressed(9)), std::nullopt);
    EXPECT_EQ(input_event_from_device(StateChange::knob_released(3)), std::nullopt);
    EXPECT_EQ(input_event_from_device(StateChange::knob_turned(3, 1)), std::nullopt);
}

TEST(InputEvents, DescribedInGerman) {
    EXPECT_EQ(describe_input(input::Key{0, true}), "Taste 1 gedrückt");
    EXPECT_EQ(describe_input(input::Button{2, false}), "Knopf 3 losgelassen");
    EXPECT_EQ(describe_input(input::KnobPress{1, true}), "Großer Regler gedrückt");
    EXPECT_EQ(describe_input(input::KnobTurn{0, 1}), "Regler links im Uhrzeigersinn");
    EXPECT_EQ(describe_input(input::KnobTurn{2, -1}), "Regler rechts gegen den Uhrzeigersinn");
    // Only a positive delta reads as clockwise, so zero falls on the counter-clockwise side.
    EXPECT_EQ(describe_input(input::KnobTurn{2, 0}), "Regler rechts gegen den Uhrzeigersinn");
}

TEST(Gestures, ShortOnlyFiresOnThePressAndNothingAfter) {
    GestureDetector d;
    EXPECT_EQ(gesture_press(d, kKey1, T0, false, false), Gesture::Short);
    EXPECT_TRUE(gestures_idle(d));
    EXPECT_TRUE(due_gestures(d, T0 + milliseconds(600), bound(false, false), 0).empty());
    EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(700), false), std::nullopt);
    // The release has to clear the key's entry even though it fires nothing.
    EXPECT_TRUE(d.presses.empty());
}

// Held time at a tick → whether Long is due then.
struct HeldCase {
    int held_ms;
    bool due;
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter, so a
// failing case is named by its hold time.
void PrintTo(const HeldCase& c, std::ostream* os) { *os << "held " << c.held_ms << " ms"; }
class LongPress : public ::testing::TestWithParam<HeldCase> {};

TEST_P(LongPress, IsDueFromFiveHundredMillisecondsOfHolding) {
    const config::Config cfg = bound(true, false);
    GestureDetector d;
    EXPECT_EQ(gesture_press(d, kKey1, T0, true, false), std::nullopt);
    const auto due = due_gestures(d, T0 + milliseconds(GetParam().held_ms), cfg, 0);
    if (GetParam().due) {
        EXPECT_EQ(due, (std::vector<std::pair<ControlId, Gesture>>{{kKey1, Gesture::Long}}));
        EXPECT_TRUE(due_gestures(d, T0 + milliseconds(900), cfg, 0).empty()) << "fires once";
        EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(950), false), std::nullopt);
    } else {
        EXPECT_TRUE(due.empty());
        // With no double press bound there is no window to wait for, so a release before Long has
        // fired gives Short immediately.
        EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(GetParam().held_ms), false), Gesture::Short);
    }
}

// 499 and 500 pin the threshold as inclusive. At -1 the tick lies before the press, and the
// negative hold must not count as a long one.
INSTANTIATE_TEST_SUITE_P(Held, LongPress,
                         ::testing::Values(HeldCase{0, false}, HeldCase{499, false}, HeldCase{500, true},
                                           HeldCase{549, true}, HeldCase{550, true}, HeldCase{-1, false}));

// Second press this long after the release → Double, or the window ended.
struct SecondPress {
    int after_ms;
    bool tick_first;  // a tick at the second press's instant runs before it
    bool double_;
};
void PrintTo(const SecondPress& c, std::ostream* os) {
    *os << c.after_ms << " ms after" << (c.tick_first ? ", tick first" : "");
}
class DoublePress : public ::testing::TestWithParam<SecondPress> {};

TEST_P(DoublePress, SecondPressInsideTheWindowFiresDouble) {
    const config::Config cfg = bound(false, true);
    GestureDetector d;
    EXPECT_EQ(gesture_press(d, kKey1, T0, false, true), std::nullopt);
    // The window runs from this release, not from the press: it opens at T0 + 80 ms and ends at T0
    // + 380 ms.
    EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(80), true), std::nullopt);
    const SteadyTime second = T0 + milliseconds(80 + GetParam().after_ms);
    std::vector<std::pair<ControlId, Gesture>> ticked;
    // At the exact end of the window the order of calls decides. A tick at 300 ms takes the
    // waiting Short, so the press after it starts afresh; without that tick the Short is still
    // waiting and the press turns it into Double.
    if (GetParam().tick_first) ticked = due_gestures(d, second, cfg, 0);
    const auto fired = gesture_press(d, kKey1, second, false, true);
    if (GetParam().double_) {
        EXPECT_TRUE(ticked.empty());
        EXPECT_EQ(fired, Gesture::Double);
        EXPECT_EQ(gesture_release(d, kKey1, second + milliseconds(50), true), std::nullopt) << "its release is quiet";
        // Double uses up the waiting Short, and the second release must not open another window,
        // or a later tick would fire an extra Short.
        EXPECT_TRUE(d.pending_shorts.empty());
    } else {
        EXPECT_EQ(ticked, (std::vector<std::pair<ControlId, Gesture>>{{kKey1, Gesture::Short}}));
        EXPECT_EQ(fired, std::nullopt) << "a new first press";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DoublePress,
                         ::testing::Values(SecondPress{250, true, true}, SecondPress{299, true, true},
                                           SecondPress{300, false, true}, SecondPress{300, true, false},
                                           SecondPress{320, true, false}));

TEST(Gestures, LongAndDoubleBound) {
    const config::Config cfg = bound(true, true);
    GestureDetector d;
    EXPECT_EQ(gesture_press(d, kKey1, T0, true, true), std::nullopt);
    EXPECT_EQ(due_gestures(d, T0 + milliseconds(700), cfg, 0),
              (std::vector<std::pair<ControlId, Gesture>>{{kKey1, Gesture::Long}}));
    // Double is bound here, yet a release after Long opens no window; otherwise a Short would
    // follow the Long.
    EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(750), true), std::nullopt);
    EXPECT_TRUE(gestures_idle(d));

    EXPECT_EQ(gesture_press(d, kKey1, T0 + milliseconds(1000), true, true), std::nullopt);
    // Held for only 100 ms, so this release opens a window that ends at 1100 + 300 = 1400 ms. The
    // ticks at 1399 and 1400 check both sides of that end.
    EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(1100), true), std::nullopt);
    EXPECT_TRUE(due_gestures(d, T0 + milliseconds(1399), cfg, 0).empty());
    EXPECT_EQ(due_gestures(d, T0 + milliseconds(1400), cfg, 0),
              (std::vector<std::pair<ControlId, Gesture>>{{kKey1, Gesture::Short}}));
}

TEST(Gestures, LongPressesComeBeforeEndedWindowsOnOneTick) {
    config::Config cfg = bound(false, true);
    // Indexing creates the entry for key 2 with nothing but a long press bound.
    cfg.keys["2"].long_ = config::Action(config::action::Mute{});
    const ControlId key2{ControlKind::Key, 1};
    GestureDetector d;
    gesture_press(d, kKey1, T0, false, true);
    gesture_release(d, kKey1, T0 + milliseconds(10), true);
    gesture_press(d, key2, T0 + milliseconds(20), true, false);
    // Both are due at 600 ms: key 2 has been held for 580 ms and key 1's window ended at 310 ms.
    // Long comes first although key 2 reached its threshold only at 520 ms, so the result is
    // ordered by gesture and not by when each fell due.
    EXPECT_EQ(due_gestures(d, T0 + milliseconds(600), cfg, 0),
              (std::vector<std::pair<ControlId, Gesture>>{{key2, Gesture::Long}, {kKey1, Gesture::Short}}));
}

TEST(Gestures, LongIsLookedUpOnTheTickAndAReleaseWithoutPressIsQuiet) {
    GestureDetector d;
    gesture_press(d, kKey1, T0, true, false);
    // The binding lost its long press meanwhile: nothing falls due, the release fires Short.
    EXPECT_TRUE(due_gestures(d, T0 + milliseconds(600), bound(false, false), 0).empty());
    // The press was registered with Long bound, but as no tick fired it, the press still counts as
    // unfired and its release gives Short.
    EXPECT_EQ(gesture_release(d, kKey1, T0 + milliseconds(650), false), Gesture::Short);
    EXPECT_EQ(gesture_release(d, ControlId{ControlKind::Button, 1}, T0, false), std::nullopt);
}

}  // namespace
}  // namespace vestrel::engine
