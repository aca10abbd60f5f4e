// The backend's rules over the in-memory audio hardware: listing, default
// devices, volume and mute per element, error texts with their status.
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace vestrel::audio {
namespace {

using Hw = InMemoryAudioHardware;

// The tests plant property values, sizes and failure statuses in simulated hardware, call
// CoreAudioBackend, and compare its answer with the values left behind and the log of attempted
// writes. Volume and mute follow a common pattern: a main control is tried first, then element 0,
// then channels 1 and 2. Those rules are laid out in case tables, and each table runs once per
// scope, so output and input are held to the same behaviour. The small address helpers keep the
// property that a case tampers with identical to the one the backend looks up.
constexpr PropertyAddress vmvc(uint32_t scope) { return {selector::kVirtualMainVolume, scope, 0}; }
constexpr PropertyAddress volm(uint32_t scope, uint32_t e) { return {selector::kVolumeScalar, scope, e}; }
constexpr PropertyAddress mute(uint32_t scope, uint32_t e) { return {selector::kMute, scope, e}; }
constexpr PropertyAddress sys(uint32_t sel) { return {sel, scope::kGlobal, 0}; }

class BackendTest : public ::testing::Test {
protected:
    // The backend shares this object, so properties changed after construction take effect on its
    // next call. It has to be declared first because backend is initialised from it.
    std::shared_ptr<Hw> hw = std::make_shared<Hw>();
    CoreAudioBackend backend{hw};

    // A count of 0 leaves the stream property out altogether instead of storing an empty one, and
    // a missing name likewise leaves the device without a name property.
    void device(uint32_t id, std::optional<std::string> name, uint32_t outs, uint32_t ins) {
        hw->add_device(id, std::move(name));
        if (outs > 0) hw->set_streams(id, scope::kOutput, outs);
        if (ins > 0) hw->set_streams(id, scope::kInput, ins);
    }
};

// ---------------------------------------------------------------- listing

TEST_F(BackendTest, ListsDevicesOfEachDirectionAndSkipsUnreadableOnes) {
    device(10, "Lautsprecher", 2, 0);
    device(11, "Mikrofon", 0, 1);
    device(12, "Headset", 1, 1);
    device(13, std::nullopt, 1, 1);  // no name property
    device(14, "Ohne Streams", 0, 0);
    device(15, "Status", 1, 0);
    // Here the name property exists but reading it fails; the next devices fail later, on a null
    // string, on conversion and on size. Each has an output stream, so the name alone keeps it off
    // the list.
    hw->property(15, {selector::kName, scope::kGlobal, 0}).get_status = -50;
    device(16, "Null", 1, 0);
    hw->property(16, {selector::kName, scope::kGlobal, 0}).text = std::nullopt;
    device(17, "Unwandelbar", 1, 0);
    hw->property(17, {selector::kName, scope::kGlobal, 0}).unconvertible = true;
    device(18, "Kurz", 1, 0);
    // Four bytes are fewer than a string reference takes on a 64-bit platform, so the result is
    // not accepted as a name even though the read itself succeeds.
    hw->property(18, {selector::kName, scope::kGlobal, 0}).reported_size = 4;
    device(19, std::string("Ger\xE4t"), 1, 0);                // Latin-1 byte, invalid UTF-8
    device(20, std::string("Vorn\0Hinten", 11), 1, 0);        // cut at the zero byte
    device(21, "Streams unlesbar", 1, 0);
    // The name is readable, but the size query for the streams fails, and that counts as having no
    // output.
    hw->property(21, {selector::kStreams, scope::kOutput, 0}).size_status = -1;
    device(22, "", 1, 0);                                     // an empty name is still a name

    // Device 12 appears in both lists because it has streams both ways; device 14 has none and
    // appears in neither. A damaged name is repaired and kept, while an unreadable one drops the
    // device.
    const std::vector<AudioDevice> outputs = {
        {"Lautsprecher", 10}, {"Headset", 12}, {"Ger\uFFFDt", 19}, {"Vorn", 20}, {"", 22}};
    const std::vector<AudioDevice> inputs = {{"Mikrofon", 11}, {"Headset", 12}};
    EXPECT_EQ(backend.list_output_devices(), outputs);
    EXPECT_EQ(backend.list_input_devices(), inputs);
    // The count must be zero on the failing paths too, such as device 17, whose string is handed
    // out but cannot be converted.
    EXPECT_EQ(hw->strings_outstanding(), 0u) << "every name reference is released";
}

TEST_F(BackendTest, ListingFollowsTheDeviceOrderOnceEachAndSurvivesAnUnreadableDeviceList) {
    device(30, "C", 1, 0);
    device(5, "A", 1, 0);
    // The first position wins and ids are not sorted: 30, 5, 30 gives 30, 5.
    hw->add_device(30, "C");  // listed a second time
    EXPECT_EQ(backend.list_output_devices(), (std::vector<AudioDevice>{{"C", 30}, {"A", 5}}));

    hw->property(kSystemObject, sys(selector::kDevices)).get_status = -1;
    EXPECT_TRUE(backend.list_output_devices().empty());
    // Restored so that the size query is the one remaining failure; otherwise the next check would
    // pass because of the earlier status.
    hw->property(kSystemObject, sys(selector::kDevices)).get_status = 0;
    hw->property(kSystemObject, sys(selector::kDevices)).size_status = -1;
    EXPECT_TRUE(backend.list_output_devices().empty());
}

TEST_F(BackendTest, ADeviceListOfOddSizeIsReadOnlyAsFarAsWholeIdsGo) {
    device(7, "Sieben", 1, 0);
    // Taken by reference so that the added bytes reach the hardware. The list ends up 6 bytes
    // long, and 6 / 4 leaves one whole id with two bytes ignored.
    auto& list = hw->property(kSystemObject, sys(selector::kDevices));
    list.data.push_back(0xAB);  // 5 bytes: one id and a stray byte
    list.data.push_back(0xCD);
    EXPECT_EQ(backend.list_output_devices(), (std::vector<AudioDevice>{{"Sieben", 7}}));
}

TEST(PlatformBackend, WithoutCoreAudioThereAreNoDevices) {
    auto backend = platform_audio_backend();
    EXPECT_TRUE(backend->list_output_devices().empty());
    EXPECT_TRUE(backend->list_input_devices().empty());
    EXPECT_EQ(backend->default_output_device(), std::nullopt);
    EXPECT_EQ(backend->default_input_device(), std::nullopt);
    // Lookups answer with empty results, but a switch has to report why it did not happen, so the
    // caller gets an error carrying the bad-object status.
    auto st = backend->set_default_output_device(3);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), fmt::format("Ausgabegerät ließ sich nicht umschalten (OSStatus {})",
                                             status::kBadObject));
}

