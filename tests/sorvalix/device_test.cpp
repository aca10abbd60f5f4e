// The library's Device against the simulated controller: connecting and the
// command packets, byte for byte.
#include "sim_device.hpp"
#include "test_pictures.hpp"

#include <sorvalix/device.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace sorvalix;
using device::Device;
using vestrel::sim::SimBackend;
using vestrel::sim::SimDevice;
using K = SorvalixError::Kind;

// Runs Device and the device:: functions against a SimBackend and compares the reports that reach
// it. A test adds a SimDevice, connects by its id, makes its calls and reads the log back, raw
// through writes() or as short texts through wire(). The first command on a Device also wakes the
// displays, so most expected logs start with DIS and LIG. Failures are planned with
// fail_write_at(n) before the call under test, n counting from that moment, so a test that wants a
// later packet to fail gets the wake over with first.
class DeviceTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so devices, logs and planned failures do not
    // carry over. Within one test they add up, and loops have to call clear_writes() themselves.
    std::shared_ptr<SimBackend> sim = SimBackend::create();

    // Adds one more simulated device on each call, with 9 keys and 3 encoders. It returns a value,
    // so the ASSERT_ macros cannot be used here and a failed connect is recorded by EXPECT_TRUE.
    Device connect(SimDevice d, unsigned version) {
        const std::string id = sim->add(std::move(d));
        auto dev = Device::from_hid_device(sim->info(id), version, 9, 3);
        EXPECT_TRUE(dev.ok()) << dev.error().display();
        return std::move(dev).value();
    }

    // Hands back the unchecked Result, for tests that expect the connect to be refused.
    Result<Device> try_connect(SimDevice d, unsigned version = 2) {
        const std::string id = sim->add(std::move(d));
        return Device::from_hid_device(sim->info(id), version, 9, 3);
    }

    // packet_size has to match the protocol version of the connected device: 512 for version 1,
    // 1024 for 2 and 3. Reading does not empty the log, so a second call returns the earlier
    // packets again.
    std::vector<std::string> wire(unsigned packet_size = 1024) {
        auto log = sim->wire(packet_size);
        EXPECT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
        return log.texts();
    }
};

using Texts = std::vector<std::string>;

// A decoder for tests that read nothing.
Result<state::RawInput> refuse_all(uint8_t, uint8_t) { return SorvalixError(SorvalixError::Kind::BadData); }

// --- Connecting --------------------------------------------------------------

TEST_F(DeviceTest, ProtocolVersionSetsPacketSizeAndReleaseFlags) {
    struct Row {
        unsigned version, packet_size;
        bool releases;
    };
    for (const Row& r : {Row{1, 512, false}, Row{2, 1024, false}, Row{3, 1024, true}}) {
        Device d = connect(vestrel::sim::akp03e(), r.version);
        EXPECT_EQ(d.protocol_version, r.version);
        EXPECT_EQ(d.packet_size, r.packet_size);
        EXPECT_EQ(d.keys_report_releases, r.releases);
        EXPECT_EQ(d.knobs_report_releases, r.releases);
        EXPECT_EQ(d.key_count, 9u);
        EXPECT_EQ(d.encoder_count, 3u);
        EXPECT_EQ(d.vendor_id, 0x0300);
        EXPECT_EQ(d.product_id, 0x1002);
        // Waking is put off until the first command, which is why the write log is still empty
        // after three connects.
        EXPECT_FALSE(d.display_woken);
        EXPECT_EQ(d.brightness_cell->value, 100);
        EXPECT_TRUE(d.image_cache->images.empty());
    }
    // Connecting sends nothing.
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(DeviceTest, SerialNumberComesFromTheDescriptionExceptAtProtocolOne) {
    EXPECT_EQ(connect(vestrel::sim::akp03e(), 2).serial_number, "SIM0001");
    // Version 1 uses twelve zeros whatever the description holds, so a serial number that is
    // absent altogether is no error there either.
    EXPECT_EQ(connect(vestrel::sim::akp03e(), 1).serial_number, "000000000000");
    SimDevice empty = vestrel::sim::akp03e();
    empty.serial_number = "";
    EXPECT_EQ(connect(empty, 3).serial_number, "");
    SimDevice none = vestrel::sim::akp03e();
    none.serial_number.reset();
    EXPECT_EQ(connect(none, 1).serial_number, "000000000000");
}

TEST_F(DeviceTest, MissingSerialNumberIsAnInvalidDeviceAndNothingStaysOpen) {
    SimDevice none = vestrel::sim::akp03e();
    none.serial_number.reset();
    for (unsigned version : {2u, 3u}) {
        auto r = try_connect(none, version);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), K::InvalidDeviceError);
    }
    // A refused connect must not leave a handle behind, at either version.
    EXPECT_EQ(sim->open_connections(), 0u);
}

