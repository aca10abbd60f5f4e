#include "app/commands.hpp"
#include "app/example_config.hpp"
#include "config/describe.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vestrel::app {
namespace {

using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        out.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

TEST(ExampleConfig, ShapeOfTheText) {
    const std::string_view text = example_config_text();
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_TRUE(unicode::valid_utf8(text));
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    const auto ls = lines(text);
    EXPECT_EQ(ls.size(), 201u);
    EXPECT_EQ(ls.front(), "# vestrel – Belegung für das AJAZZ AKP03E");
    int banners = 0;
    for (const auto& l : ls) {
        if (l.starts_with("# ── ")) {
            ++banners;
            EXPECT_EQ(unicode::count_code_points(l), 80u) << l;
        }
    }
    EXPECT_EQ(banners, 4);
    // No real secret: every password, user name and token is a placeholder.
    for (const auto& l : ls) {
        for (std::string_view key : {"password = ", "username = ", "token = "}) {
            const size_t at = l.find(key);
            if (at != std::string::npos) {
                EXPECT_TRUE(l.substr(at + key.size()).starts_with("\"…\"")) << l;
            }
        }
    }
}

TEST(ExampleConfig, CatalogueNamesEveryActionKind) {
    const std::string text(example_config_text());
    for (std::string_view kind : config::kActionTypeWords) {
        EXPECT_NE(text.find(fmt::format("{{ type = \"{}\"", kind)), std::string::npos) << kind;
    }
}

TEST(ExampleConfig, LoadsWithTheBindingsItDescribes) {
    TempDir dir;
    const auto path = dir.path() / "config.toml";
    ASSERT_TRUE(write_example_config(path).ok());
    auto cfg = config::load_config(path);
    ASSERT_TRUE(cfg.ok()) << fmt::format("{:#}", cfg.error());
    EXPECT_EQ(cfg->brightness, 60);
    ASSERT_EQ(cfg->audio.outputs.size(), 2u);
    EXPECT_EQ(cfg->audio.outputs[0].match, "Lautsprecher");
    EXPECT_EQ(cfg->audio.outputs[1].symbol, "headphones");
    EXPECT_TRUE(cfg->audio.inputs.empty());
    EXPECT_TRUE(cfg->mqtt.servers.empty());
    EXPECT_EQ(cfg->homeassistant, config::HomeAssistant{});
    EXPECT_TRUE(config::gitlab_is_default(cfg->gitlab));
    EXPECT_EQ(cfg->obs, config::Obs{});
    EXPECT_EQ(cfg->vpn, config::Vpn{});
    EXPECT_TRUE(cfg->pages.empty());

    auto describe = [](const std::optional<config::Action>& a) { return a ? config::describe_action(*a) : "-"; };
    auto action_text = [](std::string_view toml) {
        auto c = config::parse_config(fmt::format("[keys.1]\naction = {}\n", toml));
        return config::describe_action(*c->keys.at("1").action);
    };
    ASSERT_EQ(cfg->knobs.size(), 3u);
    EXPECT_EQ(describe(cfg->knobs.at("big").cw), action_text(R"({ type = "volume", delta = 4 })"));
    EXPECT_EQ(describe(cfg->knobs.at("big").ccw), action_text(R"({ type = "volume", delta = -4 })"));
    EXPECT_EQ(describe(cfg->knobs.at("big").press), action_text(R"({ type = "cycle_output" })"));
    EXPECT_EQ(describe(cfg->knobs.at("left").cw), action_text(R"({ type = "brightness", delta = 10 })"));
    EXPECT_EQ(describe(cfg->knobs.at("left").ccw), action_text(R"({ type = "brightness", delta = -10 })"));
    EXPECT_FALSE(cfg->knobs.at("left").press.has_value());
    EXPECT_FALSE(cfg->knobs.at("right").cw.has_value());
    EXPECT_EQ(describe(cfg->knobs.at("right").press), action_text(R"({ type = "mute" })"));

    ASSERT_EQ(cfg->keys.size(), 6u);
    EXPECT_EQ(cfg->keys.at("1").show, config::Show::Output);
    EXPECT_EQ(cfg->keys.at("2").show, config::Show::Volume);
    EXPECT_EQ(cfg->keys.at("3").label, "Terminal");
    EXPECT_EQ(cfg->keys.at("3").symbol, "terminal-window");
    EXPECT_EQ(cfg->keys.at("3").bg, config::rgb_from_hex("#1c1c1e"));
    EXPECT_EQ(describe(cfg->keys.at("4").action), action_text(R"({ type = "app", name = "Safari" })"));
    EXPECT_EQ(cfg->keys.at("5").symbol, "folder");
    EXPECT_EQ(cfg->keys.at("6").label, "tormil");
    EXPECT_EQ(cfg->keys.at("6").action->kind(), config::ActionKind::Open);

    ASSERT_EQ(cfg->buttons.size(), 3u);
    EXPECT_EQ(describe(cfg->buttons.at("1").action), action_text(R"({ type = "set_output", name = "Lautsprecher" })"));
    EXPECT_EQ(describe(cfg->buttons.at("2").action), action_text(R"({ type = "set_output", name = "Astro" })"));
    EXPECT_EQ(describe(cfg->buttons.at("3").action), action_text(R"({ type = "mute" })"));
}

// Every commented example, uncommented, must load too: a user who removes
// the "# " of a block gets a working file.
TEST(ExampleConfig, CommentedBlocksLoadWhenUncommented) {
    std::string text;
    bool in_catalogue = true;
    for (const auto& l : lines(example_config_text())) {
        if (l.starts_with("# [") || l.starts_with("# ── ")) in_catalogue = false;
        const bool setting = !in_catalogue && l.starts_with("# ") && l.find(" = ") != std::string::npos &&
                             !l.starts_with("# ── ");
        const bool header = l.starts_with("# [");
        text += (setting || header ? l.substr(2) : l) + "\n";
    }
    auto cfg = config::parse_config(text);
    ASSERT_TRUE(cfg.ok()) << fmt::format("{:#}", cfg.error()) << "\n" << text;
    EXPECT_EQ(cfg->audio.inputs.size(), 2u);
    EXPECT_EQ(cfg->mqtt.servers.size(), 1u);
    EXPECT_EQ(cfg->pages.size(), 1u);
    EXPECT_EQ(cfg->saver.dim_to, 8);
    EXPECT_EQ(cfg->obs.address, "localhost:4455");
}

TEST(ExampleConfig, BareFileNameLandsInTheWorkingFolder) {
    TempDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Status st = write_example_config("beispiel.toml");
    std::filesystem::current_path(old);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(slurp(dir.path() / "beispiel.toml"), example_config_text());
}

TEST(ExampleConfig, ReplacesAnExistingFileUnlessExclusive) {
    TempDir dir;
    const auto path = dir.path() / "c.toml";
    write_file(path, std::string(5000, 'x'));
    ASSERT_TRUE(write_example_config(path).ok());
    EXPECT_EQ(slurp(path), example_config_text());
    write_file(path, "mine");
    auto st = write_example_config(path, /*exclusive=*/true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outer(), fmt::format("{} lässt sich nicht schreiben", path.string()));
    EXPECT_EQ(slurp(path), "mine");
}

TEST(ExampleConfig, FolderThatCannotBeMade) {
    TempDir dir;
    write_file(dir.path() / "f", "x");
    auto st = write_example_config(dir.path() / "f" / "s" / "c.toml");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outer(), fmt::format("Ordner {} lässt sich nicht anlegen", (dir.path() / "f" / "s").string()));
    EXPECT_EQ(st.error().chain.size(), 2u);
}