// ---------------------------------------------------------------- default devices

TEST_F(BackendTest, DefaultDeviceIsNoneForZeroMissingOrUnreadable) {
    device(4, "Box", 1, 1);
    EXPECT_EQ(backend.default_output_device(), std::nullopt);  // 0 = none
    hw->set_default(selector::kDefaultOutput, 4);
    hw->set_default(selector::kDefaultInput, 4);
    EXPECT_EQ(backend.default_output_device(), 4u);
    EXPECT_EQ(backend.default_input_device(), 4u);

    // The stored id is still 4, but a device id takes four bytes and only two are reported, so the
    // value is discarded rather than used in part.
    hw->property(kSystemObject, sys(selector::kDefaultOutput)).reported_size = 2;
    EXPECT_EQ(backend.default_output_device(), std::nullopt);
    hw->property(kSystemObject, sys(selector::kDefaultInput)).get_status = -1;
    EXPECT_EQ(backend.default_input_device(), std::nullopt);
    // A property that is absent gives the same answer as one that holds 0 or fails to read, so
    // callers have a single "none" to handle.
    hw->remove_property(kSystemObject, sys(selector::kDefaultOutput));
    EXPECT_EQ(backend.default_output_device(), std::nullopt);
}

TEST_F(BackendTest, SettingTheOutputAlsoSetsTheSystemSoundDevice) {
    device(4, "Box", 1, 0);
    ASSERT_TRUE(backend.set_default_output_device(4).ok());
    EXPECT_EQ(hw->u32_value(kSystemObject, sys(selector::kDefaultOutput)), 4u);
    EXPECT_EQ(hw->u32_value(kSystemObject, sys(selector::kDefaultSystemOutput)), 4u);
    // The order matters: the output goes first, because a refusal there must end the switch before
    // the system sound device is touched.
    const auto w = hw->writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].address.selector, selector::kDefaultOutput);
    EXPECT_EQ(w[1].address.selector, selector::kDefaultSystemOutput);
}

