// `run` as a whole program on the product's hidapi layer, with the stand-in
// hidapi in place of libhidapi (vestrel-hidapi-sim): the keys reach the
// device, a press runs its action, pulling the cable ends the connection
// through the waiting read, and SIGTERM shuts the device down and ends the
// program.
#include "app_test_util.hpp"
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace vestrel::app {
namespace {

using vestrel::testing::ChildProcess;
using vestrel::testing::eventually;
using vestrel::testing::has_line;
using vestrel::testing::in_home;
using vestrel::testing::lines_of;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

const std::filesystem::path kHidapiSim = VESTREL_HIDAPI_SIM_BIN;

class HidapiSim : public ::testing::Test {
protected:
    TempDir home;
    std::filesystem::path scenario = home.path() / "scenario.txt";
    std::filesystem::path wire_file = home.path() / "wire.txt";
    std::filesystem::path config = home.path() / "c.toml";

    std::unique_ptr<ChildProcess> start(const std::string& scenario_text) {
        write_file(scenario, scenario_text);
        return std::make_unique<ChildProcess>(
            kHidapiSim,
            std::vector<std::string>{"--scenario", scenario.string(), "--wire", wire_file.string(), "--", "run", "-c",
                                     config.string()},
            in_home(home.path()));
    }
    std::vector<std::string> wire() const { return lines_of(slurp(wire_file)); }
};

size_t key_images(const std::vector<std::string>& wire) {
    return size_t(std::count_if(wire.begin(), wire.end(), [](const auto& l) { return l.starts_with("BAT "); }));
}

TEST_F(HidapiSim, RunDrawsTheKeysRunsAPressAndShutsDown) {
    const std::filesystem::path marker = home.path() / "marker.txt";
    write_file(config, "[keys.1]\nlabel = \"Eins\"\naction = { type = \"shell\", cmd = \"echo gedrückt > " +
                           marker.string() + "\" }\n");
    auto p = start("device akp03e\nat 800 input 0x01 1\n");
    ASSERT_TRUE(eventually([&] { return key_images(wire()) == 6; })) << slurp(wire_file) << p->err();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker) && !slurp(marker).empty(); }))
        << p->out() << p->err();

    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_EQ(slurp(marker), "gedrückt\n");
    EXPECT_TRUE(has_line(p->out(), "Verbunden mit AJAZZ AKP03E.")) << p->out();
    const auto w = wire();
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4),
              (std::vector<std::string>{"DIS", "LIG 00 00 00 00", "LIG 00 00 3c 00", "CLE 00 00 00 ff"}));
    EXPECT_EQ(std::vector<std::string>(w.end() - 2, w.end()), (std::vector<std::string>{"CLE 00 00 44 43", "HAN"}));
}

TEST_F(HidapiSim, PullingTheCableEndsTheConnectionThroughTheWaitingRead) {
    write_file(config, "[keys.1]\nlabel = \"Eins\"\n");
    // The cable goes once the keys are drawn and the first keep-alive has
    // followed them; nothing is written then until the next one 10 s later:
    // the waiting read is what notices the unplug.
    auto p = start("device akp03e\nafter CONNECT unplug\n");
    ASSERT_TRUE(p->wait_for_err([](const std::string& e) {
        return e.find("Verbindung zum Gerät beendet: ") != std::string::npos;
    })) << p->out() << p->err();
    EXPECT_NE(p->err().find("hid_read_timeout: device disconnected"), std::string::npos) << p->err();
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

}  // namespace
}  // namespace vestrel::app