// ---------------------------------------------------------------- init

class Init : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir.path() / "sub" / "config.toml";
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = ::open_memstream(&buf, &len);
    ~Init() override {
        std::fclose(out);
        std::free(buf);
    }
    std::string printed() {
        std::fflush(out);
        return std::string(buf, len);
    }
};

TEST_F(Init, WritesOnceAndRefusesTheSecondTime) {
    ASSERT_TRUE(cmd_init(path, false, out).ok());
    EXPECT_EQ(printed(), fmt::format("Config angelegt: {}\n", path.string()));
    EXPECT_EQ(slurp(path), example_config_text());
    write_file(path, "meins");
    auto again = cmd_init(path, false, out);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", path.string()));
    EXPECT_EQ(slurp(path), "meins");
    ASSERT_TRUE(cmd_init(path, true, out).ok());
    EXPECT_EQ(slurp(path), example_config_text());
}

TEST_F(Init, FolderAtThePathCountsAsExisting) {
    std::filesystem::create_directories(path);
    auto st = cmd_init(path, false, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", path.string()));
}

// As an ordinary user also where the tests run as the superuser, who reads
// every folder.
TEST_F(Init, UnreadableMetadataIsAnErrorAndNothingIsWritten) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "meins");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.parent_path().c_str(), 0);
    const auto outcome = vestrel::testing::in_child(
        [&] {
            auto st = cmd_init(path, false, out);
            return st.ok() ? std::string("geschrieben") : st.error().full();
        },
        vestrel::testing::ChildUser::Ordinary);
    ::chmod(path.parent_path().c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text,
              fmt::format("Config {} lässt sich nicht lesen: {}", path.string(), config::system_error_text(EACCES)));
    EXPECT_EQ(slurp(path), "meins");
}

TEST_F(Init, SymlinkLoopIsAnErrorAndNothingIsWritten) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(path, path);  // points at itself
    auto st = cmd_init(path, false, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outer(), fmt::format("Config {} lässt sich nicht lesen", path.string()));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(ConfigFileMissing, OnlyAbsentPathsAreMissing) {
    TempDir dir;
    write_file(dir.path() / "f", "x");
    EXPECT_TRUE(*config_file_missing(dir.path() / "nope.toml"));
    EXPECT_TRUE(*config_file_missing(dir.path() / "f" / "below.toml"));
    EXPECT_FALSE(*config_file_missing(dir.path() / "f"));
    EXPECT_FALSE(*config_file_missing(dir.path()));
}

}  // namespace
}  // namespace vestrel::app
