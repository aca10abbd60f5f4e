// A window of the frame tests opened on one section: fake file dialogs and
// start-at-login files, a display tall enough that no row of a section is
// scrolled away, widgets noting where they were drawn, and clicks on them by
// id.
#pragma once

#include "fake_file_dialogs.hpp"
#include "gui_test_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui::test {

// Start at login as the panel sees it: the file lives in a test folder, the
// own program is a fixed path; writing and removing are recorded, reading
// back takes the program out of the file.
struct FakeLaunchAgent {
    std::filesystem::path agent;
    std::optional<std::filesystem::path> own = std::filesystem::path("/Applications/vestrel.app/Contents/MacOS/vestrel");
    std::optional<std::string> write_error;
    std::vector<std::string> calls;

    LaunchAgentFiles files();
};

struct PanelFixture {
    explicit PanelFixture(Section section, config::Config cfg = {}, std::optional<std::string> config_error = {});

    // One frame with the items of this frame noted.
    void frame();
    // The rectangles noted under an id in the last frame, in drawing order.
    std::vector<ImRect> items(std::string_view id) const;
    bool has(std::string_view id) const { return !items(id).empty(); }
    // A click on the n-th item of that id (as found in a fresh frame).
    void click(std::string_view id, size_t n = 0);
    std::vector<engine::GuiCommand> commands() { return fixture.engine.take_commands(); }
    SettingsWindow& w() { return *fixture.window; }

    WindowFixture fixture;
    FakeFileDialogs dialogs;
    FakeLaunchAgent launch_agent;
    vestrel::test::TempFolder folder{"panel"};
    std::filesystem::path dir = folder.path();
};

}  // namespace vestrel::gui::test
