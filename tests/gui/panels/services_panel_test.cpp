// The section "Dienste": server numbering, the TLS port switch, the status
// texts, and frames with the fake engine: nothing is sent while the server
// list is invalid, renames follow into the actions, removal and the disabled
// look of a faulty file.
#include "gui/panels/services_panel.hpp"

#include "config/bindings.hpp"
#include "panel_fixture.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

using test::count_apply;
using test::PanelFixture;

// The default host makes the server valid. Passing an empty host gives one that makes the whole
// list invalid.
config::MqttServer server(std::string name, std::string host = "broker.local") {
    config::MqttServer s;
    s.name = std::move(name);
    s.host = std::move(host);
    return s;
}

TEST(MqttServerName, NumberingTable) {
    struct Case {
        std::vector<std::string> names;
        std::string want;
    };
    // The search starts at the number of servers plus one and goes up while the name is taken. One
    // server named "Server 2" starts at 2 and gets 3; three servers named 3, 4 and 5 start at 4
    // and get 6. Gaps below the start are not filled.
    const Case cases[] = {
        {{}, "Server 1"},
        {{"Zuhause"}, "Server 2"},
        {{"Server 2", "Server 3"}, "Server 4"},
        {{"Server 3", "Server 1"}, "Server 4"},  // 3 is taken, the search restarts, 4 is free
        {{"Server 2"}, "Server 3"},
        {{"Server 3", "Server 4", "Server 5"}, "Server 6"},
        {{"server 2"}, "Server 2"},  // compared exactly
    };
    for (const auto& c : cases) {
        std::vector<config::MqttServer> list;
        for (const auto& n : c.names) list.push_back(server(n));
        EXPECT_EQ(next_mqtt_server_name(list), c.want);
    }
}

TEST(MqttTlsPort, FlipsOnlyTheStandardPorts) {
    // Switching on moves only 1883, switching off moves only 8883. A port the user chose, such as
    // 1884, and a port that already fits the new state stay as they are.
    EXPECT_EQ(tls_port_after_flip(1883, true), 8883);
    EXPECT_EQ(tls_port_after_flip(8883, false), 1883);
    EXPECT_EQ(tls_port_after_flip(1884, true), 1884);
    EXPECT_EQ(tls_port_after_flip(1884, false), 1884);
    EXPECT_EQ(tls_port_after_flip(8883, true), 8883);
    EXPECT_EQ(tls_port_after_flip(1883, false), 1883);
}

TEST(ServiceTexts, ObsSceneCountAndServerStatus) {
    // Only exactly 1 takes the singular; 0 uses the plural.
    EXPECT_EQ(obs_connected_text(1), "Verbunden, 1 Szene");
    EXPECT_EQ(obs_connected_text(0), "Verbunden, 0 Szenen");
    EXPECT_EQ(obs_connected_text(3), "Verbunden, 3 Szenen");
    StatusColours c = status_colours(kLightPalette);
    namespace ms = live::mqtt_status;
    // The unsaved flag wins over the live state: a Connected status would belong to the saved
    // server, not to what is being edited.
    EXPECT_EQ(mqtt_server_status(c, true, ms::Connected{}), (StatusText{"Noch nicht gespeichert", c.off}));
    // No status yet and NotConnected read the same, because in both cases the connection is still
    // to come.
    EXPECT_EQ(mqtt_server_status(c, false, std::nullopt), (StatusText{"Verbindet …", c.connecting}));
    EXPECT_EQ(mqtt_server_status(c, false, ms::NotConnected{}), (StatusText{"Verbindet …", c.connecting}));
    EXPECT_EQ(mqtt_server_status(c, false, ms::Connected{}), (StatusText{"Verbunden", c.connected}));
    EXPECT_EQ(mqtt_server_status(c, false, ms::Failed{"refused"}), (StatusText{"Nicht erreichbar: refused", c.failed}));
}

