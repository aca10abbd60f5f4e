// The product binary's window mode as a whole, under an Xvfb server of its
// own: the window opens, a second start's SIGUSR1 leaves it running, closing
// it as a user would ends the process with status 0, and SIGTERM (for which
// the window mode sets up nothing) ends it as the system's default does.
// Without a display: process_test.cpp.
#include "app/example_config.hpp"

#include "app_test_util.hpp"
#include "child_process.hpp"
#include "x_client.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vestrel::app {
namespace {

using namespace std::chrono_literals;
using vestrel::testing::ChildOptions;
using vestrel::testing::ChildProcess;
using vestrel::testing::Finished;
using vestrel::testing::run_to_end;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::XClient;
using vestrel::testing::Xvfb;

const std::filesystem::path kVestrel = VESTREL_BIN;

class WindowMode : public ::testing::Test {
protected:
    Xvfb server;  // goes last, after the client and the program

    void SetUp() override {
        if (display().empty()) GTEST_SKIP() << "Xvfb is not available";
    }
    const std::string& display() const { return server.display(); }
    ChildOptions opts(std::optional<std::string> display_value) const {
        return {home.path(),
                {{"HOME", home.path().string()}, {"DISPLAY", std::move(display_value)}, {"WAYLAND_DISPLAY", std::nullopt}}};
    }
    // Starts the window mode and waits for its window (`window`).
    std::unique_ptr<ChildProcess> start_window() {
        x = std::make_unique<XClient>(display());
        EXPECT_TRUE(x->ok());
        auto p = std::make_unique<ChildProcess>(kVestrel, std::vector<std::string>{}, opts(display()));
        if (x->ok()) window = x->wait_for_window("vestrel", vestrel::testing::kWaitLimit);
        EXPECT_NE(window, 0u) << p->out() << p->err();
        return p;
    }

    std::unique_ptr<XClient> x;
    XClient::WindowId window = 0;

    TempDir home;
    std::filesystem::path config = home.path() / ".config" / "vestrel" / "config.toml";
    std::filesystem::path lock = home.path() / ".config" / "vestrel" / "vestrel.lock";
};

TEST_F(WindowMode, OpensSurvivesSigusr1AndEndsWithStatusZeroWhenClosed) {
    auto p = start_window();
    ASSERT_NE(window, 0u);
    // First start: the example is written and the lock names a window.
    EXPECT_EQ(slurp(config), example_config_text());
    EXPECT_EQ(slurp(lock), fmt::format("{} window", p->pid()));

    // A second start brings the window forward and leaves it running.
    const Finished second = run_to_end(kVestrel, {}, opts(display()));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "vestrel läuft schon – das Fenster wird nach vorne geholt.\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(p->running());

    // Closing the window quits: the engine stops and the process ends.
    x->send_delete(window);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(WindowMode, SigtermEndsItWithTheDefaultAction) {
    auto p = start_window();
    ASSERT_NE(window, 0u);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace vestrel::app
