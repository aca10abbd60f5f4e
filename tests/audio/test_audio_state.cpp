// Percent of a volume, the muted state with the soft-mute memory, and the
// gathered AudioStatus.
#include "audio/audio_state.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vestrel::audio {
namespace {

// Tests stage devices in an in-memory hardware object and then ask is_muted and audio_status
// through a backend that shares it, so a change to the hardware shows in the next call. The
// soft-mute memory is a separate object that the test passes in, which lets hardware state and
// memory disagree. volume_percent is checked on its own, without devices.
TEST(VolumePercent, RoundsHalvesAwayFromZeroAfterClamping) {
    // 0.125 is exact in binary, so 12.5 becomes 13 where rounding halves to even would give 12.
    // NaN counts as 0.
    const std::pair<float, int> cases[] = {
        {0.0f, 0},     {1.0f, 100}, {0.424f, 42}, {0.426f, 43}, {0.5f, 50},  {0.125f, 13},
        {0.004f, 0},   {1.7f, 100}, {-0.2f, 0},   {std::numeric_limits<float>::infinity(), 100},
        {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (auto [v, p] : cases) EXPECT_EQ(volume_percent(v), p) << v;
}

class StateTest : public ::testing::Test {
protected:
    // Must stay declared before backend, which is built from it: members are initialised in
    // declaration order.
    std::shared_ptr<InMemoryAudioHardware> hw = std::make_shared<InMemoryAudioHardware>();
    CoreAudioBackend backend{hw};
    SoftMute soft;

    // Device 1 has a mute control and a main volume. Device 2 has just a channel volume, so its
    // mute state hangs on the soft-mute memory. No default device is set here.
    void SetUp() override {
        hw->add_device(1, "Lautsprecher");
        hw->set_streams(1, scope::kOutput, 2);
        hw->set_main_volume(1, scope::kOutput, 0.424f);
        hw->set_mute(1, scope::kOutput, 0, false);
        hw->add_device(2, "USB-Mikrofon");
        hw->set_streams(2, scope::kInput, 1);
        hw->set_channel_volume(2, scope::kInput, 1, 0.8f);
    }
};

TEST_F(StateTest, SoftMutedNeedsTheMemoryEntryAndAVolumeBelowTheThreshold) {
    EXPECT_FALSE(is_muted(backend, Direction::Input, 2, soft)) << "no mute control, not remembered";
    soft.inputs[2] = 0.8f;
    EXPECT_FALSE(is_muted(backend, Direction::Input, 2, soft)) << "remembered but loud";
    // The limit itself counts as loud: 0.0049 is muted, 0.005 is not.
    hw->set_channel_volume(2, scope::kInput, 1, 0.0049f);
    EXPECT_TRUE(is_muted(backend, Direction::Input, 2, soft));
    hw->set_channel_volume(2, scope::kInput, 1, 0.005f);
    EXPECT_FALSE(is_muted(backend, Direction::Input, 2, soft));
    EXPECT_FALSE(is_muted(backend, Direction::Output, 2, soft)) << "the other direction's memory";

    hw->property(2, {selector::kVolumeScalar, scope::kInput, 1}).get_status = -1;
    EXPECT_FALSE(is_muted(backend, Direction::Input, 2, soft)) << "unreadable volume";
}

TEST_F(StateTest, OwnMuteControlWinsOverTheMemory) {
    soft.outputs[1] = 0.5f;
    // A memory entry plus volume 0 would pass for soft-muted, yet the readable mute control says
    // false and decides.
    hw->set_main_volume(1, scope::kOutput, 0.0f);
    EXPECT_FALSE(is_muted(backend, Direction::Output, 1, soft));
    hw->set_mute(1, scope::kOutput, 0, true);
    EXPECT_TRUE(is_muted(backend, Direction::Output, 1, soft));
}

TEST_F(StateTest, GathersNamesVolumeMuteAndMicrophone) {
    hw->set_default(selector::kDefaultOutput, 1);
    hw->set_default(selector::kDefaultInput, 2);
    AudioStatus expected;
    expected.output = "Lautsprecher";
    expected.input = "USB-Mikrofon";
    expected.volume_known = true;
    expected.volume = 42;
    expected.output_muted = false;
    expected.mic = MicState::Live;
    EXPECT_EQ(audio_status(backend, soft), expected);

    hw->set_mute(1, scope::kOutput, 0, true);
    soft.inputs[2] = 0.8f;
    // Without a mute control, the memory entry and a volume of 0 together make the microphone
    // Muted. The expected output volume stays 42 although the output is now muted.
    hw->set_channel_volume(2, scope::kInput, 1, 0.0f);
    expected.output_muted = true;
    expected.mic = MicState::Muted;
    EXPECT_EQ(audio_status(backend, soft), expected);
}

TEST_F(StateTest, MissingDevicesAndUnreadableValues) {
    EXPECT_EQ(audio_status(backend, soft), AudioStatus{}) << "no defaults at all";

    // A default output whose name cannot be read and whose volume is unknown.
    hw->set_default(selector::kDefaultOutput, 1);
    hw->property(1, {selector::kName, scope::kGlobal, 0}).unconvertible = true;
    // Device 1 has no channel volume to fall back on, so the volume is unknown and the number
    // stays 0.
    hw->property(1, {selector::kVirtualMainVolume, scope::kOutput, 0}).get_status = -1;
    const AudioStatus st = audio_status(backend, soft);
    EXPECT_EQ(st.output, std::nullopt);
    EXPECT_FALSE(st.volume_known);
    EXPECT_EQ(st.volume, 0);
    EXPECT_EQ(st.mic, MicState::None);
    EXPECT_EQ(st.input, std::nullopt);
    EXPECT_TRUE(st.live_values.empty());
    EXPECT_FALSE(st.blink_phase);
}

}  // namespace
}  // namespace vestrel::audio
