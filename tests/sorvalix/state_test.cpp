// The input reader: reading into a fresh buffer, recognising reports, time
// limits, and comparing with the last known states.
#include "sim_device.hpp"

#include <sorvalix/device.hpp>
#include <sorvalix/state.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace sorvalix;
using namespace std::chrono_literals;
using state::StateChange;
using vestrel::sim::SimBackend;
using Changes = std::vector<StateChange>;

// A decoder of our own: code 1..9 is key code-1 with the state, 0x40+i knob
// i pressed, 0x50+i knob i turned; it remembers what it was called with.
struct RecordingDecoder {
    // Filled before the code is looked at, so codes that end in BadData are recorded too; an empty
    // list shows the decoder was never reached.
    std::vector<std::pair<uint8_t, uint8_t>> calls;

    // The returned function captures this, so the RecordingDecoder has to outlive each reader that
    // holds it.
    state::Decoder decoder() {
        return [this](uint8_t code, uint8_t st) -> Result<state::RawInput> {
            calls.emplace_back(code, st);
            if (code == 0) return state::RawInput(state::KeyStates{std::vector<bool>(9, false)});
            if (code >= 1 && code <= 9) {
                // A key report describes all nine keys at once: those not named are false. Code 2
                // after code 1 therefore reads as key 0 up and key 1 down.
                state::KeyStates k{std::vector<bool>(9, false)};
                k.states[code - 1] = st != 0;
                return state::RawInput(k);
            }
            if (code >= 0x40 && code < 0x43) {
                state::KnobPressStates k{std::vector<bool>(3, false)};
                k.states[code - 0x40] = st != 0;
                return state::RawInput(k);
            }
            if (code >= 0x50 && code < 0x53) {
                state::KnobTurns t{std::vector<int8_t>(3, 0)};
                // The step is 2 whatever the state byte says, so an expected turn is
                // knob_turned(i, 2).
                t.steps[code - 0x50] = 2;
                return state::RawInput(t);
            }
            if (code == 0x70) return state::RawInput(state::NoInput{});
            return SorvalixError(SorvalixError::Kind::BadData);
        };
    }
};

class StateTest : public ::testing::Test {
protected:
    std::shared_ptr<SimBackend> sim = SimBackend::create();
    RecordingDecoder recording;

    // The 9 keys and 3 knobs given here match the vector lengths the decoder returns; change them
    // together. A call replaces device_, and the version decides whether releases are reported (3)
    // or made up (2).
    std::shared_ptr<state::InputStateReader> reader(unsigned version) {
        const std::string id = sim->add(vestrel::sim::akp03e());
        auto d = device::Device::from_hid_device(sim->info(id), version, 9, 3);
        EXPECT_TRUE(d.ok());
        device_ = std::make_unique<device::Device>(std::move(d).value());
        return device_->get_reader(recording.decoder());
    }

    // The 0 ms limit keeps a test with nothing queued from hanging. A failed read also returns an
    // empty list, but the EXPECT has marked the test as failed by then.
    Changes read(const std::shared_ptr<state::InputStateReader>& r) {
        auto c = state::read_state_changes(r, 0ms);
        EXPECT_TRUE(c.ok()) << c.error().display();
        return c.ok() ? *c : Changes{};
    }

    // Declared after sim and recording, so it is destroyed before both of them.
    std::unique_ptr<device::Device> device_;
};

TEST_F(StateTest, WithoutReleasesEveryPressedEntryGivesPressAndReleaseAtOnce) {
    auto r = reader(2);
    // State 0 on purpose: the press of key 2 is still expected, from code 3 minus 1.
    std::vector<uint8_t> report = vestrel::sim::input_report(3, 0);
    sim->push_input(report);
    EXPECT_EQ(read(r), (Changes{StateChange::key_pressed(2), StateChange::key_released(2)}));
    // The state byte is not read below protocol 3: the decoder sees 1.
    EXPECT_EQ(recording.calls.back(), (std::pair<uint8_t, uint8_t>{3, 1}));
    sim->push_code(0x41);
    EXPECT_EQ(read(r), (Changes{StateChange::knob_pressed(1), StateChange::knob_released(1)}));
    // Code 0 decodes to nine keys up, and with no pressed entry there is nothing to press or
    // release.
    sim->push_code(0x00);
    EXPECT_EQ(read(r), Changes{});
}

TEST_F(StateTest, WithReleasesOnlyChangesCount) {
    auto r = reader(3);
    struct Step {
        uint8_t code, state;
        Changes expected;
    };
    // The rows share one reader and each builds on the states left by those before, so their order
    // matters. Knob 0 is pressed, turned, then released: the release appears only if the turn kept
    // the press.
    const Step steps[] = {
        {1, 1, {StateChange::key_pressed(0)}},
        {1, 1, {}},
        {2, 1, {StateChange::key_released(0), StateChange::key_pressed(1)}},  // one control per report
        {0, 0, {StateChange::key_released(1)}},
        {0x40, 1, {StateChange::knob_pressed(0)}},
        {0x50, 1, {StateChange::knob_turned(0, 2)}},  // turns leave the states alone
        {0x40, 0, {StateChange::knob_released(0)}},
        {0x70, 1, {}},
    };
    for (const Step& s : steps) {
        sim->push_code(s.code, s.state);
        EXPECT_EQ(read(r), s.expected) << int(s.code) << "/" << int(s.state);
    }
}