TEST_F(DeviceTest, FirmwareTextIsTheWholeFeatureReportDecodedLossily) {
    struct Row {
        std::vector<uint8_t> report;
        std::string firmware;
    };
    // The leading 0x01 is part of the report and stays in the text. With the 11 characters that
    // makes 12 bytes, and resize adds 8 zero bytes up to 20, which the expected text keeps as
    // well.
    std::vector<uint8_t> full = {0x01};
    for (char c : std::string("V3.AKP03E.0")) full.push_back(uint8_t(c));
    full.resize(20, 0x00);
    std::vector<uint8_t> longer(30, 'x');
    // Invalid UTF-8 becomes U+FFFD once per malformed part: E2 82 is the valid start of a longer
    // sequence and counts once, while ED cannot be followed by A0, so ED A0 80 gives three. "\x01"
    // is split from "A" because a hex escape takes in every hex digit after it and would read
    // \x01A.
    const Row table[] = {
        {{0x01, 'V', '1'}, "\x01V1"},
        {full, std::string("\x01V3.AKP03E.0") + std::string(8, '\0')},
        {longer, std::string(20, 'x')},  // the layer never fills more than 20 bytes
        {{0x01, 'A', 0xFF, 'B'}, "\x01" "A\uFFFD" "B"},
        {{0x01, 0xE2, 0x82}, "\x01\uFFFD"},                  // cut sequence: one replacement
        {{0x01, 0xED, 0xA0, 0x80}, "\x01\uFFFD\uFFFD\uFFFD"},  // surrogate
        {{0x01, 0xC0, 0xAF}, "\x01\uFFFD\uFFFD"},             // overlong
        {{0x01, 0xF0, 0x9F, 0x98, 0x80}, "\x01\U0001F600"},
        {{}, ""},
    };
    for (const Row& row : table) {
        SimDevice d = vestrel::sim::akp03e();
        d.feature_report = row.report;
        EXPECT_EQ(connect(d, 2).firmware_version, row.firmware) << ::testing::PrintToString(row.report);
    }
}

TEST_F(DeviceTest, LookupFailuresAreReportedAndNothingStaysOpen) {
    struct Row {
        vestrel::sim::Lookup lookup;
        K kind;
    };
    for (const Row& r : {Row{vestrel::sim::Lookup::Gone, K::DeviceNotFoundError},
                         Row{vestrel::sim::Lookup::Fails, K::HidError}}) {
        SimDevice d = vestrel::sim::akp03e();
        d.lookup = r.lookup;
        auto res = try_connect(d);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind(), r.kind);
    }
    // Both failures come before the open step, so no device was opened for either row.
    EXPECT_TRUE(sim->opened().empty());
}

TEST_F(DeviceTest, UnpluggedBetweenSearchAndConnectIsDeviceNotFound) {
    const std::string id = sim->add(vestrel::sim::akp03e());
    // The description is taken before the unplugging, so it is the connect itself that has to
    // notice that the device is gone.
    const auto info = sim->info(id);
    sim->unplug(id);
    auto res = Device::from_hid_device(info, 2, 9, 3);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind(), K::DeviceNotFoundError);
}