TEST(ServiceTexts, StateLookupTakesTheFirstExactName) {
    engine::SharedState s;
    // Two entries share a name with different states, so the result shows which one was taken.
    s.mqtt_statuses = {{"Zuhause", live::mqtt_status::Failed{"a"}}, {"Zuhause", live::mqtt_status::Connected{}}};
    EXPECT_EQ(mqtt_state_of(s, "Zuhause"), live::MqttStatus(live::mqtt_status::Failed{"a"}));
    // Names are compared with case; an unknown name gives no value and not a failed state.
    EXPECT_EQ(mqtt_state_of(s, "zuhause"), std::nullopt);
}

TEST(ServicesFrames, ANewServerSendsNothingUntilItHasAHost) {
    PanelFixture f(Section::Dienste);
    f.frame();
    // Discards what the first frame sent, so that later counts belong to the new server.
    f.commands();
    f.click("mqtt-add");
    ASSERT_EQ(f.w().config.mqtt.servers.size(), 1u);
    const config::MqttServer& s = f.w().config.mqtt.servers[0];
    EXPECT_EQ(s.name, "Server 1");
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 1883);
    EXPECT_FALSE(s.tls);
    // User name and password start absent, which is different from being set to empty text.
    EXPECT_FALSE(s.username);
    EXPECT_FALSE(s.password);
    f.frame();
    EXPECT_EQ(count_apply(f.commands()), 0u);
    // Other edits are held back as well while the list is invalid.
    f.fixture.frame([](SettingsWindow& w) { w.config.brightness = 12; });
    EXPECT_EQ(count_apply(f.commands()), 0u);
    // The host was the last thing missing. The list becomes valid and a single command goes out
    // for the edits held back until now.
    f.fixture.frame([](SettingsWindow& w) { w.config.mqtt.servers[0].host = "192.168.1.20"; });
    auto cmds = f.commands();
    ASSERT_EQ(count_apply(cmds), 1u);
    EXPECT_EQ(std::get<engine::command::ApplyConfig>(cmds[0]).config->mqtt.servers[0].host, "192.168.1.20");
}

TEST(ServicesFrames, TlsSwitchFlipsThePort) {
    config::Config cfg;
    // The helper leaves the port at its default of 1883, which the first flip depends on.
    cfg.mqtt.servers.push_back(server("Zuhause"));
    PanelFixture f(Section::Dienste, cfg);
    f.click("mqtt-tls");
    EXPECT_TRUE(f.w().config.mqtt.servers[0].tls);
    EXPECT_EQ(f.w().config.mqtt.servers[0].port, 8883);
    f.click("mqtt-tls");
    EXPECT_FALSE(f.w().config.mqtt.servers[0].tls);
    EXPECT_EQ(f.w().config.mqtt.servers[0].port, 1883);
    // From here the port is the user's own, so the next flip changes only the switch.
    f.w().config.mqtt.servers[0].port = 1884;
    f.click("mqtt-tls");
    EXPECT_EQ(f.w().config.mqtt.servers[0].port, 1884);
}

TEST(ServicesFrames, RemovingTheSecondOfThreeKeepsTheOthersAlsoWhileInvalid) {
    config::Config cfg;
    // The invalid server is not the one removed, so the list is still invalid after the click.
    // Removing must work on the window's list without waiting for it to become valid.
    cfg.mqtt.servers = {server("A"), server("B"), server("C", "")};  // C has no host: invalid
    PanelFixture f(Section::Dienste, cfg);
    // The number picks the remove button by its place in the list, counted from 0, so 1 is server
    // B.
    f.click("mqtt-remove", 1);
    ASSERT_EQ(f.w().config.mqtt.servers.size(), 2u);
    EXPECT_EQ(f.w().config.mqtt.servers[0].name, "A");
    EXPECT_EQ(f.w().config.mqtt.servers[1].name, "C");
}

TEST(ServicesFrames, TypingANameRenamesTheServerAndItsActions) {
    config::Config cfg;
    cfg.mqtt.servers = {server("Zuhause")};
    config::KeyConfig k;
    // An action refers to its server by name only, so a rename that did not rewrite it would leave
    // it pointing at nothing.
    k.action = config::Action(config::action::Mqtt{"Zuhause", "licht", "ON", false, 0});
    cfg.keys["1"] = k;
    PanelFixture f(Section::Dienste, cfg);
    f.click("mqtt-name");
    // The click put the cursor into the field, and the next frame takes the character in. It lands
    // after the old text, giving "Zuhause2".
    ImGui::GetIO().AddInputCharacter('2');
    f.frame();
    EXPECT_EQ(f.w().config.mqtt.servers[0].name, "Zuhause2");
    EXPECT_EQ(f.w().config.keys["1"].action->get<config::action::Mqtt>()->server, "Zuhause2");
}

