// The engine saves while an editor saves too: the program's own rename and
// exchange stand in front of the system's (rename_seams.hpp), so that the
// editor's save lands right after the engine's file went in place, while the
// save still makes its copy and flushes the folder.
#include "engine_fixture.hpp"
#include "file_size_limit.hpp"
#include "rename_seams.hpp"

#include "config/save.hpp"
#include "config/store.hpp"
#include "engine/commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::seconds;

// The editor's file, put in place of the engine's before the save has ended,
// is not taken for the engine's own: it is loaded.
TEST(SaveRace, AnEditorsSaveDuringTheSavesLastStepsIsLoaded) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "the file system exchanges" : "no exchange: a plain rename");
        EngineHarness h;
        h.write_config("# von Hand\n[keys.1]\nlabel = \"Alt\"\n");
        h.start();
        h.new_log();
        test::RenameSeams seams(h.config_path, exchange);
        seams.after([&] {
            h.dir.write("editor.swp", "# vom Editor\n[keys.1]\nlabel = \"Editor\"\n");
            ASSERT_EQ(std::rename(h.dir.file("editor.swp").c_str(), h.config_path.c_str()), 0);
        });
        auto cfg = config::parse_config("[keys.1]\nlabel = \"Fenster\"\n");
        ASSERT_TRUE(cfg.ok());
        h.command(command::ApplyConfig{std::make_shared<config::Config>(*cfg)});
        ASSERT_FALSE(seams.pending()) << "the editor saved";
        ASSERT_EQ(h.shared().save_error, std::nullopt);
        h.new_log();

        h.advance(kSearchInterval + kFileStill);
        EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
        EXPECT_EQ(h.engine().config.keys.at("1").label, "Editor");
        EXPECT_EQ(h.shared().reloaded_config, h.engine().config);
    }
}

// The copy of a hand-written file cannot be written (the disk is full for
// it), and the file does not go back either: the window's text is in place,
// so the save is reported as done, with the copy that holds the replaced
// text and why the save had meant to stop.
TEST(SaveRace, ASaveWhoseFileDidNotGoBackIsReportedAsDone) {
    EngineHarness h;
    const std::string by_hand = "# " + std::string(6000, '~') + "\n[keys.1]\nlabel = \"Alt\"\n";
    h.write_config(by_hand);
    h.start();
    h.new_log();
    test::RenameSeams seams(h.config_path, true);
    seams.fail_exchange(2, EIO);
    auto cfg = config::parse_config("[keys.1]\nlabel = \"Fenster\"\n");
    ASSERT_TRUE(cfg.ok());
    {
        const vestrel::test::FileSizeLimit full(4096);
        h.command(command::ApplyConfig{std::make_shared<config::Config>(*cfg)});
    }
    EXPECT_EQ(h.shared().save_error, std::nullopt);
    ASSERT_TRUE(h.shared().save_copy);
    const std::filesystem::path copy = *h.shared().save_copy;
    EXPECT_EQ(h.dir.read(copy.filename().string()), by_hand);
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Fenster");
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("Belegung dennoch gespeichert, die vorige Datei ließ sich nicht zurücklegen: Kopie "))
        << log[0];
    EXPECT_EQ(log[1], "Belegung gespeichert; die vorige Datei liegt als Kopie in " + copy.string());
}

// An editor saves over the file the engine wrote, the window's change comes
// before the engine looked, and its save takes the editor's file out; the
// save stops for it, but the file does not go back. The window's text is in
// place, the editor's in a dated copy: that is reported as an outside change
// naming the copy, nothing counts as saved or is applied, and the editor's
// text is what the window is offered, read from the copy. Taken, it is saved
// in place of the window's text.
TEST(SaveRace, AnOutsideChangeThatDidNotGoBackIsOfferedFromItsCopy) {
    EngineHarness h;
    auto parsed = [](const std::string& toml) {
        auto cfg = config::parse_config(toml);
        EXPECT_TRUE(cfg.ok()) << cfg.error().full();
        return std::make_shared<config::Config>(cfg.ok() ? *cfg : config::Config{});
    };
    h.write_config(*config::config_file_text(*parsed("[keys.1]\nlabel = \"Alt\"\n")));
    h.start();
    h.new_log();
    const std::string editors = "# vom Editor\n[keys.1]\nlabel = \"Editor\"\n";
    h.dir.write("editor.swp", editors);
    ASSERT_EQ(std::rename(h.dir.file("editor.swp").c_str(), h.config_path.c_str()), 0);
    test::RenameSeams seams(h.config_path, true);
    seams.fail_exchange(2, EIO);
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Fenster\"\n")});
    ASSERT_EQ(seams.exchanges(), 1);
    const std::filesystem::path copy = config::save_copy_path(h.config_path, h.clocks->wall());
    const std::string error =
        h.config_path.string() + " wurde außerhalb geändert, die geänderte Datei liegt in " + copy.string();
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: " + error}));
    SharedState s = h.shared();
    EXPECT_EQ(s.save_error, error);
    EXPECT_TRUE(s.save_error_outside);
    EXPECT_EQ(s.saved_config_changes, 0u);
    EXPECT_EQ(s.apply_configs_answered, 1u);
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Alt") << "not applied";
    EXPECT_EQ(h.dir.read("config.toml"), *config::config_file_text(*parsed("[keys.1]\nlabel = \"Fenster\"\n")));
    EXPECT_EQ(h.dir.read(copy.filename().string()), editors);

    h.advance(kFileStill);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    s = h.shared();
    ASSERT_TRUE(s.reloaded_config);
    EXPECT_TRUE(s.reloaded_from_copy);
    EXPECT_EQ(s.reloaded_config->keys.at("1").label, "Editor");
    EXPECT_EQ(s.reloaded_config->config_dir, h.dir.path());
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Editor");

    seams.fail_exchange(0, 0);
    h.command(command::ApplyConfig{std::make_shared<config::Config>(*s.reloaded_config), false,
                                   s.reloaded_config_changes});
    EXPECT_TRUE(h.new_log().empty()) << "saved over the program's own text, without a copy";
    EXPECT_EQ(h.dir.read("config.toml"), *config::config_file_text(*s.reloaded_config));
    EXPECT_EQ(h.dir.read(copy.filename().string()), editors);
    EXPECT_FALSE(h.shared().save_error);
}

}  // namespace
}  // namespace vestrel::engine
