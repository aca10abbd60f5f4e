// The local actions over the in-memory audio hardware, and the programs
// they start through fake scripts.
#include "system/local_actions.hpp"

#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "script_dir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vestrel::system {
namespace {

using audio::AudioDevice;
using audio::InMemoryAudioHardware;
namespace scope = audio::scope;
namespace selector = audio::selector;
namespace act = config::action;
using vestrel::testing::ScriptDir;

// Ids start at 1 because the tests set a default device of 0 to stand for no device at all.
constexpr uint32_t kSpeaker = 1;   // output, own mute, main volume
constexpr uint32_t kMonitor = 2;   // output, no mute, per-channel volume
constexpr uint32_t kHeadset = 3;   // output and input
constexpr uint32_t kMic = 4;       // input, no mute, main volume

// These build the same addresses that the fixture's setters fill, so a test can reach one property
// and make its reads or writes fail. Element 0 is the device as a whole, 1 and 2 are single
// channels.
constexpr audio::PropertyAddress vmvc(uint32_t s) { return {selector::kVirtualMainVolume, s, 0}; }
constexpr audio::PropertyAddress volm(uint32_t s, uint32_t e) { return {selector::kVolumeScalar, s, e}; }
constexpr audio::PropertyAddress mute(uint32_t s, uint32_t e) { return {selector::kMute, s, e}; }

class LocalActionTest : public ::testing::Test {
protected:
    // Must be declared before backend, which is constructed from it. Both share the one object, so
    // a test can change the hardware between two actions as another program would.
    std::shared_ptr<InMemoryAudioHardware> hw = std::make_shared<InMemoryAudioHardware>();
    audio::CoreAudioBackend backend{hw};
    config::Config config;
    // Lives as long as the fixture, so a mute in one run() call is remembered by the next one.
    // Each test gets a fresh fixture and therefore starts with nothing remembered.
    audio::SoftMute soft;
    uint8_t brightness = 60;
    SystemPrograms programs;

    // The devices differ in their controls so that each way of muting and setting a volume has one
    // to act on. The order of adding them matters too: the cycle tests and the "vorhanden" lists
    // expect it.
    void SetUp() override {
        hw->add_device(kSpeaker, "MacBook Pro-Lautsprecher");
        hw->set_streams(kSpeaker, scope::kOutput, 1);
        hw->set_main_volume(kSpeaker, scope::kOutput, 0.5f);
        hw->set_mute(kSpeaker, scope::kOutput, 0, false);

        hw->add_device(kMonitor, "LG HDR 4K");
        hw->set_streams(kMonitor, scope::kOutput, 1);
        // Both channels get the same level, so the volume of the device reads as 0.6 without
        // depending on how channels are combined.
        hw->set_channel_volume(kMonitor, scope::kOutput, 1, 0.6f);
        hw->set_channel_volume(kMonitor, scope::kOutput, 2, 0.6f);

        hw->add_device(kHeadset, "Astro A50 Kopfhörer");
        hw->set_streams(kHeadset, scope::kOutput, 1);
        hw->set_streams(kHeadset, scope::kInput, 1);
        hw->set_main_volume(kHeadset, scope::kOutput, 0.3f);
        hw->set_main_volume(kHeadset, scope::kInput, 0.7f);
        // This mute sits on channel element 1, not on element 0 as for the speaker, so the
        // microphone mute has to find a control that exists only per channel.
        hw->set_mute(kHeadset, scope::kInput, 1, false);

        hw->add_device(kMic, "MacBook Pro-Mikrofon");
        hw->set_streams(kMic, scope::kInput, 1);
        hw->set_main_volume(kMic, scope::kInput, 0.8f);

        hw->set_default(selector::kDefaultOutput, kSpeaker);
        hw->set_default(selector::kDefaultInput, kMic);
    }