// A new name typed key by key passes through the other server's name ("Büro"
// on the way to "Bürohaus"); the other server's actions stay with it, and
// only the actions that named this server at the start follow.
TEST(ServicesFrames, ARenameThatPassesThroughAnotherNameMovesOnlyItsOwnActions) {
    config::Config cfg;
    cfg.mqtt.servers = {server("Zuhause"), server("Büro")};
    auto mqtt = [](std::string name) {
        return config::Action(config::action::Mqtt{std::move(name), "licht", "ON", false, 0});
    };
    cfg.keys["1"].action = mqtt("Zuhause");
    cfg.keys["2"].action = mqtt("Büro");
    // "Bür" names no server but is also a step on the way to "Bürohaus". An implementation that
    // renamed from each typed name to the next would wrongly sweep this action along. The sequence
    // shows that nested actions follow too.
    cfg.buttons["1"].long_ = config::Action(config::action::Sequence{{mqtt("Zuhause"), mqtt("Bür")}});
    PanelFixture f(Section::Dienste, cfg);
    f.click("mqtt-name");
    test::Headless& h = f.fixture.headless;
    // Selects the whole name with the shortcut, so the first typed letter replaces it. Press and
    // release lie in separate frames, so that each is seen as its own change.
    h.modifiers(true, false);
    h.key(ImGuiKey_A, true);
    f.frame();
    h.key(ImGuiKey_A, false);
    h.modifiers(false, false);
    f.frame();
    // One letter per frame makes every intermediate name take effect: B, Bü, Bür, then Büro, which
    // is the second server's name, and on to Bürohaus.
    for (std::string_view ch : {"B", "ü", "r", "o", "h", "a", "u", "s"}) {
        h.type(ch);
        f.frame();
    }
    const config::Config& r = f.w().config;
    EXPECT_EQ(r.mqtt.servers[0].name, "Bürohaus");
    EXPECT_EQ(r.keys.at("1").action, mqtt("Bürohaus"));
    EXPECT_EQ(r.keys.at("2").action, mqtt("Büro"));
    // The first step named this server at the start and follows; the second only matched a name in
    // passing and stays.
    EXPECT_EQ(r.buttons.at("1").long_, config::Action(config::action::Sequence{{mqtt("Bürohaus"), mqtt("Bür")}}));
}

TEST(ServicesFrames, AFaultyFileDisablesThePanel) {
    PanelFixture f(Section::Dienste, {}, "Fehler in der Config x: kaputt");
    // The button is drawn but disabled, so the click has no effect. An added server would
    // otherwise go into the empty configuration that stands in for the faulty file.
    f.click("mqtt-add");
    EXPECT_TRUE(f.w().config.mqtt.servers.empty());
}

TEST(ServicesFrames, MaskedTokensAndOptionalTexts) {
    config::Config cfg;
    cfg.mqtt.servers = {server("Zuhause")};
    PanelFixture f(Section::Dienste, cfg);
    f.click("mqtt-user");
    ImGui::GetIO().AddInputCharacter(' ');
    f.frame();
    EXPECT_EQ(f.w().config.mqtt.servers[0].username, " ");  // a blank is a user name
    ImGuiIO& io = ImGui::GetIO();
    // Tells ImGui which slot of KeysDown stands for Backspace. The slot is pressed for one frame
    // and released in the next, so one character is deleted.
    io.KeyMap[ImGuiKey_Backspace] = 8;
    io.KeysDown[8] = true;
    f.frame();
    io.KeysDown[8] = false;
    f.frame();
    // Emptying the field clears the value altogether and does not leave an empty string.
    EXPECT_EQ(f.w().config.mqtt.servers[0].username, std::nullopt);
}

}  // namespace
}  // namespace vestrel::gui