TEST_F(DeviceTest, TheLastDescriptionOfTheLookupIsOpened) {
    SimDevice d = vestrel::sim::akp03e();
    d.lookup = vestrel::sim::Lookup::Twice;
    Device dev = connect(d, 2);
    EXPECT_EQ(dev.serial_number, "SIM0001");
    // One entry means that only the chosen description was opened. The check also has to pass
    // before element 0 is read.
    ASSERT_EQ(sim->opened().size(), 1u);
    EXPECT_EQ(sim->opened()[0].serial_number, "SIM0001");
}

TEST_F(DeviceTest, FeatureAndOpenErrorsAreHidErrorsAndReleaseTheDevice) {
    SimDevice feature = vestrel::sim::akp03e();
    feature.feature_error = "feature kaputt";
    auto r1 = try_connect(feature);
    ASSERT_FALSE(r1.ok());
    // Comparing whole errors, not just kinds, checks that the layer's message is passed on
    // unchanged.
    EXPECT_EQ(r1.error(), SorvalixError::hid(HidLayerError{"feature kaputt"}));
    // r1 is still alive here, so a failed result does not hold the connection either.
    EXPECT_EQ(sim->open_connections(), 0u);

    SimDevice open = vestrel::sim::akp03e();
    open.open_error = "open kaputt";
    auto r2 = try_connect(open);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error(), SorvalixError::hid(HidLayerError{"open kaputt"}));
}

TEST_F(DeviceTest, TheDeviceStaysOpenWhileItOrAReaderLives) {
    {
        Device d = connect(vestrel::sim::akp03e(), 2);
        EXPECT_EQ(sim->open_connections(), 1u);
        auto reader = d.get_reader(refuse_all);
        {
            // Moving d out and destroying the new owner ends the Device, but the reader shares the
            // connection and keeps it open until the outer block ends.
            Device gone = std::move(d);
        }
        EXPECT_EQ(sim->open_connections(), 1u);
    }
    EXPECT_EQ(sim->open_connections(), 0u);
}

using DeviceDeathTest = DeviceTest;

// EXPECT_DEATH runs the call in a child process and matches its error output against the text as a
// regular expression. GoogleTest runs suites whose name ends in DeathTest before the others.
TEST_F(DeviceDeathTest, ProtocolVersionOutsideOneToThreeIsAProgrammingError) {
    const std::string id = sim->add(vestrel::sim::akp03e());
    const auto info = sim->info(id);
    EXPECT_DEATH((void)Device::from_hid_device(info, 0, 9, 3),
                 "Use protocol_version 1 instead of 0. Protocol version 0 will be set automatically when needed");
    EXPECT_DEATH((void)Device::from_hid_device(info, 4, 9, 3), "Maximum supported protocol version is 3");
}

// --- Command packets -------------------------------------------------------------

std::vector<uint8_t> frame(std::initializer_list<uint8_t> from_offset_6, size_t total) {
    // The command starts at offset 6, after a zero byte, "CRT" and two more zeros. total is the
    // packet size plus one for that first byte, so 1024 gives 1025.
    std::vector<uint8_t> r = {0x00, 'C', 'R', 'T', 0x00, 0x00};
    r.insert(r.end(), from_offset_6);
    r.resize(total, 0x00);
    return r;
}

TEST_F(DeviceTest, CommandsAreFramedAndZeroFilledToPacketSizePlusOne) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    ASSERT_TRUE(device::set_brightness(d, 42));
    device::shutdown_device(d);
    const auto w = sim->writes();
    // Three calls make six reports: keep_alive wakes with DIS and LIG and then sends CONNECT,
    // set_brightness adds one, and shutdown adds CLE and HAN.
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], frame({'D', 'I', 'S'}, 1025));
    EXPECT_EQ(w[1], frame({'L', 'I', 'G', 0, 0, 0, 0}, 1025));
    EXPECT_EQ(w[2], frame({'C', 'O', 'N', 'N', 'E', 'C', 'T'}, 1025));
    EXPECT_EQ(w[3], frame({'L', 'I', 'G', 0, 0, 42}, 1025));
    EXPECT_EQ(w[4], frame({'C', 'L', 'E', 0, 0, 0x44, 0x43}, 1025));
    EXPECT_EQ(w[5], frame({'H', 'A', 'N'}, 1025));
}

