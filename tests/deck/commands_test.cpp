// The device operations of the device layer on both protocol versions: the
// packets on the wire and the error texts.
#include "deck_fixture.hpp"

namespace vestrel::deck {
namespace {

// Runs each operation against a simulated device and compares the decoded packets and the error
// texts. The parameter is a function that builds the device, so every test runs once per protocol
// version and expects the same packets from both. The connection keeps state between calls, so the
// order of the operations matters for what is sent.
class CommandsTest : public DeckTest, public ::testing::WithParamInterface<sim::SimDevice (*)()> {};

TEST_P(CommandsTest, EachOperationSendsItsPackets) {
    Deck deck = connect(GetParam()());
    ASSERT_TRUE(set_brightness(deck, 70));
    ASSERT_TRUE(clear_key_images(deck));
    ASSERT_TRUE(keep_alive(deck));
    ASSERT_TRUE(set_brightness(deck, 200));
    shutdown_device(deck);
    // DIS and the zero brightness come once, before the first operation. 70 is sent as 0x46, while
    // 200 is held to 100, sent as 0x64.
    EXPECT_EQ(wire(), (Texts{"DIS", "LIG 00 00 00 00", "LIG 00 00 46 00", "CLE 00 00 00 ff", "STP", "CONNECT",
                             "LIG 00 00 64 00", "CLE 00 00 44 43", "HAN"}));
    for (const auto& r : sim->writes()) EXPECT_EQ(r.size(), 1025u);
    EXPECT_EQ(deck.connection.brightness_cell->value, 100);
}

TEST_P(CommandsTest, WriteFailuresBecomeTheUsbErrorText) {
    Deck deck = connect(GetParam()());
    // The failure lasts from the first write on, so every later operation meets it too.
    sim->fail_write_at(1, true, "pipe broken");
    const std::string text = R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "pipe broken" }))";
    auto a = set_brightness(deck, 10);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(fmt::format("{:#}", a.error()), text);
    for (auto op : {keep_alive, clear_key_images}) {
        auto s = op(deck);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(fmt::format("{:#}", s.error()), text);
    }
    shutdown_device(deck);  // never fails
    EXPECT_TRUE(sim->writes().empty());
}

TEST_P(CommandsTest, UnpluggedDeviceShutsDownQuietly) {
    Deck deck = connect(GetParam()());
    // Unplugged after the connect, so the operations work on a connection that is already open.
    sim->unplug(id);
    shutdown_device(deck);
    auto s = keep_alive(deck);
    EXPECT_FALSE(s.ok());
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, CommandsTest, ::testing::Values(&sim::akp03e, &sim::akp03e_rev2));

}  // namespace
}  // namespace vestrel::deck
