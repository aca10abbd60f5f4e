// The engine's record and what it publishes: the log ring, log output, the
// device status, and engine_new.
#include "engine_fixture.hpp"

#include <fmt/format.h>

namespace vestrel::engine {
namespace {

using namespace testing;

TEST(Log, TheRingKeepsTheLastThreeHundredLinesWithTimeAndLevel) {
    EngineHarness h;
    h.start();
    // Microseconds: the finest the wall clock counts on every platform.
    h.clocks->set_wall(WallTime{} + std::chrono::seconds(1'700'000'000) + std::chrono::microseconds(250));
    // The level cycles with i % 4, so each entry's level can be told from its number: 300 % 4 is 0
    // for the newest line and 299 % 4 is 3 for the one before it.
    for (int i = 0; i < 301; ++i) log_line(h.engine(), static_cast<uint8_t>(i % 4), fmt::format("Zeile {}", i));
    const SharedState s = h.shared();
    ASSERT_EQ(s.log_ring.size(), 300u);
    EXPECT_EQ(s.log_ring.front().text, "Zeile 1");
    // The time is split into whole seconds and nanoseconds: the 250 microseconds set above come
    // back as 250'000.
    EXPECT_EQ(s.log_ring.back(), (LogEntry{"Zeile 300", 1'700'000'000, 250'000, 0}));
    EXPECT_EQ(s.log_ring[s.log_ring.size() - 2].level, 3);
}

TEST(Log, EveryLineNotifies) {
    EngineHarness h;
    int notified = 0;
    h.notifier = [&notified] { ++notified; };
    h.start();
    // Taken after the start, so that whatever the start itself notified does not count.
    const int before = notified;
    log_text(h.engine(), kInfo, "eins");
    // The same text again on purpose: equal lines are not merged, each one notifies.
    log_text(h.engine(), kInfo, "eins");
    EXPECT_EQ(notified, before + 2);
}

TEST(Log, ErrorsGoToStandardErrorAndEverythingElseToStandardOutput) {
    const EngineEnv env = default_engine_env();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The text is passed without a line end; print adds the newline, as the captured output shows.
    env.print(kInfo, "Info");
    env.print(kHint, "Hinweis");
    env.print(kSuccess, "Erfolg");
    env.print(kError, "Fehler – „kaputt“");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Info\nHinweis\nErfolg\n");
    EXPECT_EQ(err, "Fehler – „kaputt“\n");
}

TEST(DeviceStatus, PublishingTheSameStatusTwiceNotifiesOnce) {
    EngineHarness h;
    int notified = 0;
    h.notifier = [&notified] { ++notified; };
    h.start();
    Engine& e = h.engine();
    // A pressed key serves as a marker: a publish that changes nothing leaves it in place, a real
    // change clears the set.
    e.shared.with_state([](SharedState& s) { s.pressed.insert(ControlId{ControlKind::Key, 1}); });
    const int before = notified;
    publish_device_status(e, device_status::Searching{}, std::nullopt);  // as published at start
    EXPECT_EQ(notified, before);
    EXPECT_EQ(h.shared().pressed.size(), 1u);
    // The status is still Searching; the message alone differs, and that is enough for a change.
    publish_device_status(e, device_status::Searching{}, std::string("anders"));
    EXPECT_EQ(notified, before + 1);
    EXPECT_TRUE(h.shared().pressed.empty());
    EXPECT_EQ(h.shared().device_message, "anders");

    DeviceInfo info{"S1", "1.0", "AJAZZ AKP03E", 2, 0x0300, 0x1002};
    publish_device_status(e, device_status::Connected{info}, std::nullopt);
    publish_device_status(e, device_status::Connected{info}, std::nullopt);
    EXPECT_EQ(notified, before + 2);
    info.firmware = "1.1";
    publish_device_status(e, device_status::Connected{info}, std::nullopt);
    EXPECT_EQ(notified, before + 3) << "a different firmware text is a change";
}

// The stamp comes from the start's read of the file.
TEST(EngineNew, WithoutTheFilesMetadataTheStampIsNone) {
    EngineHarness h;
    EngineEnv env = default_engine_env();
    // The harness is never started here; it lends its folder and its manual clock, which stands
    // still, so last_input can be compared exactly.
    env.clocks = h.clocks;
    ConfigFileSeen missing;
    ASSERT_FALSE(load_start_config(h.dir.path() / "fehlt.toml", missing).ok());
    EXPECT_EQ(missing.stamp, std::nullopt);
    auto e = engine_new(h.dir.path() / "fehlt.toml", config::Config{}, missing, engine_shared_new(60), env);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->config_stamp, std::nullopt);
    EXPECT_EQ(e->brightness, 60);
    EXPECT_EQ(e->page, 0u);
    EXPECT_TRUE(e->device_wanted);
    EXPECT_EQ(e->saver_state, SaverState::On);
    EXPECT_TRUE(e->events_rx.has_value());
    EXPECT_EQ(e->last_input, h.clocks->monotonic());

    ConfigFileSeen there;
    ASSERT_TRUE(load_start_config(h.config_path, there).ok());
    auto with_file = engine_new(h.config_path, config::Config{}, there, engine_shared_new(60), env);
    ASSERT_TRUE(with_file.ok());
    EXPECT_EQ(with_file->config_stamp, file_stamp(h.config_path));
    // Needed beside the line above: two absent stamps would be equal too.
    EXPECT_NE(with_file->config_stamp, std::nullopt);
}

TEST(EngineNew, AFontThatCannotBeLoadedIsTheOnlyFailure) {
    EngineEnv env = default_engine_env();
    env.load_font = [](const std::optional<std::filesystem::path>&) -> Result<render::LabelFont> {
        return Error::msg("keine Schrift gefunden");
    };
    auto e = engine_new("/tmp/x.toml", config::Config{}, {}, engine_shared_new(60), env);
    ASSERT_FALSE(e.ok());
    // The font error reaches the caller with its text unchanged, nothing put in front.
    EXPECT_EQ(e.error().full(), "keine Schrift gefunden");
}

}  // namespace
}  // namespace vestrel::engine