TEST_F(DeviceTest, ProtocolOneSends513ByteReportsAndClearsWithoutStp) {
    Device d = connect(vestrel::sim::akp03e(), 1);
    ASSERT_TRUE(device::clear_key_images(d));
    for (const auto& r : sim->writes()) EXPECT_EQ(r.size(), 513u);
    // The size has to be passed here because wire() assumes 1024. At this version the list ends
    // with CLE and no STP follows.
    EXPECT_EQ(wire(512), (Texts{"DIS", "LIG 00 00 00 00", "CLE 00 00 00 ff"}));
}

TEST_F(DeviceTest, ClearingAllKeysEndsWithStpFromProtocolTwoAndEmptiesTheCache) {
    for (unsigned version : {2u, 3u}) {
        // Both rounds share one log, so the first round's packets have to go before the second is
        // compared.
        sim->clear_writes();
        Device d = connect(vestrel::sim::akp03e(), version);
        // An image still waiting in the cache would be drawn by the next flush, after the keys
        // were cleared, so clearing must drop it too.
        d.image_cache->images[1] = {1, 2, 3};
        ASSERT_TRUE(device::clear_key_images(d));
        EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "CLE 00 00 00 ff", "STP"}));
        EXPECT_TRUE(d.image_cache->images.empty());
    }
}

TEST_F(DeviceTest, TheDisplaysAreWokenOncePerDevice) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    ASSERT_TRUE(device::keep_alive(d));
    // Two calls give two CONNECT packets but one DIS and LIG pair, because display_woken is kept
    // in the Device.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "CONNECT", "CONNECT"}));
    // A new Device of the same controller starts unwoken.
    sim->clear_writes();
    Device again = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(again));
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "CONNECT"}));
}

TEST_F(DeviceTest, BrightnessIsCappedAtOneHundredAndKeptInTheCell) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::set_brightness(d, 255));
    EXPECT_EQ(d.brightness_cell->value, 100);
    ASSERT_TRUE(device::set_brightness(d, 0));
    EXPECT_EQ(d.brightness_cell->value, 0);
    // 255 is capped to 100, sent as 0x64. The second entry belongs to the wake; the last one, with
    // the same text, is the brightness 0.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "LIG 00 00 64 00", "LIG 00 00 00 00"}));
}

TEST_F(DeviceTest, BrightnessIsStoredEvenWhenItsWriteFails) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    // keep_alive has already done the wake, so the first write from here on is the brightness
    // packet.
    sim->fail_write_at(1);
    auto s = device::set_brightness(d, 30);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), SorvalixError::hid(HidLayerError{"sim: write failed"}));
    // The cell is set before the packet is sent, so after a failure it holds 30 although the
    // controller never received it.
    EXPECT_EQ(d.brightness_cell->value, 30);
}

TEST_F(DeviceTest, AFailedWakeIsNotTriedAgain) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    sim->fail_write_at(1);  // DIS
    auto s = device::keep_alive(d);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), K::HidError);
    // The flag is set although the wake failed, so the next command skips DIS and LIG and goes
    // straight to its own packet.
    EXPECT_TRUE(d.display_woken);
    EXPECT_EQ(sim->write_attempts(), 1u);  // no LIG after the failed DIS
    ASSERT_TRUE(device::keep_alive(d));
    // The failed DIS counts as an attempt but is not in the log.
    EXPECT_EQ(wire(), (Texts{"CONNECT"}));
}

TEST_F(DeviceTest, ClearingOneKeySendsItsNumberAndDropsItsCachedImage) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    d.image_cache->images[5] = {1};
    d.image_cache->images[2] = {2};
    ASSERT_TRUE(device::clear_key_image(d, 5));
    // Key indices start at 0 but the wire counts from 1, so key 5 is sent as 06. The value ff in
    // the same place means all keys.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "CLE 00 00 00 06"}));
    EXPECT_FALSE(d.image_cache->images.contains(5));
    EXPECT_TRUE(d.image_cache->images.contains(2));
}

