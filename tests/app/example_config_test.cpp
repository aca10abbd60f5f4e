/*
 * Checks the built-in example configuration as a text, as settings that load, and as a file on
 * disk. The first tests examine or parse the text itself; the next ones write it with
 * write_example_config into temporary folders and look at links, permission bits and interrupted
 * writes. The Init tests go through cmd_init, which adds the question whether a file exists
 * already and the force flag. Cases that need resource limits or an ordinary user run in a child
 * process, whose status and text are compared afterwards.
 */
#include "app/commands.hpp"
#include "app/example_config.hpp"
#include "config/describe.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"

#include "app_test_util.hpp"
#include "folder_names.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include <sys/resource.h>
#include <sys/stat.h>

namespace vestrel::app {
namespace {

using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

// Splits a text into lines without their line feeds; empty lines are kept, so "a\n\nb\n" gives
// "a", "" and "b". The text must end with a line feed: without one, find returns npos, and npos +
// 1 wraps to 0 and starts the loop over.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        // The second argument is a length, not an end position, hence the subtraction.
        out.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

TEST(ExampleConfig, ShapeOfTheText) {
    const std::string_view text = example_config_text();
    // Asserted, because the split into lines below relies on the final line feed.
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_TRUE(unicode::valid_utf8(text));
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    const auto ls = lines(text);
    // Pins the length of the example, so adding or removing a line means changing this number too.
    EXPECT_EQ(ls.size(), 201u);
    EXPECT_EQ(ls.front(), "# vestrel – Belegung für das AJAZZ AKP03E");
    int banners = 0;
    for (const auto& l : ls) {
        if (l.starts_with("# ── ")) {
            ++banners;
            // Counted in code points because "─" takes three bytes in UTF-8; a byte count would be
            // far above 80.
            EXPECT_EQ(unicode::count_code_points(l), 80u) << l;
        }
    }
    EXPECT_EQ(banners, 4);
    // No real secret: every password, user name and token is a placeholder.
    for (const auto& l : ls) {
        for (std::string_view key : {"password = ", "username = ", "token = "}) {
            const size_t at = l.find(key);
            if (at != std::string::npos) {
                // Looks at what follows the equals sign, opening quote included, so a value that
                // merely contains the placeholder further on fails.
                EXPECT_TRUE(l.substr(at + key.size()).starts_with("\"…\"")) << l;
            }
        }
    }
}

// The kinds come from the configuration module's own list, so a kind added there fails here until
// the catalogue shows it.
TEST(ExampleConfig, CatalogueNamesEveryActionKind) {
    const std::string text(example_config_text());
    for (std::string_view kind : config::kActionTypeWords) {
        // The doubled brace is fmt's escape for a single one: for "mute" the text searched for is
        // `{ type = "mute"`.
        EXPECT_NE(text.find(fmt::format("{{ type = \"{}\"", kind)), std::string::npos) << kind;
    }
}

// Takes the way of a real start, writing the file and then loading it from disk, instead of
// parsing the text in memory.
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
    // From here to the pages, the sections are expected empty or at their defaults: the example
    // shows them only as comments.
    EXPECT_TRUE(cfg->audio.inputs.empty());
    EXPECT_TRUE(cfg->mqtt.servers.empty());
    EXPECT_EQ(cfg->homeassistant, config::HomeAssistant{});
    EXPECT_TRUE(config::gitlab_is_default(cfg->gitlab));
    EXPECT_EQ(cfg->obs, config::Obs{});
    EXPECT_EQ(cfg->vpn, config::Vpn{});
    EXPECT_TRUE(cfg->pages.empty());

