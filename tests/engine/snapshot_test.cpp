// The snapshot for the window and the key refresh: what is published when,
// and which faces are drawn and sent.
#include "engine_fixture.hpp"

#include "engine/commands.hpp"
#include "engine/saver.hpp"
#include "engine/snapshot.hpp"
#include "render/faces.hpp"

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Records what reaches the device and fails on request.
class RecordingSink final : public KeyImageSink {
public:
    // Tested before the key is recorded, so the refused key does not appear in queued; left empty,
    // every image is accepted.
    std::optional<uint8_t> fail_key;
    std::vector<uint8_t> queued;
    int flushes = 0;

    // The image itself is dropped: the tests read the order of the keys here and the content of
    // the faces from the SentFaces they pass in.
    Status set_key_image(uint8_t key, sorvalix::images::Image) override {
        if (fail_key == key) return fail("USB-Kommunikation fehlgeschlagen: BadData");
        queued.push_back(key);
        return {};
    }
    Status flush_images() override {
        ++flushes;
        return {};
    }
};

// The configuration counts keys from 1, the device from 0, so "Fünf" under keys.5 is found in
// sent[4].
const char* const kKeys = R"(
[keys.1]
label = "Eins"
[keys.2]
label = "Zwei"
[keys.3]
label = "Drei"
[keys.4]
label = "Vier"
[keys.5]
label = "Fünf"
[keys.6]
label = "Sechs"
)";

class RefreshTest : public ::testing::Test {
protected:
    // No controller is plugged in: the tests call the refresh themselves. sent lives as long as
    // one test, so a second refresh is compared with what the first one sent.
    EngineHarness h;
    RecordingSink sink;
    SentFaces sent;

    void SetUp() override {
        h.write_config(kKeys);
        h.start();
    }
};

TEST_F(RefreshTest, OnlyChangedFacesAreSentAndThenOneFlush) {
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_EQ(sink.queued, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sink.flushes, 1);
    EXPECT_EQ(sent[4]->label, "Fünf");

    sink.queued.clear();
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_TRUE(sink.queued.empty());
    // The counter is not reset with queued, so 1 is still the flush of the first refresh.
    EXPECT_EQ(sink.flushes, 1) << "nothing changed: no flush either";

    show_overlay(h.engine(), ControlId{ControlKind::Key, 3}, render::status_face(1, "OK"), milliseconds(2500));
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_EQ(sink.queued, (std::vector<uint8_t>{3}));
    EXPECT_EQ(sink.flushes, 2);
}

// Keys go out in ascending order and the first error ends the refresh, so keys 4 and 5 are not
// tried after key 3 fails.
TEST_F(RefreshTest, AnErrorOnKeyThreeLeavesTheRestUnsentAndNothingFlushed) {
    sink.fail_key = 3;
    const Status s = refresh_key_images(sink, h.engine(), sent);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full(), "USB-Kommunikation fehlgeschlagen: BadData");
    EXPECT_EQ(sink.queued, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(sink.flushes, 0);
    // A face is noted as soon as its key is accepted, not after the flush. The refused key and
    // those after it stay empty and therefore count as changed on the next refresh.
    EXPECT_TRUE(sent[2]);
    EXPECT_FALSE(sent[3]);
    EXPECT_FALSE(sent[4]);
    EXPECT_FALSE(sent[5]);
}

TEST_F(RefreshTest, TheDisplayTestHidesOverlaysAndEndsByItself) {
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    // Ten seconds outlast the four of the display test, so the overlay is hidden during the test
    // and still due when it ends.
    show_overlay(h.engine(), ControlId{ControlKind::Key, 0}, render::status_face(1, "OK"), milliseconds(10'000));
    handle_gui_command(h.engine(), command::DisplayTest{});
    sink.queued.clear();
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_EQ(sink.queued.size(), 6u);
    for (uint8_t k = 0; k < 6; ++k) {
        EXPECT_EQ(sent[k]->label, std::to_string(k + 1));
        EXPECT_EQ(sent[k]->bg, kDisplayTestColours[k]);
        EXPECT_EQ(sent[k]->fg, (config::Rgb{0xFF, 0xFF, 0xFF}));
    }
    // The test lasts 4000 ms: at 3999 nothing differs yet, and one more millisecond changes all
    // six faces back. Only the clock is moved in between, so it is the refresh that notices the
    // end and clears display_test_until.
    h.clocks->set(h.now() + milliseconds(3999));
    sink.queued.clear();
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_TRUE(sink.queued.empty());
    h.clocks->set(h.now() + milliseconds(1));
    ASSERT_TRUE(refresh_key_images(sink, h.engine(), sent));
    EXPECT_EQ(sink.queued.size(), 6u);
    EXPECT_EQ(h.engine().display_test_until, std::nullopt);
    EXPECT_EQ(*sent[0], render::status_face(1, "OK")) << "the overlay is back";
    EXPECT_EQ(sent[1]->label, "Zwei");
}

TEST(Snapshot, PublishesAndNotifiesOnlyWhenSomethingChanged) {
    EngineHarness h;
    int notified = 0;
    h.notifier = [&notified] { ++notified; };
    h.start();
    // Takes up whatever the start left unpublished, so the count read next is a steady baseline.
    update_snapshot(h.engine());
    const int before = notified;
    update_snapshot(h.engine());
    update_snapshot(h.engine());
    EXPECT_EQ(notified, before);
    h.engine().brightness = 30;
    update_snapshot(h.engine());
    EXPECT_EQ(notified, before + 1);
    EXPECT_EQ(h.shared().brightness, 30);
}

TEST(Snapshot, AudioDevicesVolumesAndLiveValuesReachTheWindow) {
    EngineHarness h;
    namespace scope = audio::scope;
    h.hw->add_device(7, "Lautsprecher");
    h.hw->set_streams(7, scope::kOutput, 1);
    // 0.426 is 42.6 percent and is expected as 43: the volume is rounded, not cut off to 42.
    h.hw->set_main_volume(7, scope::kOutput, 0.426f);
    h.hw->add_device(8, "Stumm");  // no volume to read
    h.hw->set_streams(8, scope::kOutput, 1);
    h.hw->add_device(9, "Mikrofon");
    h.hw->set_streams(9, scope::kInput, 1);
    h.hw->set_default(audio::selector::kDefaultOutput, 7);
    h.live->values[live::LiveSource{live::source::Media{}}] = live::LiveValue{"Song", "music-note", false, 1};
    h.start();
    const SharedState s = h.shared();
    // A device without a readable volume is still listed as an output; it is only absent from the
    // volume map below, rather than being there with 0.
    EXPECT_EQ(s.output_devices, (std::vector<audio::AudioDevice>{{"Lautsprecher", 7}, {"Stumm", 8}}));
    EXPECT_EQ(s.input_devices, (std::vector<audio::AudioDevice>{{"Mikrofon", 9}}));
    EXPECT_EQ(s.output_volumes, (std::map<audio::DeviceId, uint8_t>{{7, 43}}));
    ASSERT_TRUE(s.audio_status);
    EXPECT_EQ(s.audio_status->output, "Lautsprecher");
    EXPECT_EQ(s.audio_status->volume, 43);
    EXPECT_EQ(s.audio_status->live_values.size(), 1u);
    EXPECT_FALSE(s.audio_status->blink_phase);
    EXPECT_TRUE(s.mqtt_statuses.empty()) << "no connection entries";
    EXPECT_TRUE(std::holds_alternative<live::service_status::Off>(s.ha_status));
}

}  // namespace
}  // namespace vestrel::engine