TEST_F(DeviceTest, AFailedClearKeepsTheCache) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    d.image_cache->images[0] = {1};
    sim->fail_write_at(2);  // the STP after CLE FF
    ASSERT_FALSE(device::clear_key_images(d).ok());
    // The cache is emptied only once both packets have gone out. Here CLE was written and STP
    // failed, so the image stays queued.
    EXPECT_EQ(d.image_cache->images.size(), 1u);
}

TEST_F(DeviceTest, ShutdownSendsClearAndHanAndSwallowsFailures) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    device::shutdown_device(d);
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "CLE 00 00 44 43", "HAN"}));

    const std::string id = sim->add(vestrel::sim::akp03e_rev2());
    auto gone = Device::from_hid_device(sim->info(id), 3, 9, 3);
    ASSERT_TRUE(gone.ok());
    sim->unplug(id);
    // Removes the four packets of the first device, so that an empty log speaks for the unplugged
    // one alone.
    sim->clear_writes();
    device::shutdown_device(*gone);  // returns normally
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(DeviceTest, ShutdownStopsAtTheFirstFailedPacket) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    sim->clear_writes();
    sim->fail_write_at(1);  // CLE "DC"
    device::shutdown_device(d);
    // clear_writes() empties the log but leaves the attempt counter running, so the three writes
    // of keep_alive are still counted.
    EXPECT_EQ(sim->write_attempts(), 4u);  // DIS, LIG, CONNECT and the failed CLE: no HAN
    EXPECT_TRUE(sim->writes().empty());
}

// --- Key images ---------------------------------------------------------------

TEST_F(DeviceTest, FlushSendsHeaderAndDataReportsThenOneStp) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    d.image_cache->images[2] = data;
    ASSERT_TRUE(device::flush_images(d));
    const auto w = sim->writes();
    // Two wake packets, one header, three data reports (2500 bytes at 1024 each, rounded up) and
    // one STP.
    ASSERT_EQ(w.size(), 2u + 1 + 3 + 1);
    // The header holds the image length with the high byte first, 2500 = 0x09C4, and then the key
    // number, index 2 sent as 3.
    EXPECT_EQ(w[2], frame({'B', 'A', 'T', 0, 0, 0x09, 0xC4, 0x03}, 1025));
    for (size_t i = 3; i < 6; ++i) ASSERT_EQ(w[i].size(), 1025u);
    // Data reports carry no CRT prefix: after the zero byte at index 0 come up to 1024 bytes of
    // the image.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, w[3].begin() + 1));
    EXPECT_TRUE(std::equal(data.begin() + 1024, data.begin() + 2048, w[4].begin() + 1));
    EXPECT_TRUE(std::equal(data.begin() + 2048, data.end(), w[5].begin() + 1));
    // The last report holds 2500 - 2048 = 452 image bytes, and the remaining 572 are zero.
    EXPECT_TRUE(std::all_of(w[5].begin() + 1 + 452, w[5].end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(w[3][0], 0x00);
    EXPECT_EQ(w[6], frame({'S', 'T', 'P'}, 1025));
    EXPECT_TRUE(d.image_cache->images.empty());
}

TEST_F(DeviceTest, DataReportsFollowThePacketSize) {
    Device d = connect(vestrel::sim::akp03e(), 1);
    d.image_cache->images[0] = std::vector<uint8_t>(1000, 0xAB);
    ASSERT_TRUE(device::flush_images(d));
    auto log = sim->wire(512);
    EXPECT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[2].text, "BAT 00 00 03 e8 01");
    // 1000 bytes at 512 per report make two, 512 and 488. The log's data has exactly 1000 bytes,
    // without the 24 that fill up the second report.
    EXPECT_EQ(log.events[2].data_reports, 2u);
    EXPECT_EQ(log.events[2].data, std::vector<uint8_t>(1000, 0xAB));
}

TEST_F(DeviceTest, AnEmptyImageSendsOnlyItsHeader) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    d.image_cache->images[4] = {};
    ASSERT_TRUE(device::flush_images(d));
    // A length of zero leaves no data to split, so no data report follows the header, but the
    // closing STP is still sent.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "BAT 00 00 00 00 05", "STP"}));
}