    // A dash stands for a missing action, so a binding that is absent fails the comparison instead
    // of being dereferenced.
    auto describe = [](const std::optional<config::Action>& a) { return a ? config::describe_action(*a) : "-"; };
    // Parses the expected action as the binding of key 1 and describes it the same way. Both sides
    // thus go through one formatter, and a new wording in describe_action does not break the test.
    // The results are dereferenced unchecked, so the argument must be a valid action.
    auto action_text = [](std::string_view toml) {
        auto c = config::parse_config(fmt::format("[keys.1]\naction = {}\n", toml));
        return config::describe_action(*c->keys.at("1").action);
    };
    // The counts are asserted before the lookups, and they also catch an extra binding that no
    // line below mentions.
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
    // Only the kind is compared here, not what the action opens.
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
    // The lines at the top describe actions and are not settings to switch on, although they may
    // contain " = ". The flag keeps them commented until the first banner or commented table
    // header.
    bool in_catalogue = true;
    for (const auto& l : lines(example_config_text())) {
        // Runs before the two tests below, so the line that ends the catalogue is already judged
        // by the new state.
        if (l.starts_with("# [") || l.starts_with("# ── ")) in_catalogue = false;
        // Prose is told from settings by " = ": `# dim_to = 8` counts as a setting, while a
        // sentence without an equals sign stays a comment.
        const bool setting = !in_catalogue && l.starts_with("# ") && l.find(" = ") != std::string::npos &&
                             !l.starts_with("# ── ");
        const bool header = l.starts_with("# [");
        // Cuts exactly the two characters "# "; other lines pass unchanged.
        text += (setting || header ? l.substr(2) : l) + "\n";
    }
    auto cfg = config::parse_config(text);
    ASSERT_TRUE(cfg.ok()) << fmt::format("{:#}", cfg.error()) << "\n" << text;
    // These values are not active in the example as it stands, so they prove that the blocks were
    // really uncommented and not just skipped.
    EXPECT_EQ(cfg->audio.inputs.size(), 2u);
    EXPECT_EQ(cfg->mqtt.servers.size(), 1u);
    EXPECT_EQ(cfg->pages.size(), 1u);
    EXPECT_EQ(cfg->saver.dim_to, 8);
    EXPECT_EQ(cfg->obs.address, "localhost:4455");
}

TEST(ExampleConfig, BareFileNameLandsInTheWorkingFolder) {
    TempDir dir;
    // The working folder belongs to the whole process, so it is remembered here and put back.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Status st = write_example_config("beispiel.toml");
    // Restored before the status is asserted: a failed assertion leaves the test at once, and
    // later tests would run in the wrong folder.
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
    // Different content, so that the refusal below can be told from a rewrite.
    write_file(path, "mine");
    auto st = write_example_config(path, /*exclusive=*/true);
    ASSERT_FALSE(st.ok());
    // Only the outer message is compared; the cause behind it is left open.
    EXPECT_EQ(st.error().outer(), fmt::format("{} lässt sich nicht schreiben", path.string()));
    EXPECT_EQ(slurp(path), "mine");
}

TEST(ExampleConfig, ALinkStaysAndTheFileAtItsEndIsWritten) {
    // Both modes must succeed: exclusive asks about the file at the end of the chain, which does
    // not exist, and not about the link that does.
    for (const bool exclusive : {true, false}) {
        TempDir dir;
        const auto link = dir.path() / "config.toml";
        const auto mid = dir.path() / "mid.toml";
        const auto real = dir.path() / "real.toml";
        // A relative target counts from the folder of the link; the second link is absolute, so
        // the chain covers both forms.
        std::filesystem::create_symlink("mid.toml", link);
        std::filesystem::create_symlink(real, mid);  // real does not exist yet
        ASSERT_TRUE(write_example_config(link, exclusive).ok()) << exclusive;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(std::filesystem::is_symlink(mid));
        EXPECT_EQ(slurp(real), example_config_text());
        // The exact list of names also proves that no temporary file is left behind.
        EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"config.toml", "mid.toml", "real.toml"}));
    }
}

