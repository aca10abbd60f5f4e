// Connecting through the device layer, what is shown about the device, and
// the error texts of failed connects.
#include "deck_fixture.hpp"

namespace vestrel::deck {
namespace {

using ConnectTest = DeckTest;

// Puts simulated devices through search and connect and checks the opened connection, the error
// texts and the details made for display. Those details combine the search result, which has the
// ids and the serial number, with the firmware text read from the connected device. The last tests
// feed the two firmware helpers directly, with tables of edge cases.
TEST_F(ConnectTest, OpensWithNineKeyInputsAndThreeKnobs) {
    Deck deck = connect(sim::akp03e_rev2());
    EXPECT_EQ(deck.model->name, "AJAZZ AKP03E (Rev. 2)");
    EXPECT_EQ(deck.connection.key_count, 9u);
    EXPECT_EQ(deck.connection.encoder_count, 3u);
    EXPECT_EQ(deck.connection.protocol_version, 3u);
    EXPECT_EQ(deck.connection.packet_size, 1024u);
    EXPECT_TRUE(deck.connection.keys_report_releases);
    // Connecting only reads; the first write is left to the first operation.
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(ConnectTest, FailuresBecomeTheUsbErrorText) {
    struct Row {
        // Each row spoils one thing in an otherwise good device. The lambdas capture nothing, so
        // they convert to plain function pointers.
        void (*prepare)(sim::SimDevice&);
        const char* text;
    };
    const Row table[] = {
        {[](sim::SimDevice& d) { d.lookup = sim::Lookup::Gone; },
         "USB-Kommunikation fehlgeschlagen: DeviceNotFoundError"},
        {[](sim::SimDevice& d) { d.serial_number.reset(); }, "USB-Kommunikation fehlgeschlagen: InvalidDeviceError"},
        {[](sim::SimDevice& d) { d.lookup = sim::Lookup::Fails; },
         R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "sim: lookup failed" }))"},
        {[](sim::SimDevice& d) { d.feature_error = "no report"; },
         R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "no report" }))"},
        {[](sim::SimDevice& d) { d.open_error = "busy"; },
         R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "busy" }))"},
    };
    for (const Row& row : table) {
        auto backend = sim::SimBackend::create();
        sim::SimDevice d = sim::akp03e();
        row.prepare(d);
        backend->add(d);
        auto found = find_supported_device(backend);
        // The search still has to find the spoiled device, so the error can only come from the
        // connect.
        ASSERT_TRUE(found.ok() && found->has_value());
        auto deck = connect_device(**found);
        ASSERT_FALSE(deck.ok());
        EXPECT_EQ(fmt::format("{:#}", deck.error()), row.text);
        EXPECT_EQ(deck.error().chain.size(), 1u);  // no cause behind the text
        // A failed connect must not leave a handle open.
        EXPECT_EQ(backend->open_connections(), 0u);
    }
}

TEST_F(ConnectTest, DeviceInfoTakesIdsAndSerialFromTheSearchAndTrimsTheFirmware) {
    sim::SimDevice d = sim::akp03e();
    // The id has to go before the trimming: 0x01 is not trimmed, so it would otherwise shield the
    // space behind it. What remains is V2.1, without the spaces and the NULs.
    d.feature_report = {0x01, ' ', 'V', '2', '.', '1', ' ', 0x00, 0x00};
    const FoundDevice found = find(d);
    auto deck = connect_device(found);
    ASSERT_TRUE(deck.ok());
    const DeviceInfo info = make_device_info(found, *deck);
    EXPECT_EQ(info, (DeviceInfo{"SIM0001", "V2.1", "AJAZZ AKP03E", 2, 0x0300, 0x1002}));
}

// The window and the log show these texts: the device's control characters
// (escape sequences, a second report id) are replaced; the report id before
// the firmware is dropped.
TEST_F(ConnectTest, DeviceInfoHoldsNoControlCharacterOfTheDevice) {
    sim::SimDevice d = sim::akp03e();
    d.serial_number = "A\x1b[2JB\n";
    // The first 0x01 is dropped and the NUL at the end trimmed. The second 0x01, ESC, BEL and the
    // lone byte 0x9b, which is no valid UTF-8, each become one replacement character.
    d.feature_report = {0x01, 0x01, 'V', 0x1b, ']', '0', ';', 'x', 0x07, 0x9b, 0x00};
    const FoundDevice found = find(d);
    auto deck = connect_device(found);
    ASSERT_TRUE(deck.ok());
    const DeviceInfo info = make_device_info(found, *deck);
    // The line feed at the end is replaced like the others and not trimmed away.
    EXPECT_EQ(info.serial, "A\uFFFD[2JB\uFFFD");
    EXPECT_EQ(info.firmware, "\uFFFDV\uFFFD]0;x\uFFFD\uFFFD");  // the second 0x01 is the device's
}

TEST_F(ConnectTest, DeviceInfoSerialIsEmptyWithoutOne) {
    sim::SimDevice d = sim::akp03e();
    d.serial_number.reset();
    const FoundDevice found = find(d);
    // Protocol 2 refuses such a device; the shown serial is still defined.
    auto device = sorvalix::device::Device::from_hid_device(found.device, 1, 9, 3);
    ASSERT_TRUE(device.ok());
    // Put together by hand, because connect_device() would fail for a device without a serial
    // number.
    Deck deck{std::move(device).value(), found.model};
    EXPECT_EQ(make_device_info(found, deck).serial, "");
}

// NULs and white space may alternate at the ends, as in the row with A and B, where both kinds go
// on each side but the NUL between the letters stays. The strings with a length need it because a
// plain literal would end at its first NUL.
TEST(Firmware, OnlyNulAndWhiteSpaceAtTheEndsAreTrimmed) {
    const std::pair<std::string, std::string> table[] = {
        {std::string("\x01V1\0\0", 5), "\x01V1"},
        {"  V1 \u00A0\u3000", "V1"},
        {std::string("\0\0\0", 3), ""},
        {"", ""},
        {std::string("\0 A\0B \0", 7), std::string("A\0B", 3)},
        {"\u2003X\u2029", "X"},
        {"\uFFFDx\uFFFD", "\uFFFDx\uFFFD"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(trim_firmware(in), out) << ::testing::PrintToString(in);
}

// At most one byte goes, only from the front and only if it is 0x01: a second 0x01, another id or
// a 0x01 at the end stays. A text of nothing but the id becomes empty, and an empty one is
// accepted.
TEST(Firmware, OnlyTheReportIdInTheFirstByteIsDropped) {
    const std::pair<std::string, std::string> table[] = {
        {"\x01V3.1", "V3.1"},
        {"\x01\x01V", "\x01V"},
        {"\x02V", "\x02V"},
        {"V3.1\x01", "V3.1\x01"},
        {"\x01", ""},
        {"", ""},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(firmware_without_report_id(in), out) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace vestrel::deck