TEST_F(DeviceTest, FlushWithAnEmptyCacheSendsNothingOnceWoken) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::flush_images(d));
    // Flushing wakes the displays even with nothing queued. Without an image there is no STP
    // either.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00"}));
    ASSERT_TRUE(device::flush_images(d));
    EXPECT_EQ(sim->writes().size(), 2u);
}

TEST_F(DeviceTest, AFailedFlushLosesTheImagesNotYetSent) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    ASSERT_TRUE(device::keep_alive(d));
    // 100 bytes fit into one report, so each key takes two writes and the third write is the
    // header of the second key.
    for (uint8_t k = 0; k < 3; ++k) d.image_cache->images[k] = std::vector<uint8_t>(100, k);
    sim->clear_writes();
    sim->fail_write_at(3);  // the second group's header
    ASSERT_FALSE(device::flush_images(d).ok());
    // Flush takes the images out of the cache before sending, so after an error they are gone and
    // a caller has to queue them again.
    EXPECT_TRUE(d.image_cache->images.empty());
    EXPECT_EQ(sim->writes().size(), 2u);
    ASSERT_TRUE(device::flush_images(d));
    EXPECT_EQ(sim->writes().size(), 2u);  // nothing left to send
}

TEST_F(DeviceTest, AFailedWakeBeforeFlushKeepsTheCache) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    d.image_cache->images[0] = {1, 2};
    sim->fail_write_at(1);
    ASSERT_FALSE(device::flush_images(d).ok());
    // The wake comes before the cache is taken, so this failure, unlike one in the middle of
    // sending, loses no image.
    EXPECT_EQ(d.image_cache->images.size(), 1u);
}

TEST_F(DeviceTest, QueuedImagesAreConvertedOnceAndReplaceEarlierOnes) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    const images::KeyImageFormat bmp{8, 8, 0, 0, 1};
    ASSERT_TRUE(device::queue_key_image(d, 2, vestrel::sim::solid_picture(20, 20, vestrel::sim::red), bmp));
    ASSERT_TRUE(device::queue_key_image(d, 2, vestrel::sim::solid_picture(20, 20, vestrel::sim::blue), bmp));
    // Queueing wakes the displays but sends no image.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00"}));
    ASSERT_TRUE(device::flush_images(d));
    auto log = sim->wire(1024);
    // DIS, LIG, one image group and STP: the second picture took the place of the first under key
    // 2, so only one group is sent.
    ASSERT_EQ(log.events.size(), 4u);
    const auto& group = log.events[2];
    EXPECT_EQ(group.key_byte, 3);
    auto img = images::decode_image(group.data, images::ImageFormat::Bmp);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(vestrel::sim::pixel_at(*img, 4, 4), vestrel::sim::blue);
    EXPECT_EQ(log.events[3].text, "STP");
}

TEST_F(DeviceTest, AFailedConversionKeepsTheEarlierImage) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    d.image_cache->images[1] = {9, 9};
    // An Image without any content cannot be converted. The cache entry is replaced only after a
    // successful conversion, so the old bytes stay.
    auto s = device::queue_key_image(d, 1, images::Image{}, {60, 60, 0, 0, 2});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), K::ImageError);
    EXPECT_EQ(d.image_cache->images.at(1), (std::vector<uint8_t>{9, 9}));
}

TEST_F(DeviceTest, ImagesTooLongForTheSixteenBitLengthAreRefused) {
    Device d = connect(vestrel::sim::akp03e(), 2);
    // A 200 × 200 BMP has 120,054 bytes: its length does not fit the header.
    auto s = device::queue_key_image(d, 0, vestrel::sim::solid_picture(10, 10, vestrel::sim::red), {200, 200, 0, 0, 1});
    ASSERT_FALSE(s.ok());
    // Has to stop the test when null, because the next line reads through the pointer.
    ASSERT_NE(s.error().image_error(), nullptr);
    EXPECT_EQ(s.error().image_error()->kind, ImageCodecError::Kind::Limits);
    EXPECT_TRUE(d.image_cache->images.empty());
}

}  // namespace
