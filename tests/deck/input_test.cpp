// The input codes of the supported controllers and the changes they make on
// both protocol versions, read from the simulated device.
#include "deck/input.hpp"
#include "deck_fixture.hpp"

#include <algorithm>

namespace vestrel::deck {
namespace {

using namespace sorvalix::state;
using Changes = std::vector<StateChange>;

// Builds nine keys with at most one down. Index -1 leaves them all up, which is what code 0x00
// decodes to; other indexes must stay below 9, because the element access is not checked.
RawInput keys_with(int index, bool pressed) {
    KeyStates k{std::vector<bool>(9, false)};
    if (index >= 0) k.states[size_t(index)] = pressed;
    return k;
}
// Unlike keys_with there is no index for "none": it must be 0 to 2, and passing false gives the
// state with all three knobs up.
RawInput knobs_with(size_t index, bool pressed) {
    KnobPressStates k{std::vector<bool>(3, false)};
    k.states[index] = pressed;
    return k;
}
RawInput turns(int8_t a, int8_t b, int8_t c) { return KnobTurns{{a, b, c}}; }

TEST(DecodeInput, EveryCodeOfTheTable) {
    struct Row {
        uint8_t code, state;
        RawInput expected;
    };
    // The codes do not run in step with the indexes: keys 0 to 5 are 0x01 to 0x06, but keys 6 to 8
    // are 0x25, 0x30 and 0x31, and knob 2 is 0x34 while knob 1 is 0x35. State 7 counts as pressed
    // just like 1, and turns come out the same with state 0 or 1.
    const Row table[] = {
        {0x00, 1, keys_with(-1, false)}, {0x01, 1, keys_with(0, true)},  {0x02, 0, keys_with(1, false)},
        {0x03, 1, keys_with(2, true)},   {0x04, 1, keys_with(3, true)},  {0x05, 1, keys_with(4, true)},
        {0x06, 7, keys_with(5, true)},   {0x25, 1, keys_with(6, true)},  {0x30, 1, keys_with(7, true)},
        {0x31, 0, keys_with(8, false)},  {0x33, 1, knobs_with(0, true)}, {0x35, 1, knobs_with(1, true)},
        {0x34, 1, knobs_with(2, true)},  {0x34, 0, knobs_with(2, false)}, {0x90, 0, turns(-1, 0, 0)},
        {0x91, 1, turns(1, 0, 0)},       {0x50, 1, turns(0, -1, 0)},     {0x51, 0, turns(0, 1, 0)},
        {0x60, 1, turns(0, 0, -1)},      {0x61, 1, turns(0, 0, 1)},
    };
    for (const Row& r : table) {
        auto got = decode_input_report(r.code, r.state);
        ASSERT_TRUE(got.ok()) << int(r.code);
        EXPECT_EQ(*got, r.expected) << int(r.code);
    }
}

TEST(DecodeInput, CodesOutsideTheTableAreBadData) {
    // Most of these sit right beside valid codes, such as 0x07 after 0x06 and 0x32 between 0x31
    // and 0x33, so a decoder that accepted whole ranges would fail here.
    for (uint8_t code : {0x07, 0x26, 0x32, 0x36, 0x52, 0x62, 0x92, 0xFF}) {
        auto got = decode_input_report(code, 1);
        ASSERT_FALSE(got.ok()) << int(code);
        EXPECT_EQ(got.error().kind(), sorvalix::SorvalixError::Kind::BadData);
    }
}

TEST(DecodeInput, TheRawEchoPrintsEveryCodeBeforeDecoding) {
    // The switch outlives this test, so it is put back below; otherwise later decodes would go on
    // printing. Code 0xAB is not in the table, yet it must be echoed too.
    raw_input_echo = true;
    ::testing::internal::CaptureStdout();
    (void)decode_input_report(0x25, 1);
    (void)decode_input_report(0x05, 0);
    (void)decode_input_report(0xAB, 3);
    const std::string out = ::testing::internal::GetCapturedStdout();
    raw_input_echo = false;
    EXPECT_EQ(out,
              "    roh: Code 0x25, Zustand 1\n"
              "    roh: Code 0x05, Zustand 0\n"
              "    roh: Code 0xab, Zustand 3\n");
    ::testing::internal::CaptureStdout();
    (void)decode_input_report(0x01, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

class InputTest : public DeckTest {
protected:
    // The deck moves into the member so that its connection stays alive while a test reads through
    // the returned reader. A second call replaces the deck of the first.
    std::shared_ptr<InputStateReader> reader_for(sim::SimDevice d) {
        deck_ = std::make_unique<Deck>(connect(std::move(d)));
        return deck_->connection.get_reader(decode_input_report);
    }

    // Feeds one report and reads the changes it makes.
    sorvalix::Result<Changes> feed(const std::shared_ptr<InputStateReader>& r, std::vector<uint8_t> report) {
        sim->push_input(std::move(report));
        // The report is queued before the read, so a timeout of zero is enough.
        return read_state_changes(r, std::chrono::milliseconds(0));
    }

    std::unique_ptr<Deck> deck_;
};

// One report and the changes it must give on a reader that has seen all steps before it. With
// bad_data set, expected is not looked at.
struct Step {
    std::vector<uint8_t> report;
    Changes expected;
    bool bad_data = false;
};

std::vector<uint8_t> code(uint8_t c, uint8_t state) { return sim::input_report(c, state); }

// This version gives no release of its own: state 0 still means a press, and each press yields
// pressed and released in the same read. Code 0x00 therefore changes nothing.
TEST_F(InputTest, ProtocolTwoReportsPressesOnly) {
    auto r = reader_for(sim::akp03e());
    const Step steps[] = {
        {code(0x01, 0), {StateChange::key_pressed(0), StateChange::key_released(0)}},
        {code(0x00, 0), {}},
        {code(0x33, 0), {StateChange::knob_pressed(0), StateChange::knob_released(0)}},
        {code(0x25, 0), {StateChange::key_pressed(6), StateChange::key_released(6)}},
        {code(0x90, 0), {StateChange::knob_turned(0, -1)}},
        {code(0x07, 1), {}, true},
        {code(0x31, 0), {StateChange::key_pressed(8), StateChange::key_released(8)}},
    };
    for (const Step& s : steps) {
        auto got = feed(r, s.report);
        if (s.bad_data) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().kind(), sorvalix::SorvalixError::Kind::BadData);
            // The loop goes on with the same reader: an unknown code must not stop the next
            // report, here 0x31, from being read.
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().display();
        EXPECT_EQ(*got, s.expected) << int(s.report[9]);
    }
}

// The reader compares each decoded state with the one before. Code 0x01 sets key 0 alone, and a
// repeat gives nothing; 0x02 then sets key 1 alone, so key 0 is released before key 1 is pressed.
// The steps depend on each other and cannot be reordered.
TEST_F(InputTest, ProtocolThreeReportsPressesAndReleases) {
    auto r = reader_for(sim::akp03e_rev2());
    std::vector<uint8_t> acx = code(0x01, 0);
    // Spoils the third letter of the header, giving "ACX" with an otherwise valid press of key 0.
    acx[2] = 0x58;
    const Step steps[] = {
        {code(0x01, 1), {StateChange::key_pressed(0)}},
        {code(0x01, 1), {}},
        {code(0x02, 1), {StateChange::key_released(0), StateChange::key_pressed(1)}},
        {code(0x00, 0), {StateChange::key_released(1)}},
        {code(0x33, 1), {StateChange::knob_pressed(0)}},
        {code(0x51, 0), {StateChange::knob_turned(1, 1)}},
        {code(0x33, 0), {StateChange::knob_released(0)}},
        {code(0x30, 1), {StateChange::key_pressed(7)}},
        {code(0x26, 1), {}, true},
        {code(0x32, 0), {}, true},
        {code(0x30, 1), {}},  // still held from before the unknown codes
        {acx, {}},            // not "ACK": ignored
        {{'A', 'C', 'K'}, {StateChange::key_released(7)}},  // short: code 0, all keys up
        {code(0x35, 1), {StateChange::knob_pressed(1)}},
        {code(0x34, 1), {StateChange::knob_released(1), StateChange::knob_pressed(2)}},
    };
    for (const Step& s : steps) {
        auto got = feed(r, s.report);
        if (s.bad_data) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().kind(), sorvalix::SorvalixError::Kind::BadData);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().display();
        // The message shows at most 11 bytes; the minimum keeps the three-byte report from being
        // read past its end.
        EXPECT_EQ(*got, s.expected) << ::testing::PrintToString(std::vector<uint8_t>(s.report.begin(), s.report.begin() + std::min<size_t>(11, s.report.size())));
    }
}

TEST_F(InputTest, AnUnpluggedDeviceEndsReadingWithTheHidError) {
    auto r = reader_for(sim::akp03e_rev2());
    // Unplugged after the reader exists, so the error comes from reading and not from connecting.
    sim->unplug(id);
    auto got = read_state_changes(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), sorvalix::SorvalixError::Kind::HidError);
}

}  // namespace
}  // namespace vestrel::deck
