// The section "Gerät": the device data texts, the buttons per device status,
// the boot image through the open dialog, and "Leeren" of the log.
#include "gui/panels/device_panel.hpp"

#include "panel_fixture.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using test::PanelFixture;
namespace ds = engine::device_status;

// Both ids have leading zeros and the serial number is empty, so the text tests also cover padding
// and a missing value.
deck::DeviceInfo info() {
    deck::DeviceInfo i;
    i.serial = "";
    i.firmware = "V3.1.2";
    i.model = "AJAZZ AKP03E (Rev. 2)";
    i.protocol_version = 3;
    i.vendor_id = 0x00AB;
    i.product_id = 0x0001;
    return i;
}

TEST(DeviceTexts, UsbIdTable) {
    EXPECT_EQ(usb_id_text(0x00AB, 0x0001), "00ab:0001");
    EXPECT_EQ(usb_id_text(0x0300, 0x3002), "0300:3002");
    EXPECT_EQ(usb_id_text(0xFFFF, 0x0000), "ffff:0000");
    EXPECT_EQ(usb_id_text(0, 0), "0000:0000");
}

// The empty serial number keeps its row with an empty text, and the input counter is written
// without digit grouping.
TEST(DeviceTexts, InfoRowsInOrder) {
    auto rows = device_info_rows(info(), 1234567);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Modell", "AJAZZ AKP03E (Rev. 2)"}, {"USB-Kennung", "00ab:0001"}, {"Seriennummer", ""},
        {"Firmware", "V3.1.2"},            {"Protokoll", "Version 3"},   {"Eingaben seit Start", "1234567"},
    };
    EXPECT_EQ(rows, want);
}

TEST(DeviceTexts, LogTimesAndColours) {
    // The expected times are in UTC; tzset makes the C library take up the changed TZ. The setting
    // holds for the whole process, not just for this test.
    setenv("TZ", "UTC", 1);
    tzset();
    // 3600 + 120 + 3 seconds after the epoch is 01:02:03.
    EXPECT_EQ(log_time_text(engine::LogEntry{"x", 3600 + 2 * 60 + 3, 0, 0}), "01:02:03");
    // A time before the epoch is shown as midnight; plain clock arithmetic would give 23:58:20 of
    // the day before.
    EXPECT_EQ(log_time_text(engine::LogEntry{"x", -100, 0, 0}), "00:00:00");
    const Palette& p = kDarkPalette;
    EXPECT_EQ(log_level_colour(p, 0), p.text_secondary);
    EXPECT_EQ(log_level_colour(p, 1), p.text);
    EXPECT_EQ(log_level_colour(p, 2), p.green);
    EXPECT_EQ(log_level_colour(p, 3), p.red);
}

struct DeviceFrames : testing::Test {
    PanelFixture f{Section::Geraet};
    // Publishes a status, draws a frame so that the panel shows it, and throws away the commands
    // sent so far, so that a test counts only what its own clicks send.
    void status(engine::DeviceStatus s) {
        f.fixture.engine.publish([&](engine::SharedState& st) { st.device = s; });
        f.frame();
        f.commands();
    }
};

TEST_F(DeviceFrames, ButtonsPerStatus) {
    struct Case {
        engine::DeviceStatus status;
        bool connect, release, data;
    };
    // Connecting is offered only once the device was released; while searching, as when connected,
    // the release button stands there instead.
    const Case cases[] = {
        {ds::Searching{}, false, true, false},
        {ds::Connected{info()}, false, true, true},
        {ds::Released{}, true, false, false},
    };
    for (const auto& c : cases) {
        status(c.status);
        EXPECT_EQ(f.has("device-connect"), c.connect);
        EXPECT_EQ(f.has("device-release"), c.release);
        // These three are drawn in every status. Being noted says nothing about being enabled,
        // which the click tests check.
        EXPECT_TRUE(f.has("device-reconnect"));
        EXPECT_TRUE(f.has("device-display-test"));
        EXPECT_TRUE(f.has("device-boot-image"));
    }
}

TEST_F(DeviceFrames, WhileSearchingTheDisplayButtonsAreDisabled) {
    status(ds::Searching{});
    // Disabled buttons are still drawn and noted, so the clicks do find them; that they do nothing
    // shows in the empty command list and in the dialog never being asked for. The clicks on
    // release and reconnect below prove that clicks arrive in this status.
    f.click("device-display-test");
    f.click("device-boot-image");
    EXPECT_TRUE(f.commands().empty());
    EXPECT_TRUE(f.dialogs.calls.empty());
    f.click("device-release");
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::command::Release>(cmds[0]));
    f.click("device-reconnect");
    cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::command::Reconnect>(cmds[0]));
}

TEST_F(DeviceFrames, ReleasedOffersConnect) {
    status(ds::Released{});
    f.click("device-connect");
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::command::Connect>(cmds[0]));
}

TEST_F(DeviceFrames, ABootImageDialogThatCannotOpenSendsNothingAndSaysWhy) {
    status(ds::Connected{info()});
    // The fake dialog fails with this text, and the window must show it unchanged as an error. The
    // attempt is still recorded as one call.
    f.dialogs.fail_with = "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert";
    f.click("device-boot-image");
    EXPECT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_TRUE(f.commands().empty());
    // Ends the test here when there is no message, since the next lines dereference it.
    ASSERT_TRUE(f.w().status_message);
    EXPECT_EQ(f.w().status_message->text, *f.dialogs.fail_with);
    EXPECT_TRUE(f.w().status_message->error);
}

TEST_F(DeviceFrames, ConnectedSendsDisplayTestAndTheChosenBootImage) {
    status(ds::Connected{info()});
    f.click("device-display-test");
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::command::DisplayTest>(cmds[0]));
    // No answer is queued, which the fake treats as a cancelled dialog. The call is recorded all
    // the same, so the second dialog is found at index 1 below.
    f.click("device-boot-image");  // cancelled
    EXPECT_TRUE(f.commands().empty());
    f.dialogs.open_answers.push_back(std::filesystem::path("/Users/anna/Bilder/start.png"));
    f.click("device-boot-image");
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.dialogs.calls[1].title, "Startbild für das Gerät wählen");
    EXPECT_EQ(f.dialogs.calls[1].filter, (FileFilter{"Bilder", {"png", "jpg", "jpeg"}}));
    cmds = f.commands();
    ASSERT_EQ(cmds.size(), 1u);
    // get_if gives null for any other kind of command, so the pointer is checked before the path
    // is read.
    auto* logo = std::get_if<engine::command::SetBootLogo>(&cmds[0]);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->path, "/Users/anna/Bilder/start.png");
}

TEST_F(DeviceFrames, LeerenEmptiesTheRingInPlaceWithoutNotifying) {
    f.fixture.engine.publish([](engine::SharedState& s) {
        // i % 4 runs through the levels 0 to 3, so entries of each level are in the log when it is
        // cleared.
        for (int i = 0; i < 300; ++i) s.log_ring.push_back(engine::LogEntry{"Eintrag", 1'700'000'000 + i, 0, uint8_t(i % 4)});
    });
    f.frame();
    // Takes the repaint request that publishing may have left behind; otherwise the check after
    // the click could see that one and blame the clearing for it.
    f.fixture.requests->take_repaint();
    f.click("log-clear");
    f.fixture.engine.shared->with_state([](engine::SharedState& s) { EXPECT_TRUE(s.log_ring.empty()); });
    EXPECT_FALSE(f.fixture.requests->take_repaint());  // the notifier was not called
    EXPECT_TRUE(f.commands().empty());
}

}  // namespace
}  // namespace vestrel::gui
