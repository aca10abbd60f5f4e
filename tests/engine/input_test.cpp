// Input and gestures through the engine task: what fires when, at which
// tick, and what the window sees of each input.
#include "engine_fixture.hpp"

#include "engine/input.hpp"

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Key 1: short only. Key 2: long only. Key 3: short and double. Key 4: all
// three. Big knob: clockwise only. Button 1: short only.
const char* const kBindings = R"(
[keys.1]
action = { type = "delay", ms = 1 }
[keys.2]
long = { type = "delay", ms = 1 }
[keys.3]
action = { type = "delay", ms = 1 }
double = { type = "delay", ms = 1 }
[keys.4]
action = { type = "delay", ms = 1 }
long = { type = "delay", ms = 1 }
double = { type = "delay", ms = 1 }
[knobs.big]
cw = { type = "delay", ms = 1 }
[buttons.1]
action = { type = "delay", ms = 1 }
)";

constexpr uint8_t kReleased = 0;

class InputTest : public ::testing::Test {
protected:
    EngineHarness h;
    SteadyTime t0;

    void SetUp() override {
        h.write_config(kBindings);
        h.plug(sim::akp03e_rev2());
        h.start();
        t0 = h.now();
        h.new_actions();
        h.new_log();
    }
    void at(int ms) { h.advance_to(t0 + milliseconds(ms)); }
    void press(uint8_t key) { h.input(key + 1); }
    void release(uint8_t key) { h.input(key + 1, kReleased); }
};

TEST_F(InputTest, AShortOnlyKeyFiresOnThePressAndNeverAgain) {
    at(1000);
    press(0);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 1 delay"}));
    at(1700);
    release(0);
    at(2500);
    EXPECT_TRUE(h.new_actions().empty());
}