TEST_F(BackendTest, AFailingSystemSoundDeviceDoesNotFailTheSwitch) {
    device(4, "Box", 1, 0);
    // The second write is best effort. Its status is dropped, and the call still succeeds because
    // the main output did change.
    hw->property(kSystemObject, sys(selector::kDefaultSystemOutput)).set_status = -66;
    EXPECT_TRUE(backend.set_default_output_device(4).ok());
    EXPECT_EQ(hw->u32_value(kSystemObject, sys(selector::kDefaultOutput)), 4u);
}

TEST_F(BackendTest, RefusedSwitchesReportTheSignedStatus) {
    device(4, "Box", 1, 1);
    hw->property(kSystemObject, sys(selector::kDefaultOutput)).set_status = -10851;
    auto out = backend.set_default_output_device(4);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().full(), "Ausgabegerät ließ sich nicht umschalten (OSStatus -10851)");
    // The log records attempts, including refused ones, so the single entry is the refused write
    // itself.
    EXPECT_EQ(hw->writes().size(), 1u) << "no system sound write after a refused switch";

    // A status that spells a four-character code is still printed as a plain decimal number.
    hw->property(kSystemObject, sys(selector::kDefaultInput)).set_status = 1852797029;  // 'nope'
    auto in = backend.set_default_input_device(4);
    ASSERT_FALSE(in.ok());
    EXPECT_EQ(in.error().full(), "Eingabegerät ließ sich nicht umschalten (OSStatus 1852797029)");
}

// ---------------------------------------------------------------- volume

struct VolumeReadCase {
    // Becomes part of the generated test name, so it must be unique within the table and use only
    // letters, digits and underscores.
    const char* name;
    // Receives the scope instead of fixing one, which lets the same case run for output and for
    // input.
    std::function<void(Hw&, uint32_t scope)> setup;
    // Empty when the backend should report no volume, which differs from a volume of 0.
    std::optional<float> expected;
};

// The parameter pairs a case with a scope; BackendTest supplies a fresh hardware and backend for
// each pair.
class VolumeRead : public BackendTest,
                   public ::testing::WithParamInterface<std::tuple<VolumeReadCase, uint32_t>> {};

TEST_P(VolumeRead, ReadsMainVolumeElseTheMeanOfReadableElements) {
    const auto& [c, scp] = GetParam();
    device(9, "Gerät", 1, 1);
    c.setup(*hw, scp);
    const auto v = scp == scope::kOutput ? backend.output_volume(9) : backend.input_volume(9);
    if (c.expected) {
        // ASSERT stops the test here, so an empty result is never dereferenced below.
        ASSERT_TRUE(v.has_value());
        // Means are computed in floating point, so the comparison allows a few units of rounding.
        EXPECT_FLOAT_EQ(*v, *c.expected);
    } else {
        EXPECT_EQ(v, std::nullopt);
    }
}

