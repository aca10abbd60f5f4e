// The fixture of the real-window tests that run the window with the real
// engine on a configuration file: an Xvfb of the test's own, a folder of its
// own (named by the test, removed once the engine ended) holding
// `config.toml`, and the scripted run of the window on that file.
#pragma once

#include "real_engine.hpp"
#include "temp_folder.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vestrel::gui::test {

struct WindowOnFile : ::testing::Test {
    vestrel::testing::Xvfb xvfb;
    std::optional<vestrel::test::TempFolder> folder;  // removed after the engine ended
    std::filesystem::path dir;
    std::filesystem::path file;
    RealEngine engine;

    // The beginning of the folder's name, "vestrel-{…}".
    virtual const char* folder_kind() const = 0;

    void SetUp() override {
        if (auto missing = missing_for_window(xvfb)) GTEST_SKIP() << *missing;
        use_display(xvfb);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder.emplace(fmt::format("{}-{}", folder_kind(), name));
        dir = folder->path();
        file = dir / "config.toml";
    }

    // Runs the window on `toml` until `step` says it is done; the steps run
    // on frames after which the loop rests, and never ask for a repaint.
    void run_window(const std::string& toml, const std::function<bool(FrameView&)>& step) {
        run_window_on_file(file, toml, engine.starter(), step);
    }
};

}  // namespace vestrel::gui::test
