// The start's one read of the configuration file: what it hands the engine
// (the file's time, whether its bytes are the program's own, its load error),
// and that the engine starts from it without reading the file again, so a
// change right after the read is one to reload.
#include "engine_fixture.hpp"

#include "config/save.hpp"
#include "config/store.hpp"
#include "engine/commands.hpp"
#include "engine/start_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::seconds;

// Writes the file as an editor would, with a modification time of its own.
void edit(EngineHarness& h, const std::string& text, int stamp) {
    h.write_config(text);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, h.config_path.c_str(), times, 0), 0);
}

std::string saved_form(const std::string& toml) { return *config::config_file_text(*config::parse_config(toml)); }

TEST(StartConfig, WhatTheOneReadSeesOfTheFile) {
    const std::string toml = "brightness = 40\n[keys.1]\nlabel = \"Mail\"\n";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        bool own;
        std::optional<std::string> error;  // after "Fehler in der Config {path}: "
    };
    const Case cases[] = {
        {"saved by the program", saved_form(toml), true, std::nullopt},
        {"written by hand", toml, false, std::nullopt},
        {"the save's header on a text of another layout", std::string(config::kSaveHeader) + toml, false,
         std::nullopt},
        {"a save changed by hand", saved_form(toml) + "# neu\n", false, std::nullopt},
        {"broken", "[keys.7]\nlabel = \"x\"\n", false, "[keys.7] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"missing", std::nullopt, false, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EngineHarness h;
        if (k.text) {
            edit(h, *k.text, 1'600'000'000);
        } else {
            std::filesystem::remove(h.config_path);
        }
        ConfigFileSeen seen;
        seen.base = config::FileBase{config::file_digest("von früher"), true};
        auto loaded = load_start_config(h.config_path, seen);
        EXPECT_EQ(loaded.ok(), k.text && !k.error);
        if (k.text) {
            ASSERT_TRUE(seen.stamp.has_value());
            EXPECT_EQ(seen.stamp->end.mtime_sec, 1'600'000'000);
            EXPECT_EQ(seen.stamp->end.mtime_nsec, 0);
        } else {
            EXPECT_EQ(seen.stamp, std::nullopt);
        }
        // What a save may replace: the bytes read, whether they loaded or not.
        EXPECT_EQ(seen.base, (config::FileBase{k.text ? config::file_digest(*k.text) : std::nullopt, k.own}));
        if (k.error) {
            EXPECT_EQ(seen.error, "Fehler in der Config " + h.config_path.string() + ": " + *k.error);
            if (!loaded.ok()) {
                EXPECT_EQ(seen.error, fmt::format("{:#}", loaded.error()));
            }
        } else {
            EXPECT_EQ(seen.error, std::nullopt) << "a missing file is no error of the file";
        }
    }
}

// An editor saves right after the start read the file and before the engine
// is built: the engine, which takes the time of the read, loads the change.
TEST(StartConfig, AChangeRightAfterTheReadIsReloaded) {
    EngineHarness h;
    edit(h, "[keys.1]\nlabel = \"Alt\"\n", 1'600'000'000);
    h.adjust_env = [&h](EngineEnv&) { edit(h, "[keys.1]\nlabel = \"Neu\"\n", 1'600'000'001); };
    h.start();
    h.advance(kSearchInterval + kFileStill);
    const Texts log = h.log_texts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Config neu geladen."), log.end());
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Neu");
}

// The window starts with the load error; the file is fixed before the engine
// is built: the engine's first look ends the error and hands the window the
// fixed configuration.
TEST(StartConfig, AFileFixedRightAfterTheReadEndsTheStartError) {
    EngineHarness h;
    edit(h, "[keys.7]\nlabel = \"x\"\n", 1'600'000'000);
    ConfigFileSeen seen;
    ASSERT_FALSE(load_start_config(h.config_path, seen).ok());
    ASSERT_TRUE(seen.error);
    edit(h, "[keys.1]\nlabel = \"Neu\"\n", 1'600'000'001);

    EngineEnv env = default_engine_env();
    env.clocks = h.clocks;
    env.print = [](uint8_t, std::string_view) {};
    EngineShared shared = engine_shared_new(60);
    auto e = engine_new(h.config_path, *config::parse_config(""), seen, shared, env);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->config_error, seen.error);
    poll_config_reload(*e);  // sees the change
    EXPECT_EQ(e->config_error, seen.error);
    h.clocks->set(h.now() + kFileStill);
    poll_config_reload(*e);  // reads it, still
    EXPECT_EQ(e->config_error, std::nullopt);
    EXPECT_EQ(e->config.keys.at("1").label, "Neu");
    shared.with_state([](const SharedState& s) {
        EXPECT_EQ(s.config_error, std::nullopt);
        EXPECT_EQ(s.config_error_changes, 1u);
        ASSERT_TRUE(s.reloaded_config);
        EXPECT_EQ(s.reloaded_config->keys.at("1").label, "Neu");
    });
}

}  // namespace
}  // namespace vestrel::engine