// A readable main volume wins, then element 0, then the mean of the channels that can be read.
// Clamping comes after averaging: -0.4 and 0.2 give -0.1 and so 0, whereas clamping each channel
// first would give 0.1.
const VolumeReadCase kVolumeReads[] = {
    {"MainVolumeWins", [](Hw& h, uint32_t s) { h.set_main_volume(9, s, 0.3f); h.set_channel_volume(9, s, 0, 0.9f); }, 0.3f},
    {"MainVolumeClamped", [](Hw& h, uint32_t s) { h.set_main_volume(9, s, 1.5f); }, 1.0f},
    {"MainUnreadableFallsBack",
     [](Hw& h, uint32_t s) {
         // 0.9 would be the answer if the failed status were ignored; the channels give (0.2 +
         // 0.4) / 2 = 0.3 instead.
         h.set_main_volume(9, s, 0.9f);
         h.property(9, vmvc(s)).get_status = -1;
         h.set_channel_volume(9, s, 1, 0.2f);
         h.set_channel_volume(9, s, 2, 0.4f);
     },
     0.3f},
    {"MainElementOnly", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 0, 0.7f); h.set_channel_volume(9, s, 1, 0.1f); }, 0.7f},
    {"MeanOfTwoChannels", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 1, 0.2f); h.set_channel_volume(9, s, 2, 0.6f); }, 0.4f},
    {"SecondChannelOnly", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 2, 0.5f); }, 0.5f},
    {"UnreadableChannelSkipped",
     [](Hw& h, uint32_t s) {
         // The skipped channel is left out of the divisor as well: the result is 0.6, neither 0.75
         // nor 0.3.
         h.set_channel_volume(9, s, 1, 0.9f);
         h.property(9, volm(s, 1)).get_status = -1;
         h.set_channel_volume(9, s, 2, 0.6f);
     },
     0.6f},
    {"ShortReadSkipped",
     [](Hw& h, uint32_t s) {
         // Two bytes are half a float. The read succeeds, yet the channel is skipped as if it had
         // failed, leaving 0.1 instead of a mean of 0.5.
         h.set_channel_volume(9, s, 1, 0.9f);
         h.property(9, volm(s, 1)).reported_size = 2;
         h.set_channel_volume(9, s, 2, 0.1f);
     },
     0.1f},
    {"MeanClamped", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 1, -0.4f); h.set_channel_volume(9, s, 2, 0.2f); }, 0.0f},
    {"NotANumberIsZero", [](Hw& h, uint32_t s) { h.set_main_volume(9, s, std::numeric_limits<float>::quiet_NaN()); }, 0.0f},
    {"NoVolumeAtAll", [](Hw&, uint32_t) {}, std::nullopt},
    {"EveryReadFails",
     [](Hw& h, uint32_t s) {
         // The property exists but nothing could be read, which gives no volume rather than 0 or a
         // division by a count of zero.
         h.set_channel_volume(9, s, 1, 0.5f);
         h.property(9, volm(s, 1)).get_status = -1;
     },
     std::nullopt},
    {"OtherScopeDoesNotCount",
     [](Hw& h, uint32_t s) { h.set_main_volume(9, s == scope::kOutput ? scope::kInput : scope::kOutput, 0.5f); },
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, VolumeRead,
                         ::testing::Combine(::testing::ValuesIn(kVolumeReads),
                                            ::testing::Values(scope::kOutput, scope::kInput)),
                         [](const auto& info) {
                             // The scope suffix keeps the two runs of a case apart, for example
                             // MeanOfTwoChannels_Output and MeanOfTwoChannels_Input.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == scope::kOutput ? "_Output" : "_Input");
                         });

struct VolumeWriteCase {
    const char* name;
    std::function<void(Hw&, uint32_t scope)> setup;
    float volume;
    // Holds attempts, so an element that refuses the write is listed too.
    std::vector<uint32_t> written;  // 'volm' elements written, in order (99 = 'vmvc')
    // The full message including the status; empty means the call must succeed.
    std::optional<std::string> error;
};

class VolumeWrite : public BackendTest,
                    public ::testing::WithParamInterface<std::tuple<VolumeWriteCase, uint32_t>> {};