    Result<std::string> run(config::Action a) {
        return run_local_action(a, config, backend, soft, brightness, programs);
    }
    // Returns an empty string after a failure instead of reading a value that is not there, so the
    // caller's comparison fails as well and the test goes on.
    std::string ok(config::Action a) {
        auto r = run(std::move(a));
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : std::string();
    }
    std::string error(config::Action a) {
        auto r = run(std::move(a));
        EXPECT_FALSE(r.ok()) << *r;
        return r.ok() ? std::string() : r.error().full();
    }
    // A volume lies between 0 and 1, so -1 for an unreadable one cannot pass for an expected
    // value.
    float output_volume(uint32_t id) { return backend.output_volume(id).value_or(-1.0f); }
    float input_volume(uint32_t id) { return backend.input_volume(id).value_or(-1.0f); }
    // Dereferenced without a check: the default device property must exist, which SetUp ensures.
    uint32_t default_output() { return *hw->u32_value(audio::kSystemObject, {selector::kDefaultOutput, scope::kGlobal, 0}); }
    uint32_t default_input() { return *hw->u32_value(audio::kSystemObject, {selector::kDefaultInput, scope::kGlobal, 0}); }
};

// ---------------------------------------------------------------- volume

TEST_F(LocalActionTest, VolumeStepsFromTheRoundedPercent) {
    struct Case {
        float start;
        int32_t delta;
        int expected;
    };
    // The current volume is rounded to whole percent before the step is added: 0.424 becomes 42,
    // plus 5 gives 47, and 0.47 is written, not 0.474. The two extreme deltas would overflow a
    // 32-bit sum (50 + 2147483647), so the addition must be wider and be clamped to 0..100
    // afterwards.
    const Case cases[] = {
        {0.424f, 5, 47}, {0.03f, -10, 0},   {0.95f, 20, 100}, {0.5f, 0, 50},
        {0.0f, 1, 1},    {1.0f, -100, 0},   {0.5f, std::numeric_limits<int32_t>::max(), 100},
        {0.5f, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const auto& c : cases) {
        hw->set_main_volume(kSpeaker, scope::kOutput, c.start);
        EXPECT_EQ(ok(act::Volume{c.delta}), fmt::format("Lautstärke {} %", c.expected)) << c.start << " " << c.delta;
        EXPECT_FLOAT_EQ(output_volume(kSpeaker), c.expected / 100.0f);
    }
}

TEST_F(LocalActionTest, VolumeErrors) {
    // With the property gone there is no volume to read, which gives another message than the next
    // case, where it can be read but not set.
    hw->remove_property(kSpeaker, vmvc(scope::kOutput));
    EXPECT_EQ(error(act::Volume{5}), "das aktive Ausgabegerät hat keine regelbare Lautstärke");

    hw->set_main_volume(kSpeaker, scope::kOutput, 0.5f, /*settable=*/false);
    EXPECT_EQ(error(act::Volume{5}), "Dieses Gerät hat keine per Software regelbare Lautstärke");

    // Setting the volume again makes the property settable, so the next error comes from the write
    // itself and carries its status.
    hw->set_main_volume(kSpeaker, scope::kOutput, 0.5f);
    hw->property(kSpeaker, vmvc(scope::kOutput)).set_status = -50;
    EXPECT_EQ(error(act::Volume{5}), "Lautstärke setzen schlug fehl (OSStatus -50)");

    hw->set_default(selector::kDefaultOutput, 0);
    EXPECT_EQ(error(act::Volume{5}), "kein aktives Ausgabegerät gefunden");
    EXPECT_EQ(error(act::Mute{}), "kein aktives Ausgabegerät gefunden");
}

// With a real mute control the volume behind it is still valid, so the step is added as usual: 30
// + 5 = 35. A soft-muted output behaves differently and takes back its old volume instead.
TEST_F(LocalActionTest, RaisingAMutedOutputUnmutesItFirst) {
    hw->set_mute(kSpeaker, scope::kOutput, 0, true);
    hw->set_main_volume(kSpeaker, scope::kOutput, 0.3f);
    EXPECT_EQ(ok(act::Volume{5}), "Lautstärke 35 %");
    EXPECT_EQ(backend.output_muted(kSpeaker), audio::MuteState::NotMuted);
}

TEST_F(LocalActionTest, LoweringNeverUnmutes) {
    hw->set_mute(kSpeaker, scope::kOutput, 0, true);
    EXPECT_EQ(ok(act::Volume{-5}), "Lautstärke 45 %");
    // A step of 0 counts as not raising, so it leaves the mute alone as well.
    EXPECT_EQ(ok(act::Volume{0}), "Lautstärke 45 %");
    EXPECT_EQ(backend.output_muted(kSpeaker), audio::MuteState::Muted);

    hw->set_default(selector::kDefaultOutput, kMonitor);
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    // The soft mute has already put the volume at 0, so 0 - 5 is clamped to 0. The remembered 0.6
    // must survive this, or the next unmute would have nothing to go back to.
    EXPECT_EQ(ok(act::Volume{-5}), "Lautstärke 0 %");
    EXPECT_EQ(soft.outputs.at(kMonitor), 0.6f) << "still soft-muted";
}

// The unmute comes before the volume write, and its error ends the action. In the other order the
// volume would already be 55 % behind a mute that is still on.
TEST_F(LocalActionTest, AFailingUnmuteStopsTheVolumeStep) {
    hw->set_mute(kSpeaker, scope::kOutput, 0, true);
    hw->property(kSpeaker, mute(scope::kOutput, 0)).set_status = -7;
    EXPECT_EQ(error(act::Volume{5}), "Stummschalten schlug fehl (OSStatus -7)");
    EXPECT_FLOAT_EQ(output_volume(kSpeaker), 0.5f);
}

// ---------------------------------------------------------------- mute and soft mute

TEST_F(LocalActionTest, MuteTogglesTheOwnMuteControl) {
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    EXPECT_EQ(backend.output_muted(kSpeaker), audio::MuteState::Muted);
    EXPECT_EQ(ok(act::Mute{}), "Ton an");
    EXPECT_EQ(backend.output_muted(kSpeaker), audio::MuteState::NotMuted);
    // A device with its own mute control needs no remembered volume, and its volume is not
    // touched.
    EXPECT_TRUE(soft.outputs.empty());
    EXPECT_FLOAT_EQ(output_volume(kSpeaker), 0.5f);
}

// The monitor has no mute control, so muting means remembering 0.6 and setting the volume to 0.
// The second press writes 0.6 back and drops the entry.
TEST_F(LocalActionTest, SoftMuteAndItsUndo) {
    hw->set_default(selector::kDefaultOutput, kMonitor);
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    EXPECT_FLOAT_EQ(output_volume(kMonitor), 0.0f);
    EXPECT_EQ(soft.outputs, (std::unordered_map<uint32_t, float>{{kMonitor, 0.6f}}));

    EXPECT_EQ(ok(act::Mute{}), "Ton an");
    EXPECT_FLOAT_EQ(output_volume(kMonitor), 0.6f);
    EXPECT_TRUE(soft.outputs.empty());
}

TEST_F(LocalActionTest, RaisingASoftMutedOutputRestoresInsteadOfAdding) {
    hw->set_default(selector::kDefaultOutput, kMonitor);
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    // The step is used up by the restore: the result is the remembered 60, neither 0 + 5 nor 60 +
    // 5. Only the next step, with the entry gone, adds and reaches 65.
    EXPECT_EQ(ok(act::Volume{5}), "Lautstärke 60 %");
    EXPECT_FLOAT_EQ(output_volume(kMonitor), 0.6f);
    EXPECT_TRUE(soft.outputs.empty());
    EXPECT_EQ(ok(act::Volume{5}), "Lautstärke 65 %");
}

// An entry alone does not make a device muted; its volume must also still be 0. Here it was raised
// to 0.3 in the meantime, so the old 0.6 is stale. Trusting the entry would make this press jump
// to 60 % instead of muting.
TEST_F(LocalActionTest, AVolumeRaisedElsewhereEndsTheSoftMute) {
    hw->set_default(selector::kDefaultOutput, kMonitor);
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    hw->set_channel_volume(kMonitor, scope::kOutput, 1, 0.3f);
    hw->set_channel_volume(kMonitor, scope::kOutput, 2, 0.3f);
    EXPECT_EQ(ok(act::Mute{}), "Ton aus") << "counts as not muted: mutes again";
    EXPECT_EQ(soft.outputs.at(kMonitor), 0.3f) << "the new volume is remembered";
    EXPECT_FLOAT_EQ(output_volume(kMonitor), 0.0f);
}

TEST_F(LocalActionTest, SoftMuteFailures) {
    hw->set_default(selector::kDefaultOutput, kMonitor);

    // Muting: the entry is stored only after the volume went to 0.
    hw->property(kMonitor, volm(scope::kOutput, 2)).set_status = -3;
    // One channel that refuses the write is enough to fail the whole action, even though the other
    // one accepts it.
    EXPECT_EQ(error(act::Mute{}), "Lautstärke setzen schlug fehl (OSStatus -3)");
    EXPECT_TRUE(soft.outputs.empty());

    // Unmuting: the entry goes first, so it is gone even when setting fails.
    hw->property(kMonitor, volm(scope::kOutput, 2)).set_status = 0;
    EXPECT_EQ(ok(act::Mute{}), "Ton aus");
    hw->property(kMonitor, volm(scope::kOutput, 1)).set_status = -3;
    EXPECT_EQ(error(act::Mute{}), "Lautstärke setzen schlug fehl (OSStatus -3)");
    EXPECT_TRUE(soft.outputs.empty());

    // No mute control and no readable volume.
    hw->property(kMonitor, volm(scope::kOutput, 1)).get_status = -1;
    hw->property(kMonitor, volm(scope::kOutput, 2)).get_status = -1;
    // Without a readable volume there would be nothing to restore later, so the action gives up
    // before writing. The message shows it: the write status -3 still set on channel 1 does not
    // appear.
    EXPECT_EQ(error(act::Mute{}), "das aktive Ausgabegerät lässt sich nicht stummschalten");
}

// Inputs and outputs are remembered in separate maps because one id can be both, as the headset
// is. In a shared map its microphone volume could be restored to its speakers.
TEST_F(LocalActionTest, MicMuteUsesTheInputAndItsOwnMemory) {
    EXPECT_EQ(ok(act::MicMute{}), "Mikrofon stumm");
    EXPECT_EQ(soft.inputs, (std::unordered_map<uint32_t, float>{{kMic, 0.8f}}));
    EXPECT_TRUE(soft.outputs.empty());
    EXPECT_FLOAT_EQ(input_volume(kMic), 0.0f);
    EXPECT_EQ(ok(act::MicMute{}), "Mikrofon an");
    EXPECT_FLOAT_EQ(input_volume(kMic), 0.8f);

    hw->set_default(selector::kDefaultInput, kHeadset);
    EXPECT_EQ(ok(act::MicMute{}), "Mikrofon stumm");
    // The headset input has a mute control, so this path uses it and needs no remembered volume.
    EXPECT_EQ(backend.input_muted(kHeadset), audio::MuteState::Muted);
    EXPECT_EQ(ok(act::MicMute{}), "Mikrofon an");

    hw->set_default(selector::kDefaultInput, kMic);
    // The microphone has neither a mute control nor, from here on, a readable volume, so both ways
    // of muting are closed.
    hw->property(kMic, vmvc(scope::kInput)).get_status = -1;
    EXPECT_EQ(error(act::MicMute{}), "dieses Mikrofon lässt sich nicht stummschalten");
    hw->set_default(selector::kDefaultInput, 0);
    EXPECT_EQ(error(act::MicMute{}), "kein Mikrofon gefunden");
}

// ---------------------------------------------------------------- cycle lists

config::OutputConfig entry(std::string match) {
    config::OutputConfig e;
    e.match = std::move(match);
    return e;
}

TEST(MatchCycleDevices, Table) {
    // Two names contain "kopfhörer", one of them in capitals with an umlaut, so both the choice of
    // the first match and case folding beyond ASCII are put to the test.
    const std::vector<AudioDevice> devices = {
        {"MacBook Pro-Lautsprecher", 1}, {"LG HDR 4K", 2}, {"Astro A50 Kopfhörer", 3}, {"USB-KOPFHÖRER", 4}};
    struct Case {
        const char* name;
        std::vector<std::string> matches;
        std::vector<uint32_t> ids;
    };
    // The result follows the order of the entries, and each entry looks only at the first device
    // it matches. "kopf" takes id 3; "KOPFHÖRER" finds 3 again, already taken, and adds nothing
    // instead of moving on to 4. A blank entry has to be refused explicitly, since an empty text
    // is contained in every name. No entries at all means all devices, whereas entries that match
    // nothing give an empty list.
    const Case cases[] = {
        {"EmptyListTakesAll", {}, {1, 2, 3, 4}},
        {"FileOrder", {"lg", "macbook"}, {2, 1}},
        {"FirstMatchOnly", {"kopfhörer"}, {3}},
        {"DuplicateMatchesOnce", {"astro", "A50", "lg"}, {3, 2}},
        {"TakenDeviceTriesNoOther", {"kopf", "KOPFHÖRER"}, {3}},
        {"CaseFolded", {"usb-kopf"}, {4}},
        {"BlankAndUnknownMatchNothing", {"  ", "", "AirPods"}, {}},
        {"TrimmedMatch", {"  lg hdr "}, {2}},
    };
    for (const auto& c : cases) {
        std::vector<config::OutputConfig> entries;
        for (const auto& m : c.matches) entries.push_back(entry(m));
        std::vector<uint32_t> ids;
        for (const auto& d : match_cycle_devices(entries, devices)) ids.push_back(d.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// The microphone is passed over because it has no output stream. From the speaker the order is
// monitor, headset, and then back to the speaker.
TEST_F(LocalActionTest, CycleThroughAllOutputsInListedOrder) {
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: LG HDR 4K");
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: Astro A50 Kopfhörer");
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: MacBook Pro-Lautsprecher");
    EXPECT_EQ(default_output(), kSpeaker);
}

TEST_F(LocalActionTest, CycleListWithDuplicatesAndAnOutsider) {
    // The first two entries both find the headset, so the cycle has two stops, headset and
    // speaker. Without dropping the duplicate, a press could select the headset twice in a row.
    config.audio.outputs = {entry("astro"), entry("Kopfhörer"), entry("lautsprecher")};
    hw->set_default(selector::kDefaultOutput, kMonitor);  // not in the list
    // The current device has no position in the list, so the cycle begins at its first entry.
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: Astro A50 Kopfhörer");
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: MacBook Pro-Lautsprecher");
    EXPECT_EQ(ok(act::CycleOutput{}), "Ausgabe: Astro A50 Kopfhörer");
    // The device for system sounds is a separate default in Core Audio and has to be switched
    // along with the main output.
    EXPECT_EQ(hw->u32_value(audio::kSystemObject, {selector::kDefaultSystemOutput, scope::kGlobal, 0}), kHeadset);
}

TEST_F(LocalActionTest, CycleInputs) {
    // The inputs in listed order are headset and microphone. The current one is the last.
    EXPECT_EQ(ok(act::CycleInput{}), "Eingabe: Astro A50 Kopfhörer") << "wraps to the first";
    EXPECT_EQ(default_input(), kHeadset);
    config.audio.inputs = {entry("mikrofon")};
    EXPECT_EQ(ok(act::CycleInput{}), "Eingabe: MacBook Pro-Mikrofon");
    EXPECT_EQ(ok(act::CycleInput{}), "Eingabe: MacBook Pro-Mikrofon") << "a list of one stays";
}

TEST_F(LocalActionTest, CycleErrors) {
    config.audio.outputs = {entry("AirPods")};
    // The names in parentheses are limited to the direction asked for: the headset shows up for
    // outputs and inputs, the built-in microphone only for inputs.
    EXPECT_EQ(error(act::CycleOutput{}),
              "keins der Geräte aus [[audio.outputs]] ist angeschlossen "
              "(vorhanden: MacBook Pro-Lautsprecher, LG HDR 4K, Astro A50 Kopfhörer)");
    config.audio.inputs = {entry("Yeti")};
    EXPECT_EQ(error(act::CycleInput{}),
              "keins der Mikrofone aus [[audio.inputs]] ist angeschlossen "
              "(vorhanden: Astro A50 Kopfhörer, MacBook Pro-Mikrofon)");

    // An empty configuration selects all devices, but here there are none, so the same error
    // appears with nothing after "vorhanden". A fresh Config is passed because the one in the
    // fixture already holds entries.
    auto empty = std::make_shared<InMemoryAudioHardware>();
    audio::CoreAudioBackend none(empty);
    auto r = run_local_action(act::CycleOutput{}, config::Config{}, none, soft, brightness, programs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "keins der Geräte aus [[audio.outputs]] ist angeschlossen (vorhanden: )");

    // The list is cleared so that a target is found again and the failure comes from the switch
    // itself.
    config.audio.outputs = {};
    hw->property(audio::kSystemObject, {selector::kDefaultOutput, scope::kGlobal, 0}).set_status = -9;
    EXPECT_EQ(error(act::CycleOutput{}), "Ausgabegerät ließ sich nicht umschalten (OSStatus -9)");
}

// ---------------------------------------------------------------- set_output / set_input

TEST_F(LocalActionTest, SetOutputTakesTheFirstMatch) {
    EXPECT_EQ(ok(act::SetOutput{"KOPFHÖRER"}), "Ausgabe: Astro A50 Kopfhörer");
    EXPECT_EQ(default_output(), kHeadset);
    EXPECT_EQ(ok(act::SetOutput{"macbook"}), "Ausgabe: MacBook Pro-Lautsprecher");
    // The same word as in the line above leads to another device, because the search covers only
    // inputs. The blanks around it are ignored.
    EXPECT_EQ(ok(act::SetInput{" macbook "}), "Eingabe: MacBook Pro-Mikrofon");
    EXPECT_EQ(default_input(), kMic);
}

TEST_F(LocalActionTest, SetOutputErrors) {
    // A blank name must not match, or it would silently pick the first device. The message quotes
    // it untrimmed so that the blanks can be seen.
    EXPECT_EQ(error(act::SetOutput{"  "}),
              "kein Ausgabegerät passt auf \"  \" (vorhanden: MacBook Pro-Lautsprecher, LG HDR 4K, Astro A50 Kopfhörer)");
    EXPECT_EQ(error(act::SetInput{"Yeti"}),
              "kein Eingabegerät passt auf \"Yeti\" (vorhanden: Astro A50 Kopfhörer, MacBook Pro-Mikrofon)");
    hw->property(audio::kSystemObject, {selector::kDefaultInput, scope::kGlobal, 0}).set_status = -2;
    EXPECT_EQ(error(act::SetInput{"astro"}), "Eingabegerät ließ sich nicht umschalten (OSStatus -2)");
}

// ---------------------------------------------------------------- brightness and the rest

TEST_F(LocalActionTest, BrightnessClampsInSixtyFourBits) {
    struct Case {
        uint8_t start;
        int32_t delta;
        int expected;
    };
    // The sum has to be clamped before it goes back into eight bits: 20 - 30 is -10, which would
    // be stored as 246. The extreme deltas overflow 32 bits, as they do for the volume.
    const Case cases[] = {
        {20, -30, 0}, {60, 10, 70}, {95, 10, 100}, {0, 0, 0},
        {50, std::numeric_limits<int32_t>::max(), 100}, {50, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const auto& c : cases) {
        brightness = c.start;
        EXPECT_EQ(ok(act::Brightness{c.delta}), fmt::format("Helligkeit {} %", c.expected));
        // The action changes the caller's variable, so the next step starts from the new value.
        EXPECT_EQ(brightness, c.expected);
    }
}

TEST_F(LocalActionTest, OtherKindsNeedTheEngine) {
    const config::Action others[] = {act::Http{}, act::Page{"Zoom"}, act::Hotkey{"cmd+m"}, act::Media{}, act::Vpn{},
                                     act::Delay{10}, act::Sequence{}};
    // These kinds must be refused before anything happens, which is why brightness and the
    // hardware's write log are checked afterwards.
    for (const auto& a : others) EXPECT_EQ(error(a), "diese Aktion braucht den laufenden Motor") << a.type_word();
    EXPECT_EQ(brightness, 60);
    // Holds only because the values put in by SetUp are not logged as writes.
    EXPECT_TRUE(hw->writes().empty());
}

class ProgramActionTest : public LocalActionTest {
protected:
    ScriptDir dir;
    // The base SetUp has to be called explicitly, since overriding it would otherwise leave the
    // hardware without devices.
    void SetUp() override {
        LocalActionTest::SetUp();
        // The scripts stand in for the real programs and record their arguments, so no command is
        // carried out. The marker file tells the test that a program has run, which it cannot
        // learn from an action that does not wait.
        programs.sh = dir.recorder("sh", "touch \"$DIR/sh.done\"");
        programs.open = dir.recorder("open", "touch \"$DIR/open.done\"");
    }
};

TEST_F(ProgramActionTest, ShellOpenAndAppStartDetached) {
    // Quotes, a variable and a semicolon must reach sh as one argument after -c. Splitting or
    // expanding them earlier would change the command.
    const std::string cmd = "say \"Hallo\" && echo $HOME; rm -rf nichts";
    EXPECT_EQ(ok(act::Shell{cmd}), "Shell: " + cmd);
    ASSERT_TRUE(dir.wait_for("sh.done"));
    EXPECT_EQ(dir.args_of("sh"), (std::vector<std::string>{"-c", cmd}));

    // The address goes to open as a single argument without a shell in between, so the blank does
    // not split it and $(id) stays plain text.
    EXPECT_EQ(ok(act::Open{"https://example.org/a b?x=1&y=$(id)"}), "geöffnet: https://example.org/a b?x=1&y=$(id)");
    ASSERT_TRUE(dir.wait_for("open.done"));
    EXPECT_EQ(dir.args_of("open"), (std::vector<std::string>{"https://example.org/a b?x=1&y=$(id)"}));

    // Both files are left over from the previous start. With the old marker in place, wait_for
    // would succeed at once and the old arguments could be read before the new program has written
    // its own.
    std::filesystem::remove(dir.file("open.done"));
    std::filesystem::remove(dir.file("open.args"));
    EXPECT_EQ(ok(act::App{"Visual Studio Code"}), "App: Visual Studio Code");
    ASSERT_TRUE(dir.wait_for("open.done"));
    EXPECT_EQ(dir.args_of("open"), (std::vector<std::string>{"-a", "Visual Studio Code"}));
}

// Although the program is not waited for, a failed start is still reported, with the path and the
// system's reason.
TEST_F(ProgramActionTest, AProgramThatCannotStartIsTheError) {
    programs.open = dir.file("fehlt");
    EXPECT_EQ(error(act::App{"Safari"}), dir.file("fehlt") + " ließ sich nicht starten: No such file or directory");
}

// Absolute paths make the choice of program independent of PATH. The other tests replace only sh
// and open.
TEST(DefaultPrograms, AreTheMacPaths) {
    const SystemPrograms p;
    EXPECT_EQ(p.sh, "/bin/sh");
    EXPECT_EQ(p.open, "/usr/bin/open");
    EXPECT_EQ(p.osascript, "/usr/bin/osascript");
    EXPECT_EQ(p.lsappinfo, "/usr/bin/lsappinfo");
    EXPECT_EQ(p.ioreg, "/usr/sbin/ioreg");
    EXPECT_EQ(p.pgrep, "/usr/bin/pgrep");
}

}  // namespace
}  // namespace vestrel::system