TEST_F(StateTest, DecoderErrorsLeaveTheStatesAsTheyWere) {
    auto r = reader(3);
    sim->push_code(1, 1);
    EXPECT_EQ(read(r), (Changes{StateChange::key_pressed(0)}));
    // 0x99 lies outside every range of the decoder, which answers BadData.
    sim->push_code(0x99, 1);
    auto bad = state::read_state_changes(r, 0ms);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), SorvalixError::Kind::BadData);
    // Had the failed report cleared the states, this would come out as a second press of key 0.
    sim->push_code(1, 1);
    EXPECT_EQ(read(r), Changes{});  // still pressed from before
}

TEST_F(StateTest, ReportsNotBeginningWithAckGiveNothingAndAreNotDecoded) {
    auto r = reader(3);
    auto report = vestrel::sim::input_report(1, 1);
    // Only the third letter of ACK is spoilt; the rest would still be a press of key 0, so the
    // empty result is due to the beginning alone.
    report[2] = 'X';
    sim->push_input(report);
    EXPECT_EQ(read(r), Changes{});
    EXPECT_TRUE(recording.calls.empty());
}

TEST_F(StateTest, EveryReadStartsWithAZeroFilledBufferOf512Bytes) {
    auto r = reader(3);
    sim->push_code(5, 1);
    // Follows a report with code 5 and state 1: a buffer used again would still hold these, and
    // the decoder would see {5, 1} twice instead of {0, 0}.
    sim->push_input({'A', 'C', 'K'});  // short: code and state read as 0
    std::vector<uint8_t> longer(600, 0x00);
    longer[0] = 'A', longer[1] = 'C', longer[2] = 'K', longer[9] = 2, longer[10] = 1;
    sim->push_input(longer);
    (void)read(r);
    (void)read(r);
    // The two reads above used up the first two reports, so this gets the 600-byte one, cut to
    // 512. It is read raw, which is why calls stays at two entries.
    auto raw = state::read_input_timeout(*r, 0ms);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->has_value());
    EXPECT_EQ((*raw)->size(), 512u);
    EXPECT_EQ(recording.calls, (std::vector<std::pair<uint8_t, uint8_t>>{{5, 1}, {0, 0}}));
}

TEST_F(StateTest, TimeLimits) {
    auto r = reader(2);
    // Nothing arrives within the limit: no changes.
    EXPECT_EQ(read(r), Changes{});
    EXPECT_EQ(sim->last_read_timeout(), 0ms);
    // A limit above 946,080,000 s counts as that.
    sim->push_code(1);
    // 10^12 s would be 10^21 ns, beyond a signed 64-bit count, while 946,080,000 s is about 9.5 ×
    // 10^17 ns and fits.
    ASSERT_TRUE(state::read_state_changes(r, std::chrono::seconds(1'000'000'000'000)).ok());
    EXPECT_EQ(sim->last_read_timeout(), std::chrono::milliseconds(std::chrono::seconds(946'080'000)));
    // Without a limit the read waits for a report.
    sim->push_code(1);
    // The report has to be queued first, as this read has no limit to end it.
    ASSERT_TRUE(state::read_state_changes(r).ok());
    EXPECT_EQ(sim->last_read_timeout(), std::nullopt);
    // An empty report is no input.
    sim->push_input({});
    EXPECT_EQ(read(r), Changes{});
}

TEST_F(StateTest, ReadErrorsAreHidErrors) {
    auto r = reader(3);
    sim->push_code(1, 1);
    sim->fail_reads("weg");
    EXPECT_EQ(read(r), (Changes{StateChange::key_pressed(0)}));  // queued reports come first
    auto res = state::read_state_changes(r, 0ms);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), SorvalixError::hid(HidLayerError{"weg"}));
}

TEST_F(StateTest, WritesGoOnWhileAReadWaits) {
    auto r = reader(3);
    Result<Changes> got = Changes{};
    // The thread writes got and the test looks at it only after join, so it needs no lock.
    std::thread waiting([&] { got = state::read_state_changes(r); });
    // The output side has its own lock: these writes do not wait for the read.
    ASSERT_TRUE(device::keep_alive(*device_));
    ASSERT_TRUE(device::set_brightness(*device_, 50));
    // Pushed only after both writes: if they had to wait for the read, neither side would get any
    // further.
    sim->push_code(4, 1);
    waiting.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, (Changes{StateChange::key_pressed(3)}));
}

TEST_F(StateTest, AReadOnTheOwnersBehalfEndsWhenTheOwnerDropsReaderAndDevice) {
    auto r = reader(3);
    std::promise<Result<Changes>> ended;
    auto result = ended.get_future();
    // The thread holds the reader only weakly, so it does not count as an owner while it waits.
    std::thread waiting([weak = std::weak_ptr(r), &ended] { ended.set_value(state::read_state_changes(weak)); });
    while (sim->reads() == 0) std::this_thread::yield();  // the read waits

    r.reset();
    device_.reset();
    // Closed at once, not at the next report.
    EXPECT_EQ(sim->open_connections(), 0u);
    // The bounded wait comes before join and get, which would both block for as long as the read
    // goes on.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    waiting.join();
    const auto got = result.get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), SorvalixError::hid(HidLayerError{"sim: device closed"}));
}

TEST_F(StateTest, AReaderHeldOnlyWeaklyGivesChangesWhileItsOwnerLives) {
    auto r = reader(3);
    const std::weak_ptr<state::InputStateReader> weak = r;
    sim->push_code(2, 1);
    auto got = state::read_state_changes(weak, 0ms);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, (Changes{StateChange::key_pressed(1)}));
    // device_ still exists here: dropping the reader is enough to turn the same call into a
    // HidError, where a living reader with nothing queued would give an empty list.
    r.reset();
    got = state::read_state_changes(weak, 0ms);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), SorvalixError::Kind::HidError);
}

}  // namespace