// The write log is compared as well as the result, since a success alone would not show which
// elements were touched or in what order.
TEST_P(VolumeWrite, WritesMainVolumeElseEverySettableElement) {
    const auto& [c, scp] = GetParam();
    device(9, "Gerät", 1, 1);
    c.setup(*hw, scp);
    // Empties the log after the setup, so the comparison below covers nothing but the backend's
    // own writes.
    hw->clear_writes();
    const auto st = scp == scope::kOutput ? backend.set_output_volume(9, c.volume)
                                          : backend.set_input_volume(9, c.volume);
    if (c.error) {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().full(), *c.error);
    } else {
        // The streamed error text is evaluated only when the check fails, so error() is not called
        // on a success.
        EXPECT_TRUE(st.ok()) << st.error().full();
    }
    std::vector<uint32_t> written;
    for (const auto& w : hw->writes()) {
        EXPECT_EQ(w.object, 9u);
        EXPECT_EQ(w.address.scope, scp);
        // The main volume also uses element 0, so without the marker 99 it could not be told from
        // a write to the volume scalar of element 0.
        written.push_back(w.address.selector == selector::kVirtualMainVolume ? 99 : w.address.element);
    }
    EXPECT_EQ(written, c.written);
}

// The first settable level is used: main volume, then element 0, then channels 1 and 2. "Not
// settable" moves on to the next level, but a refused write ends the call with an error.
const VolumeWriteCase kVolumeWrites[] = {
    {"MainVolumeAlone", [](Hw& h, uint32_t s) { h.set_main_volume(9, s, 0.1f); h.set_channel_volume(9, s, 1, 0.1f); }, 0.5f, {99}, {}},
    {"MainVolumeRefusedIsFinal",
     [](Hw& h, uint32_t s) {
         // Element 0 is settable here, yet it is not tried once the main volume has refused: the
         // log holds just 99.
         h.set_main_volume(9, s, 0.1f);
         h.property(9, vmvc(s)).set_status = -50;
         h.set_channel_volume(9, s, 0, 0.1f);
     },
     0.5f, {99}, "Lautstärke setzen schlug fehl (OSStatus -50)"},
    {"MainVolumeNotSettable",
     [](Hw& h, uint32_t s) { h.set_main_volume(9, s, 0.1f, false); h.set_channel_volume(9, s, 0, 0.1f); },
     0.5f, {0}, {}},
    {"BothChannels", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 1, 0.1f); h.set_channel_volume(9, s, 2, 0.1f); }, 0.5f, {1, 2}, {}},
    {"MainElementNotSettable",
     [](Hw& h, uint32_t s) {
         // Element 0 exists but is read-only, so the write goes to both channels.
         h.set_channel_volume(9, s, 0, 0.1f, false);
         h.set_channel_volume(9, s, 1, 0.1f);
         h.set_channel_volume(9, s, 2, 0.1f);
     },
     0.5f, {1, 2}, {}},
    {"SecondChannelOnly", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 1, 0.1f, false); h.set_channel_volume(9, s, 2, 0.1f); }, 0.5f, {2}, {}},
    {"SettableQueryFailing",
     [](Hw& h, uint32_t s) {
         // A failing query is treated as "not settable" and is not reported; channel 2 alone takes
         // the volume and the call succeeds.
         h.set_channel_volume(9, s, 1, 0.1f);
         h.property(9, volm(s, 1)).settable_status = -1;
         h.set_channel_volume(9, s, 2, 0.1f);
     },
     0.5f, {2}, {}},
    {"NothingSettable", [](Hw& h, uint32_t s) { h.set_channel_volume(9, s, 1, 0.1f, false); }, 0.5f, {},
     "Dieses Gerät hat keine per Software regelbare Lautstärke"},
    {"NoVolumeAtAll", [](Hw&, uint32_t) {}, 0.5f, {}, "Dieses Gerät hat keine per Software regelbare Lautstärke"},
    {"StopsAtFirstRefusal",
     [](Hw& h, uint32_t s) {
         // Channel 1 is written before channel 2 refuses, so both appear in the log and the call
         // still fails.
         h.set_channel_volume(9, s, 1, 0.1f);
         h.set_channel_volume(9, s, 2, 0.1f);
         h.property(9, volm(s, 2)).set_status = 1852797029;
     },
     0.5f, {1, 2}, "Lautstärke setzen schlug fehl (OSStatus 1852797029)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VolumeWrite,
                         ::testing::Combine(::testing::ValuesIn(kVolumeWrites),
                                            ::testing::Values(scope::kOutput, scope::kInput)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == scope::kOutput ? "_Output" : "_Input");
                         });

