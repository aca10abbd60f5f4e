/*
 * Checks how the window starts from a config path, without drawing anything. One test calls
 * run_gui with no display and expects an error before the fake engine starts. The others call
 * prepare_window_start with a writer lambda standing in for the code that creates the example
 * file, and look at the config, the error text and the file left on disk. Each test works in its
 * own temporary folder.
 */
#include "gui/frame/run_gui.hpp"

#include "config/store.hpp"

#include "gui_test_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so the comparison is exact. A file that cannot be
// opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RunGui, WithoutADisplayTheWindowDoesNotOpen) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the Mac's window system needs no DISPLAY";
#endif
    // Both variables go, as either can name a display. The change lasts for the rest of the
    // process.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const vestrel::test::TempFolder dir("gui");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // run_gui is called.
    std::ofstream(dir / "config.toml") << "brightness = 40\n";
    test::FakeEngine engine;
    GuiLaunch launch;
    launch.config_path = dir / "config.toml";
    launch.start_engine = engine.starter();
    Status st = run_gui(std::move(launch));
    ASSERT_FALSE(st.ok());
    // rfind with position 0 matches only at the start, which makes this a prefix test; the size
    // check below demands a reason after it.
    EXPECT_EQ(st.error().outer().rfind("Fenster ließ sich nicht öffnen: ", 0), 0u) << st.error().outer();
    EXPECT_GT(st.error().outer().size(), std::string("Fenster ließ sich nicht öffnen: ").size());
    EXPECT_FALSE(engine.commands);  // the engine was never started
}

TEST(RunGui, AMissingFileGetsTheExampleFirst) {
    const vestrel::test::TempFolder dir("gui");
    fs::path path = dir / "sub" / "config.toml";
    int writes = 0;
    auto writer = [&](const fs::path& p) -> Status {
        ++writes;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "brightness = 33\n";
        return {};
    };
    auto start = prepare_window_start(path, true, writer);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(writes, 1);
    // 33 appears only in the writer's text, so the file was read after it was written.
    EXPECT_EQ(start->config.brightness, 33);
    EXPECT_FALSE(start->config_error);
    EXPECT_TRUE(start->hidden);
    EXPECT_EQ(start->config.config_dir, path.parent_path());
}

TEST(RunGui, TheExamplesErrorIsTheResult) {
    const vestrel::test::TempFolder dir("gui");
    fs::path path = dir / "config.toml";
    auto writer = [](const fs::path& p) -> Status {
        return fail(fmt::format("Ordner {} lässt sich nicht anlegen", p.parent_path().string()));
    };
    auto start = prepare_window_start(path, false, writer);
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error().outer().rfind("Ordner ", 0), 0u);
}

TEST(RunGui, AFaultyFileOpensEmptyWithTheErrorAndStaysUntouched) {
    const vestrel::test::TempFolder dir("gui");
    fs::path path = dir / "config.toml";
    const std::string text = "brightness = 40\n[keys.9]\nlabel = \"x\"\n";
    std::ofstream(path) << text;
    int writes = 0;
    auto start = prepare_window_start(path, false, [&](const fs::path&) -> Status {
        ++writes;
        return {};
    });
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(writes, 0);
    ASSERT_TRUE(start->config_error);
    EXPECT_EQ(start->config_error->rfind("Fehler in der Config ", 0), 0u) << *start->config_error;
    EXPECT_EQ(start->config, *config::parse_config(""));
    EXPECT_EQ(read(path), text);
}

}  // namespace
}  // namespace vestrel::gui