TEST(ExampleConfig, ReplacingKeepsThePermissionBitsOfTheOldFile) {
    TempDir dir;
    const auto path = dir.path() / "c.toml";
    write_file(path, "alt");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(write_example_config(path).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A write cut short, by a kill in the middle of it or by a full disk, leaves
// either nothing or the old file, never a part of the example. The child
// process may write 4096 bytes, half of the example: beyond that the system
// kills it (SIGXFSZ), or, with the signal ignored, refuses to write more, as
// a full disk would.
struct CutCase {
    const char* name;
    bool killed;     // else the write fails
    bool existing;   // a file of the user's stands there (init --force)
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, LeavesNothingOrTheOldFileWhole) {
    const CutCase c = GetParam();
    TempDir dir;
    const auto path = dir.path() / "config.toml";
    if (c.existing) write_file(path, "meins");
    // The limit cuts the write short only if the example is longer than it; a shorter text would
    // simply be written.
    ASSERT_GT(example_config_text().size(), 4096u);
    // The limits and the signal setting apply to a whole process, so they are set in the child and
    // cannot disturb the tests that follow.
    const auto outcome = vestrel::testing::in_child([&] {
        // SIGXFSZ dumps core by default; a limit of zero keeps the kill from leaving a core file.
        const struct rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const struct rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, c.killed ? SIG_DFL : SIG_IGN);
        // Exclusive is the opposite of existing: a first write must find nothing there, a
        // replacement must be allowed to find the old file.
        auto st = write_example_config(path, /*exclusive=*/!c.existing);
        return st.ok() ? std::string("geschrieben") : st.error().full();
    });
    if (c.killed) {
        // A child ended by a signal is reported as 128 plus the signal number.
        EXPECT_EQ(outcome.status, 128 + SIGXFSZ);
    } else {
        EXPECT_EQ(outcome.status, 0);
        // EFBIG is what a write past the limit reports once the signal is ignored.
        EXPECT_EQ(outcome.text,
                  fmt::format("{} lässt sich nicht schreiben: {}", path.string(), config::system_error_text(EFBIG)));
        // Asked only in this branch: a failed write can still remove its temporary file, a killed
        // process cannot.
        EXPECT_TRUE(test::temp_files_in(dir.path()).empty());
    }
    if (c.existing) {
        EXPECT_EQ(slurp(path), "meins");
    } else {
        // symlink_status does not follow links, so even a dangling link at this path would count
        // as something left behind.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
    // The next start writes the whole example.
    ASSERT_TRUE(write_example_config(path, !c.existing).ok());
    // Also shows that what a killed write may have left does not hinder the next one.
    EXPECT_EQ(slurp(path), example_config_text());
}

// Covers the four combinations of the two flags: killed or refused, creating or replacing.
INSTANTIATE_TEST_SUITE_P(ExampleConfig, CutShort,
                         ::testing::Values(CutCase{"KilledWhileCreating", true, false},
                                           CutCase{"DiskFullWhileCreating", false, false},
                                           CutCase{"KilledWhileReplacing", true, true},
                                           CutCase{"DiskFullWhileReplacing", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder the user may not write to is named, and why, in words.
TEST(ExampleConfig, AFolderThatCannotBeWrittenIsNamed) {
    TempDir dir;
    const auto folder = dir.path() / "vestrel";
    std::filesystem::create_directories(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    const auto path = folder / "config.toml";
    // Runs as an ordinary user because the superuser may write in spite of the mode 0555. The
    // outer folder is opened with 0755 first, so that this user can reach the inner one.
    const auto outcome = vestrel::testing::in_child(
        [&] {
            auto st = write_example_config(path, /*exclusive=*/true);
            return st.ok() ? std::string("geschrieben") : st.error().full();
        },
        vestrel::testing::ChildUser::Ordinary);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text, fmt::format("{} lässt sich nicht schreiben: der Ordner {} ist schreibgeschützt",
                                        path.string(), folder.string()));
    // Neither the file nor a temporary one was created in the folder.
    EXPECT_TRUE(test::names_in(folder).empty());
}

TEST(ExampleConfig, FolderThatCannotBeMade) {
    TempDir dir;
    // A regular file stands where a folder is needed, so "f/s" cannot be made.
    write_file(dir.path() / "f", "x");
    auto st = write_example_config(dir.path() / "f" / "s" / "c.toml");
    ASSERT_FALSE(st.ok());
    // Names the folder that was to be made, not the file that is in the way.
    EXPECT_EQ(st.error().outer(), fmt::format("Ordner {} lässt sich nicht anlegen", (dir.path() / "f" / "s").string()));
    // The outer message and one cause beneath it.
    EXPECT_EQ(st.error().chain.size(), 2u);
}

// ---------------------------------------------------------------- init

class Init : public ::testing::Test {
protected:
    TempDir dir;
    // The folder "sub" does not exist yet, so a test that does not create it also checks that init
    // does.
    std::filesystem::path path = dir.path() / "sub" / "config.toml";
    // Declared before the stream, which keeps the addresses of both and updates them.
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = ::open_memstream(&buf, &len);
    // The stream is closed before its buffer is freed, since it uses the buffer until then.
    ~Init() override {
        std::fclose(out);
        std::free(buf);
    }
    // Flushes first, because buffer and length are not current before that. The text holds
    // everything printed since the fixture was built.
    std::string printed() {
        std::fflush(out);
        return std::string(buf, len);
    }
};

TEST_F(Init, WritesOnceAndRefusesTheSecondTime) {
    ASSERT_TRUE(cmd_init(path, false, out).ok());
    EXPECT_EQ(printed(), fmt::format("Config angelegt: {}\n", path.string()));
    EXPECT_EQ(slurp(path), example_config_text());
    // Stands for a user's edits: it must survive the second call and give way only to the third,
    // which passes force.
    write_file(path, "meins");
    auto again = cmd_init(path, false, out);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", path.string()));
    EXPECT_EQ(slurp(path), "meins");
    ASSERT_TRUE(cmd_init(path, true, out).ok());
    EXPECT_EQ(slurp(path), example_config_text());
}

// `init --force` beside a window that saves: every writer names its
// temporary files by one rule, so the window's temporary file (or one of an
// older version's save) is none of init's and stays as it is.
TEST_F(Init, ForceLeavesAnotherWritersTemporaryFileAlone) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "meins");
    const auto others = path.parent_path() / ".config.toml.tmp-1-0";
    write_file(others, "das Fenster speichert gerade");
    write_file(path.parent_path() / "config.toml.tmp", "eine ältere Fassung speichert gerade");
    ASSERT_TRUE(cmd_init(path, true, out).ok());
    EXPECT_EQ(slurp(path), example_config_text());
    EXPECT_EQ(slurp(others), "das Fenster speichert gerade");
    EXPECT_EQ(slurp(path.parent_path() / "config.toml.tmp"), "eine ältere Fassung speichert gerade");
    // The two foreign files and the configuration are all that remains, so init's own temporary
    // file is gone.
    EXPECT_EQ(test::names_in(path.parent_path()),
              (std::vector<std::string>{".config.toml.tmp-1-0", "config.toml", "config.toml.tmp"}));
}

// The question is whether anything stands at the path, not whether it is a regular file, so a
// folder gets the same refusal.
TEST_F(Init, FolderAtThePathCountsAsExisting) {
    std::filesystem::create_directories(path);
    auto st = cmd_init(path, false, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), fmt::format("{} gibt es schon – mit --force wird sie überschrieben", path.string()));
}

// As an ordinary user also where the tests run as the superuser, who reads
// every folder.
TEST_F(Init, UnreadableMetadataIsAnErrorAndNothingIsWritten) {
    // The file exists, but its folder gets mode 0, so an ordinary user cannot even look it up.
    // That must be reported as a read error and not be taken for a missing file, which init would
    // go on to create.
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
    // Status 0 means that the child came to its end and handed back the error as text.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text,
              fmt::format("Config {} lässt sich nicht lesen: {}", path.string(), config::system_error_text(EACCES)));
    // Read only after the folder's mode was restored above.
    EXPECT_EQ(slurp(path), "meins");
}

// A link to itself never leads to a file, so the path counts neither as missing nor as existing;
// the lookup fails, and the link stays as it was.
TEST_F(Init, SymlinkLoopIsAnErrorAndNothingIsWritten) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(path, path);  // points at itself
    auto st = cmd_init(path, false, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outer(), fmt::format("Config {} lässt sich nicht lesen", path.string()));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// A configuration path that is a symbolic link to a file that does not exist
// yet (a dotfile folder, say): the file counts as missing, the example is
// created at the link's end, and the link stays.
TEST_F(Init, ADanglingLinkGetsTheExampleAtItsEnd) {
    // The folder of the target is created but the file is not, which makes the link below a
    // dangling one.
    const auto target = dir.path() / "dotfiles" / "vestrel.toml";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(path.parent_path());
    // Counts from "sub", where the link lies, so ".." leads back to the temporary folder.
    std::filesystem::create_symlink("../dotfiles/vestrel.toml", path);
    ASSERT_TRUE(cmd_init(path, false, out).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(slurp(target), example_config_text());
    // Now it exists: refused without --force, replaced through the link with it.
    EXPECT_FALSE(cmd_init(path, false, out).ok());
    // Other content than the example, so the comparison at the end proves that the target was
    // written anew through the link.
    write_file(target, "meins");
    ASSERT_TRUE(cmd_init(path, true, out).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(slurp(target), example_config_text());
}

// The results are dereferenced directly, so each of these lookups must succeed, whichever answer
// it gives.
TEST(ConfigFileMissing, OnlyAbsentPathsAreMissing) {
    TempDir dir;
    write_file(dir.path() / "f", "x");
    EXPECT_TRUE(*config_file_missing(dir.path() / "nope.toml"));
    // "f" is a regular file, so nothing can lie below it; this counts as missing and not as an
    // error.
    EXPECT_TRUE(*config_file_missing(dir.path() / "f" / "below.toml"));
    EXPECT_FALSE(*config_file_missing(dir.path() / "f"));
    EXPECT_FALSE(*config_file_missing(dir.path()));
    std::filesystem::create_symlink(dir.path() / "nowhere.toml", dir.path() / "link.toml");
    // The link itself exists, but the question is about the file at its end.
    EXPECT_TRUE(*config_file_missing(dir.path() / "link.toml"));
}

}  // namespace
}  // namespace vestrel::app