// A long-only key: when it is pressed and released, and when Long fires.
struct LongCase {
    int press_at;
    int release_at;
    int fires_at;        // -1: no Long
    bool unbound_short;  // the release fired the unbound short press
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << "pressed " << c.press_at << ", released " << c.release_at; }
class LongOnly : public InputTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongOnly, FiresOnTheFirstTickAfterFiveHundredMilliseconds) {
    const LongCase c = GetParam();
    at(c.press_at);
    press(1);
    if (c.fires_at >= 0) {
        at(c.fires_at - 1);
        EXPECT_TRUE(h.new_actions().empty());
        at(c.fires_at);
        EXPECT_EQ(h.new_actions(), (Texts{"Taste 2 (lang) delay"}));
    }
    at(c.release_at);
    release(1);
    at(c.release_at + 1000);
    EXPECT_TRUE(h.new_actions().empty());
    const Texts log = h.new_log();
    if (c.unbound_short) {
        EXPECT_EQ(log, (Texts{"Taste 2 gedrückt – nicht belegt"}));
        EXPECT_EQ(h.log().back().level, kHint);
    } else {
        EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, LongOnly,
                         ::testing::Values(LongCase{1000, 1200, -1, true},   // released after 200 ms
                                           LongCase{1000, 1499, -1, true},   // released after 499 ms
                                           LongCase{1000, 1600, 1500, false},  // held 500 ms at the tick
                                           LongCase{1001, 1549, -1, true},   // 499 ms at the tick, gone by the next
                                           LongCase{1001, 1700, 1550, false}));  // 549 ms at its tick

TEST_F(InputTest, ASecondPressInsideTheWindowFiresDoubleAndItsReleaseNothing) {
    at(1000);
    press(2);
    at(1100);
    release(2);
    at(1350);
    press(2);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 3 (doppelt) delay"}));
    at(1400);
    release(2);
    at(2500);
    EXPECT_TRUE(h.new_actions().empty());
}

TEST_F(InputTest, ASinglePressFiresShortOnTheFirstTickAfterTheWindow) {
    at(1000);
    press(2);
    at(1010);
    release(2);
    at(1349);
    EXPECT_TRUE(h.new_actions().empty()) << "window ends at 1310, no tick since";
    at(1350);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 3 delay"}));
}

// A second press exactly at the end of the window races with the tick: the
// fair choice decides.
struct RaceCase {
    uint32_t first_branch;  // 0 device input first, 3 the work tick first
    Texts fired;
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << (c.first_branch == 0 ? "input first" : "tick first"); }
class WindowEnd : public InputTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(WindowEnd, TheSourceTakenFirstDecides) {
    at(1000);
    press(2);
    at(1000);
    release(2);  // the window ends at 1300, on a tick
    at(1299);
    h.clocks->set(t0 + milliseconds(1300));
    h.push_report(3);
    h.random = {GetParam().first_branch};
    h.settle();
    EXPECT_EQ(h.new_actions(), GetParam().fired);
}

INSTANTIATE_TEST_SUITE_P(Order, WindowEnd,
                         ::testing::Values(RaceCase{0, {"Taste 3 (doppelt) delay"}}, RaceCase{3, {"Taste 3 delay"}}));

TEST_F(InputTest, LongAndDoubleBound) {
    at(1000);
    press(3);
    at(1700);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 4 (lang) delay"}));
    release(3);
    at(2000);
    press(3);
    at(2100);
    release(3);
    at(2450);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 4 delay"}));
}

TEST_F(InputTest, KnobTurnsRunAtOnceOrSayTheyAreUnbound) {
    h.input(0x51);  // big knob clockwise
    EXPECT_EQ(h.new_actions(), (Texts{"Großer Regler delay"}));
    h.input(0x50);
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_EQ(h.new_log(), (Texts{"Großer Regler gegen den Uhrzeigersinn – nicht belegt"}));
    EXPECT_EQ(h.log().back().level, kHint);
    h.input(0x90);
    EXPECT_EQ(h.new_log(), (Texts{"Regler links gegen den Uhrzeigersinn – nicht belegt"}));
    const SharedState s = h.shared();
    EXPECT_EQ(s.knob_turns, (std::map<uint8_t, int32_t>{{0, -1}, {1, 0}}));
    EXPECT_EQ(s.input_count, 3u);
}

TEST_F(InputTest, AKnobDeltaOfZeroCountsAsCounterClockwise) {
    on_input(h.engine(), input::KnobTurn{1, 0});
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_EQ(h.new_log(), (Texts{"Großer Regler gegen den Uhrzeigersinn – nicht belegt"}));
}

TEST_F(InputTest, TheWindowSeesEveryInputAndWhatIsHeld) {
    press(0);
    EXPECT_EQ(h.shared().pressed, (std::set<ControlId>{{ControlKind::Key, 0}}));
    h.input(0x25);  // button 1, key 1 released by the same report
    EXPECT_EQ(h.shared().pressed, (std::set<ControlId>{{ControlKind::Button, 0}}));
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 1 delay", "Knopf 1 delay"}));
    h.input(0x00);
    EXPECT_TRUE(h.shared().pressed.empty());
    EXPECT_EQ(h.shared().input_count, 4u);
}

TEST_F(InputTest, AReleaseWhosePressWasNeverSeenDoesNothing) {
    on_input(h.engine(), input::Key{1, false});
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_TRUE(h.new_log().empty());
}

TEST(InputOnOlderModels, PressAndReleaseArriveTogetherSoLongNeverFires) {
    EngineHarness h;
    h.write_config(kBindings);
    h.plug(sim::akp03e());
    h.start();
    h.new_log();
    h.input(0x02);  // key 2, long only
    h.advance(seconds(2));
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_EQ(h.new_log(), (Texts{"Taste 2 gedrückt – nicht belegt"}));
    h.input(0x03);  // key 3: short fires after the double window
    h.advance(milliseconds(350));
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 3 delay"}));
}

}  // namespace
}  // namespace vestrel::engine