TEST_F(BackendTest, WrittenVolumeIsClampedAndEarlierChannelsKeepIt) {
    device(9, "Gerät", 1, 0);
    hw->set_main_volume(9, scope::kOutput, 0.2f);
    ASSERT_TRUE(backend.set_output_volume(9, 1.7f).ok());
    // The stored value is checked, not just the result: 1.7 reaches the device as 1.0, and below
    // -0.3 arrives as 0.0.
    EXPECT_EQ(hw->float_value(9, vmvc(scope::kOutput)), 1.0f);
    ASSERT_TRUE(backend.set_output_volume(9, -0.3f).ok());
    EXPECT_EQ(hw->float_value(9, vmvc(scope::kOutput)), 0.0f);

    // With the main volume gone, the same device now takes the channel path.
    hw->remove_property(9, vmvc(scope::kOutput));
    hw->set_channel_volume(9, scope::kOutput, 1, 0.2f);
    hw->set_channel_volume(9, scope::kOutput, 2, 0.2f);
    hw->property(9, volm(scope::kOutput, 2)).set_status = -1;
    EXPECT_FALSE(backend.set_output_volume(9, 0.8f).ok());
    // There is no rollback: after the error channel 1 has the new 0.8 while channel 2 keeps 0.2,
    // so a failed call can leave the channels uneven.
    EXPECT_EQ(hw->float_value(9, volm(scope::kOutput, 1)), 0.8f);
    EXPECT_EQ(hw->float_value(9, volm(scope::kOutput, 2)), 0.2f);
}

// ---------------------------------------------------------------- mute

struct MuteReadCase {
    const char* name;
    std::function<void(Hw&, uint32_t scope)> setup;
    // Three-valued, because a device without a usable mute control must be told apart from one
    // that is not muted.
    MuteState expected;
};

class MuteRead : public BackendTest,
                 public ::testing::WithParamInterface<std::tuple<MuteReadCase, uint32_t>> {};

TEST_P(MuteRead, MutedOnlyWhenEveryReadElementIs) {
    const auto& [c, scp] = GetParam();
    device(9, "Gerät", 1, 1);
    c.setup(*hw, scp);
    // The result is compared directly, since a failed read shows up as a state and not as an
    // error.
    EXPECT_EQ(scp == scope::kOutput ? backend.output_muted(9) : backend.input_muted(9), c.expected);
}

// A readable element 0 decides alone, even against two muted channels. Otherwise the device is
// muted when all readable channels are, so one open channel makes it NotMuted.
const MuteReadCase kMuteReads[] = {
    {"NoMuteAnywhere", [](Hw&, uint32_t) {}, MuteState::NoMuteControl},
    {"MainMuted", [](Hw& h, uint32_t s) { h.set_mute(9, s, 0, true); }, MuteState::Muted},
    {"MainNotMuted", [](Hw& h, uint32_t s) { h.set_mute(9, s, 0, false); }, MuteState::NotMuted},
    {"MainElementDecidesAlone",
     [](Hw& h, uint32_t s) { h.set_mute(9, s, 0, false); h.set_mute(9, s, 1, true); h.set_mute(9, s, 2, true); },
     MuteState::NotMuted},
    {"FirstChannelOnlyMuted", [](Hw& h, uint32_t s) { h.set_mute(9, s, 1, true); }, MuteState::Muted},
    {"ChannelsDisagree", [](Hw& h, uint32_t s) { h.set_mute(9, s, 1, true); h.set_mute(9, s, 2, false); }, MuteState::NotMuted},
    {"UnreadableChannelSkipped",
     [](Hw& h, uint32_t s) {
         // Channel 2 would make the answer NotMuted if its value counted; being unreadable, it
         // leaves channel 1 to decide.
         h.set_mute(9, s, 1, true);
         h.set_mute(9, s, 2, false);
         h.property(9, mute(s, 2)).get_status = -1;
     },
     MuteState::Muted},
    {"EveryReadFails",
     [](Hw& h, uint32_t s) {
         // The control exists but cannot be read, which gives the same state as having none.
         h.set_mute(9, s, 0, true);
         h.property(9, mute(s, 0)).get_status = -1;
     },
     MuteState::NoMuteControl},
    {"AnyNonZeroIsMuted", [](Hw& h, uint32_t s) { h.set_u32(9, mute(s, 0), 7, true); }, MuteState::Muted},
};

INSTANTIATE_TEST_SUITE_P(Cases, MuteRead,
                         ::testing::Combine(::testing::ValuesIn(kMuteReads),
                                            ::testing::Values(scope::kOutput, scope::kInput)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == scope::kOutput ? "_Output" : "_Input");
                         });

TEST_F(BackendTest, MuteIsWrittenToTheMainElementElseTheSettableChannels) {
    device(9, "Gerät", 1, 1);
    hw->set_mute(9, scope::kOutput, 0, false);
    ASSERT_TRUE(backend.set_output_mute(9, true).ok());
    EXPECT_EQ(hw->u32_value(9, mute(scope::kOutput, 0)), 1u);
    ASSERT_TRUE(backend.set_output_mute(9, false).ok());
    EXPECT_EQ(hw->u32_value(9, mute(scope::kOutput, 0)), 0u);

    // Element 0 is present but read-only, which sends the write on to both channels.
    hw->set_mute(9, scope::kInput, 0, false, /*settable=*/false);
    hw->set_mute(9, scope::kInput, 1, false);
    hw->set_mute(9, scope::kInput, 2, false);
    ASSERT_TRUE(backend.set_input_mute(9, true).ok());
    // Still 0: the element that cannot be set is passed over, not attempted and ignored.
    EXPECT_EQ(hw->u32_value(9, mute(scope::kInput, 0)), 0u);
    EXPECT_EQ(hw->u32_value(9, mute(scope::kInput, 1)), 1u);
    EXPECT_EQ(hw->u32_value(9, mute(scope::kInput, 2)), 1u);
}

TEST_F(BackendTest, MuteErrors) {
    device(9, "Gerät", 1, 1);
    auto none = backend.set_output_mute(9, true);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "Dieses Gerät bietet keine Stummschaltung");

    // A control that exists but cannot be set gives the same message as a missing one, so no
    // status is shown.
    hw->set_mute(9, scope::kOutput, 1, false, /*settable=*/false);
    EXPECT_EQ(backend.set_output_mute(9, true).error().full(), "Dieses Gerät bietet keine Stummschaltung");

    hw->set_mute(9, scope::kInput, 1, false);
    hw->set_mute(9, scope::kInput, 2, false);
    // The refusal sits on the first channel so that the checks below can show whether the second
    // is still attempted.
    hw->property(9, mute(scope::kInput, 1)).set_status = -4;
    hw->clear_writes();
    auto refused = backend.set_input_mute(9, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "Stummschalten schlug fehl (OSStatus -4)");
    EXPECT_EQ(hw->writes().size(), 1u) << "stops at the first refusal";
    // Channel 2 keeps its old value because the loop ended before reaching it.
    EXPECT_EQ(hw->u32_value(9, mute(scope::kInput, 2)), 0u);
}

}  // namespace
}  // namespace vestrel::audio
