// Commands from the window, events from tasks, and the configuration file
// reloaded when it changes.
#include "engine_fixture.hpp"
#include "file_size_limit.hpp"
#include "folder_names.hpp"
#include "pipe_without_writer.hpp"

#include "config/save.hpp"
#include "engine/commands.hpp"
#include "engine/saver.hpp"
#include "render/faces.hpp"

#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kReloadFailed = "Config nicht übernommen, alte Belegung bleibt aktiv: ";
// Time for the engine without a controller to see a change of the file and
// read it: the look after the next search, then one kFileStill later.
constexpr milliseconds kSeeAndRead = kSearchInterval + kFileStill;
const std::string kCopyKept = "Belegung gespeichert; die vorige Datei liegt als Kopie in ";

// Text the program did not write, too long for its copy to fit the
// FileSizeLimit of kCopyLimit.
std::string too_long_to_copy(const std::string& toml) { return "# " + std::string(6000, '~') + "\n" + toml; }
constexpr rlim_t kCopyLimit = 4096;

// The file as a save writes it for this configuration text.
std::string saved_form(const std::string& toml) {
    auto cfg = config::parse_config(toml);
    EXPECT_TRUE(cfg.ok()) << cfg.error().full();
    return cfg.ok() ? *config::config_file_text(*cfg) : std::string();
}

class CommandsTest : public ::testing::Test {
protected:
    EngineHarness h;
    int stamp = 1'600'000'000;

    void start(const std::string& config) {
        h.write_config(config);
        set_mtime();
        h.start();
        h.new_log();
    }
    // Gives the file a modification time of its own, so that every edit counts.
    void set_mtime() {
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        ASSERT_EQ(::utimensat(AT_FDCWD, h.config_path.c_str(), times, 0), 0);
    }
    void edit(const std::string& config) {
        h.write_config(config);
        set_mtime();
    }
    std::shared_ptr<config::Config> parsed(const std::string& toml) {
        auto cfg = config::parse_config(toml);
        EXPECT_TRUE(cfg.ok()) << cfg.error().full();
        return std::make_shared<config::Config>(cfg.ok() ? *cfg : config::Config{});
    }
    // The window's change, made on the file's latest text (with every reload
    // offered so far shown).
    command::ApplyConfig change(const std::string& toml) {
        return command::ApplyConfig{parsed(toml), false, h.shared().reloaded_config_changes};
    }
    std::string file() const { return h.dir.read("config.toml"); }
    // The copy a save made now keeps (the first of this second).
    std::filesystem::path copy_path() const { return config::save_copy_path(h.config_path, h.clocks->wall()); }
    std::string copy() const { return h.dir.read(copy_path().filename().string()); }
    // The names of the dated copies beside the file, sorted.
    std::vector<std::string> copies() const { return test::dated_copies_in(h.dir.path()); }
    // The copy the window was last told of, and how often it was told.
    std::pair<std::optional<std::filesystem::path>, uint64_t> window_copy() const {
        const SharedState s = h.shared();
        return {s.save_copy, s.save_copy_changes};
    }
    // The load error the window is shown, and how often it changed.
    std::pair<std::optional<std::string>, uint64_t> window_error() const {
        const SharedState s = h.shared();
        return {s.config_error, s.config_error_changes};
    }
};

TEST_F(CommandsTest, ApplyConfigSavesAndDoesNotLoadItsOwnWriteAgain) {
    start("brightness = 60\n");
    h.command(command::ApplyConfig{parsed("brightness = 70\n")});
    EXPECT_EQ(h.engine().config.brightness, 70);
    EXPECT_EQ(h.engine().brightness, 70);
    EXPECT_EQ(h.engine().config.config_dir, h.dir.path());
    EXPECT_NE(file().find("brightness = 70"), std::string::npos) << file();
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()})) << "the file was written by hand";
    h.advance(seconds(3));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.shared().reloaded_config, std::nullopt);
}

TEST_F(CommandsTest, AnEqualConfigIsStillSavedButNothingIsReapplied) {
    start("# von Hand\nbrightness = 60\n");
    const config::Config before = h.engine().config;
    auto same = std::make_shared<config::Config>(before);
    same->config_dir.clear();  // the engine puts the folder in
    h.command(command::ApplyConfig{same});
    EXPECT_EQ(file().find("# von Hand"), std::string::npos) << "written anew";
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_FALSE(apply_config(h.engine(), before));
    h.advance(seconds(2));
    EXPECT_TRUE(h.new_log().empty());
}

TEST_F(CommandsTest, AFailedSaveKeepsTheAppliedConfigAndIsLogged) {
    start("brightness = 60\n");
    h.dir.write("a-file", "");
    h.engine().config_path = h.dir.path() / "a-file" / "config.toml";  // no folder can be made there
    h.command(command::ApplyConfig{parsed("brightness = 80\n")});
    EXPECT_EQ(h.engine().config.brightness, 80);
    const auto log = h.log();
    EXPECT_TRUE(log.back().text.starts_with("Belegung nicht gespeichert: ")) << log.back().text;
    EXPECT_EQ(log.back().level, kError);
}

TEST_F(CommandsTest, AChangedFileIsReloadedAndOfferedToTheWindow) {
    start("[keys.1]\nlabel = \"Alt\"\n");
    edit("[keys.1]\nlabel = \"Neu\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Neu");
    const auto reloaded = h.shared().reloaded_config;
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(*reloaded, h.engine().config);
}

TEST_F(CommandsTest, TheSameContentWithANewTimeIsReloadedSilently) {
    start("brightness = 60\n");
    set_mtime();
    h.advance(kSeeAndRead);
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.shared().reloaded_config, std::nullopt);
}

TEST_F(CommandsTest, ABrokenFileKeepsTheOldBindingAndIsReportedOnce) {
    start("[keys.1]\nlabel = \"Alt\"\n");
    edit("[keys.1]\nlabel = \n");
    h.advance(seconds(3));
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with(std::string(kReloadFailed) + "Fehler in der Config")) << log[0];
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Alt");
}

TEST_F(CommandsTest, ADeletedFileIsReportedOnceAndLoadedAgainWhenItReturns) {
    start("brightness = 60\n");
    std::filesystem::remove(h.config_path);
    h.advance(seconds(3));
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with(std::string(kReloadFailed) + "Config ")) << log[0];
    edit("brightness = 42\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().brightness, 42);
}

// The file replaced by a named pipe: its modification time is looked at
// without opening it, the pipe is refused without waiting for a writer, the
// old binding stays and the engine goes on.
TEST_F(CommandsTest, APipeInPlaceOfTheFileIsRefusedAtOnce) {
    start("[keys.1]\nlabel = \"Alt\"\n");
    std::filesystem::remove(h.config_path);
    {
        const vestrel::test::PipeWithoutWriter pipe(h.config_path);
        h.advance(seconds(3));
        EXPECT_EQ(h.new_log(), (Texts{std::string(kReloadFailed) + "Config " + h.config_path.string() +
                                      " lässt sich nicht lesen: keine normale Datei, sondern eine benannte Pipe"}));
        EXPECT_EQ(h.engine().config.keys.at("1").label, "Alt");
    }
    std::filesystem::remove(h.config_path);
    h.write_config("[keys.1]\nlabel = \"Neu\"\n");
    set_mtime();
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Neu");
}

// ---- what a save keeps of the file it replaces

TEST_F(CommandsTest, TextWrittenByHandIsKeptAsACopyOnceRepeatedSavesMakeNone) {
    const std::string by_hand = "# meine Tasten\n[keys.1]\nlabel = \"Alt\"  # links oben\n";
    start(by_hand);
    EXPECT_EQ(window_copy(), (std::pair<std::optional<std::filesystem::path>, uint64_t>{std::nullopt, 0}));
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Neu\"\n")});
    const std::filesystem::path kept = copy_path();
    EXPECT_EQ(h.log().back(), (LogLine{kHint, kCopyKept + kept.string()}));
    EXPECT_EQ(h.new_log().size(), 1u);
    EXPECT_EQ(copy(), by_hand);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file(), saved_form("[keys.1]\nlabel = \"Neu\"\n"));
    EXPECT_EQ(window_copy(), (std::pair<std::optional<std::filesystem::path>, uint64_t>{kept, 1}));

    h.advance(seconds(2));
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Neuer\"\n")});
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Am neuesten\"\n")});
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(copies(), (std::vector<std::string>{kept.filename().string()}));
    EXPECT_EQ(h.dir.read(kept.filename().string()), by_hand);
    EXPECT_EQ(file(), saved_form("[keys.1]\nlabel = \"Am neuesten\"\n"));
    EXPECT_EQ(window_copy(), (std::pair<std::optional<std::filesystem::path>, uint64_t>{kept, 1}));
}

// A configuration given without a folder (`--config config.toml`): the copy
// is named in full, with the folder it lies in.
TEST_F(CommandsTest, TheCopyIsNamedInFull) {
    start("# von Hand\nbrightness = 60\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(h.dir.path());
    h.engine().config_path = "config.toml";
    h.command(command::ApplyConfig{parsed("brightness = 70\n")});
    std::filesystem::current_path(before);
    EXPECT_EQ(window_copy().first, copy_path());
    EXPECT_TRUE(copy_path().is_absolute());
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_EQ(copy(), "# von Hand\nbrightness = 60\n");
}

// A commented file, a window change (the copy holds the comments), the file
// broken by hand and overwritten from the error frame: both texts are kept,
// each in a copy of its own, and the window is told of each.
TEST_F(CommandsTest, EveryReplacedTextHasACopyOfItsOwn) {
    const std::string commented = "# meine Tasten\n[keys.1]\nlabel = \"Alt\"  # links oben\n";
    start(commented);
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Neu\"\n")});
    const std::filesystem::path first = copy_path();
    h.advance(seconds(5));
    const std::string broken = "[keys.1]\nlabel = \"Neu\"\n[keys.7\n";
    edit(broken);
    h.advance(kSeeAndRead);
    ASSERT_TRUE(window_error().first);
    h.new_log();
    h.command(command::ApplyConfig{parsed("[keys.1]\nlabel = \"Neu\"\n"), true});
    const std::filesystem::path second = copy_path();
    ASSERT_NE(first, second);
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + second.string()}));
    EXPECT_EQ(copies(), (std::vector<std::string>{first.filename().string(), second.filename().string()}));
    EXPECT_EQ(h.dir.read(first.filename().string()), commented);
    EXPECT_EQ(h.dir.read(second.filename().string()), broken);
    EXPECT_EQ(window_copy(), (std::pair<std::optional<std::filesystem::path>, uint64_t>{second, 2}));
}

TEST_F(CommandsTest, AFileSavedInAnEarlierRunIsReplacedWithoutACopy) {
    start(saved_form("brightness = 60\n"));
    h.command(command::ApplyConfig{parsed("brightness = 70\n")});
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_TRUE(copies().empty());
}

// An editor saves between two checks of the file, in the very form the
// program writes, and the window changes something before the engine looked:
// the editor's text stays in the file, unsaved over, and is loaded next.
TEST_F(CommandsTest, AnEditBetweenTwoChecksStaysAndIsLoadedEvenInTheWritersForm) {
    start(saved_form("[keys.1]\nlabel = \"Alt\"\n"));
    h.command(command::ApplyConfig{parsed("brightness = 50\n[keys.1]\nlabel = \"Alt\"\n")});
    const std::string edited = saved_form("[keys.1]\nlabel = \"MeinText\"\n");
    edit(edited);
    h.command(command::ApplyConfig{parsed("brightness = 40\n[keys.1]\nlabel = \"Alt\"\n")});
    EXPECT_EQ(h.new_log(),
              (Texts{"Belegung nicht gespeichert: " + h.config_path.string() + " wurde außerhalb geändert"}));
    EXPECT_EQ(file(), edited);
    EXPECT_TRUE(copies().empty());
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().config.keys.at("1").label, "MeinText");
    ASSERT_TRUE(h.shared().reloaded_config);
    EXPECT_EQ(h.shared().reloaded_config->keys.at("1").label, "MeinText");
}

// What the engine read after a change counts as its own only when it is
// what the engine last wrote there: the file touched without a change of its
// bytes is replaced without a copy, any other text is kept.
TEST_F(CommandsTest, AReloadedFileIsOwnOnlyWhenItHoldsWhatTheEngineWrote) {
    start(saved_form("brightness = 60\n"));
    h.command(command::ApplyConfig{parsed("brightness = 50\n")});
    set_mtime();
    h.advance(kSeeAndRead);
    h.new_log();
    h.command(command::ApplyConfig{parsed("brightness = 40\n")});
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_TRUE(copies().empty());

    const std::string commented = "# dunkler\nbrightness = 30\n";
    edit(commented);
    h.advance(kSeeAndRead);
    h.new_log();
    h.command(change("brightness = 20\n"));
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_EQ(copy(), commented);
}

// An editor saves in the very form the program writes, the engine reads it,
// and the window, which has not shown it yet, sends a change made on the
// configuration before the edit: it is neither applied nor saved over the
// editor's text. Made once the window showed the reload, it is saved, and
// the editor's text is kept as a copy.
TEST_F(CommandsTest, AChangeMadeBeforeTheWindowShowedAReloadIsNotSavedOverIt) {
    start(saved_form("[keys.1]\nlabel = \"Alt\"\n"));
    const std::string edited = saved_form("[keys.1]\nlabel = \"MeinText\"\n");
    edit(edited);
    h.advance(kSeeAndRead);
    ASSERT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    ASSERT_EQ(h.engine().config.keys.at("1").label, "MeinText");
    ASSERT_EQ(h.shared().reloaded_config_changes, 1u);
    h.command(command::ApplyConfig{parsed("brightness = 40\n[keys.1]\nlabel = \"Alt\"\n"), false, 0});
    EXPECT_EQ(h.new_log(),
              (Texts{"Belegung nicht gespeichert: " + h.config_path.string() + " wurde außerhalb geändert"}));
    EXPECT_EQ(file(), edited);
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(h.engine().config.keys.at("1").label, "MeinText") << "not applied";
    EXPECT_TRUE(h.shared().save_error_outside);
    EXPECT_EQ(h.shared().apply_configs_answered, 1u);

    h.command(change("brightness = 40\n[keys.1]\nlabel = \"Alt\"\n"));
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_EQ(copy(), edited);
    EXPECT_EQ(h.engine().config.brightness, 40);
    EXPECT_FALSE(h.shared().save_error);
    EXPECT_FALSE(h.shared().save_error_outside);
}

// An editor saves, and a change the window made on the older text comes
// before the engine looked: its save finds the editor's bytes and leaves
// them. The change is not applied, neither is any other sent before the
// engine read the file (no save is tried for them), and the file is read
// kFileStill later, not at the next regular look; its text goes to the
// window.
TEST_F(CommandsTest, AChangeOnAnOlderTextIsNotRunAndTheFileIsReadAtOnce) {
    start(saved_form("brightness = 60\n[keys.4]\nlabel = \"Vier\"\n"));
    h.command(change("brightness = 50\n[keys.4]\nlabel = \"Vier\"\n"));
    ASSERT_EQ(h.shared().saved_config_changes, 1u);
    const std::string edited = "brightness = 50\n[keys.4]\nlabel = \"Extern\"\n";
    edit(edited);
    h.command(change("brightness = 50\n[keys.4]\nlabel = \"Vier\"\n[keys.5]\nlabel = \"q\"\n"));
    const std::string refused = "Belegung nicht gespeichert: " + h.config_path.string() + " wurde außerhalb geändert";
    EXPECT_EQ(h.new_log(), (Texts{refused}));
    EXPECT_FALSE(h.engine().config.keys.contains("5")) << "not applied";
    EXPECT_TRUE(h.shared().save_error_outside);
    const std::optional<FileStamp> after_refusal = file_stamp(h.config_path);
    h.command(change("brightness = 50\n[keys.4]\nlabel = \"Vier\"\n[keys.5]\nlabel = \"qu\"\n"));
    EXPECT_EQ(h.new_log(), (Texts{refused}));
    EXPECT_FALSE(h.engine().config.keys.contains("5"));
    EXPECT_EQ(file_stamp(h.config_path), after_refusal) << "no second save tried";
    EXPECT_EQ(file(), edited);
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(h.shared().apply_configs_answered, 3u);

    h.advance(kFileStill - milliseconds(1));
    EXPECT_TRUE(h.new_log().empty());
    h.advance(milliseconds(1));
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().config.keys.at("4").label, "Extern");
    const SharedState s = h.shared();
    ASSERT_TRUE(s.reloaded_config);
    EXPECT_EQ(s.reloaded_config->keys.at("4").label, "Extern");
    EXPECT_EQ(s.reloaded_config_changes, 1u);
    EXPECT_TRUE(s.save_error_outside) << "the reload's question decides";

    h.command(change("brightness = 50\n[keys.4]\nlabel = \"Extern\"\n[keys.5]\nlabel = \"qu\"\n"));
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_EQ(copy(), edited);
    EXPECT_EQ(h.engine().config.keys.at("5").label, "qu");
}

// What a save found changed outside goes to the window once read, also when
// it leaves the configuration as the engine runs it (a comment added): the
// window then sends its change again. A file removed before the engine read
// it has nothing to offer: the window's change may be saved again as it
// stands.
struct AnOutsideChangeASaveFound : CommandsTest, ::testing::WithParamInterface<bool> {};

TEST_P(AnOutsideChangeASaveFound, IsOfferedEvenWithoutAChangeOfTheConfiguration) {
    const bool removed = GetParam();
    start(saved_form("brightness = 60\n"));
    edit("# von Hand\n" + saved_form("brightness = 60\n"));
    h.command(change("brightness = 30\n"));
    ASSERT_TRUE(h.shared().save_error_outside);
    if (removed) std::filesystem::remove(h.config_path);
    h.advance(2 * kFileStill);  // a removal seen after the refusal is still for kFileStill too
    const SharedState s = h.shared();
    EXPECT_EQ(h.engine().config.brightness, 60);
    if (removed) {
        EXPECT_FALSE(s.reloaded_config);
        EXPECT_FALSE(s.save_error_outside);
        EXPECT_TRUE(s.save_error);
    } else {
        ASSERT_TRUE(s.reloaded_config);
        EXPECT_EQ(s.reloaded_config->brightness, 60);
        EXPECT_TRUE(s.save_error_outside);
    }
    h.command(change("brightness = 30\n"));
    EXPECT_EQ(h.engine().config.brightness, 30);
    EXPECT_NE(file().find("brightness = 30"), std::string::npos);
    EXPECT_FALSE(h.shared().save_error);
}

INSTANTIATE_TEST_SUITE_P(Changes, AnOutsideChangeASaveFound, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheFileRemoved" : "ACommentAdded");
                         });

// A program writes the file in two parts and pauses between them
// (`{ head; sleep 1; tail; } > config.toml`): the engine loads the first
// part, and the window's change is saved in the pause. The program's later
// bytes land in the save's copy, the very file it had opened: an outside
// change the save went over. The window hears of it at the next look and,
// once the copy is still, gets the program's whole text to decide on, read
// from the copy; the file holds the save's text meanwhile, and nothing sent
// before that is saved over it. Either answer is saved without a copy of
// its own: the program's text stays in the one copy.
struct ASlowWriter : CommandsTest, ::testing::WithParamInterface<bool> {};

TEST_P(ASlowWriter, IsOfferedWithItsWholeText) {
    const bool take_the_file = GetParam();
    start(saved_form("brightness = 60\n"));
    const std::string head = "# vom Generator\n[keys.1]\nlabel = \"Eins\"\n";
    const std::string tail = "[keys.4]\nlabel = \"Vier\"\n[keys.5]\nlabel = \"Fuenf\"\n";
    const std::string window = "[keys.1]\nlabel = \"Eins\"\n[keys.2]\nlabel = \"Fenster\"\n";
    std::ofstream writer(h.config_path, std::ios::binary | std::ios::trunc);
    writer << head << std::flush;
    h.advance(kSeeAndRead);
    ASSERT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    ASSERT_FALSE(h.engine().config.keys.contains("4"));
    h.command(change(window));
    const std::filesystem::path copy = copy_path();
    ASSERT_EQ(h.new_log(), (Texts{kCopyKept + copy.string()}));
    ASSERT_EQ(file(), saved_form(window));

    writer << tail << std::flush;
    writer.close();
    // Up to the next look, which finds the copy changed.
    Texts seen;
    for (milliseconds waited{0}; seen.empty() && waited <= kSearchInterval; waited += milliseconds(10)) {
        h.advance(milliseconds(10));
        seen = h.new_log();
    }
    const std::string error =
        h.config_path.string() + " wurde außerhalb geändert, die geänderte Datei liegt in " + copy.string();
    EXPECT_EQ(seen, (Texts{error}));
    EXPECT_EQ(h.shared().save_error, error);
    EXPECT_TRUE(h.shared().save_error_outside);
    EXPECT_EQ(h.shared().apply_configs_answered, 1u) << "no answer to anything sent";
    h.command(change(window + "[keys.3]\nlabel = \"Drei\"\n"));
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: " + h.config_path.string() + " wurde außerhalb geändert"}));
    EXPECT_EQ(file(), saved_form(window)) << "not saved before the window showed the whole text";

    h.advance(kFileStill);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    const SharedState s = h.shared();
    ASSERT_TRUE(s.reloaded_config);
    EXPECT_TRUE(s.reloaded_from_copy);
    config::Config whole = *parsed(head + tail);
    whole.config_dir = h.dir.path();
    EXPECT_EQ(*s.reloaded_config, whole);
    EXPECT_EQ(h.engine().config, *s.reloaded_config);
    EXPECT_TRUE(s.save_error_outside) << "the reload's question decides";
    EXPECT_EQ(file(), saved_form(window));
    EXPECT_EQ(h.dir.read(copy.filename().string()), head + tail);

    const std::string answer = take_the_file ? head + tail : window;
    h.command(change(answer));
    EXPECT_TRUE(h.new_log().empty()) << "saved without a copy";
    EXPECT_EQ(file(), saved_form(answer));
    EXPECT_EQ(copies(), std::vector<std::string>{copy.filename().string()});
    EXPECT_EQ(h.dir.read(copy.filename().string()), head + tail);
    EXPECT_FALSE(h.shared().save_error);
    h.advance(seconds(3));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.shared().reloaded_config_changes, s.reloaded_config_changes) << "nothing more to offer";
}

INSTANTIATE_TEST_SUITE_P(Answers, ASlowWriter, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheFileIsTaken" : "TheChangesAreKept");
                         });

// ---- a file read only once it has been still

// An editor that saves in place empties the file (or has written only a
// part of it, still valid) when the engine looks, and completes it before
// kFileStill has passed: the engine takes only the complete text.
struct AFileCaughtWhileItIsWritten : CommandsTest, ::testing::WithParamInterface<std::string> {};

TEST_P(AFileCaughtWhileItIsWritten, IsReadOnlyOnceComplete) {
    const std::string before = "brightness = 60\n[keys.1]\nlabel = \"Eins\"\n[keys.2]\nlabel = \"Zwei\"\n";
    const std::string after = "brightness = 60\n[keys.1]\nlabel = \"Eins\"\n[keys.2]\nlabel = \"Neu\"\n";
    start(before);
    const SteadyTime look = h.now() + kSearchInterval;
    edit(GetParam());
    h.advance_to(look);
    edit(after);
    h.advance_to(look + kFileStill - milliseconds(1));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.engine().config.keys.at("2").label, "Zwei");
    h.advance_to(look + 2 * kFileStill);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().config.keys.at("2").label, "Neu");
    EXPECT_EQ(h.shared().reloaded_config_changes, 1u) << "nothing else offered";
}

INSTANTIATE_TEST_SUITE_P(Parts, AFileCaughtWhileItIsWritten,
                         ::testing::Values(std::string(), std::string("brightness = 60\n[keys.1]\n")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::string(info.param.empty() ? "Empty" : "CutShort");
                         });

// A file written to while the engine reads it: what was read is not taken;
// the file is read again once it has been still.
TEST_F(CommandsTest, AFileWrittenWhileItIsReadIsReadAgain) {
    bool written = false;
    h.adjust_env = [&](EngineEnv& env) {
        env.load_config = [&](const std::filesystem::path& path, const std::function<void(std::string_view)>& look) {
            auto loaded = config::load_config(path, look);
            if (!written) {
                written = true;
                edit("[keys.1]\nlabel = \"Fertig\"\n");
            }
            return loaded;
        };
    };
    start("[keys.1]\nlabel = \"Alt\"\n");
    written = false;
    edit("[keys.1]\nlabel = \"Halb\"\n");
    h.advance(kSeeAndRead);
    ASSERT_TRUE(written);
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Alt");
    h.advance(kFileStill);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    EXPECT_EQ(h.engine().config.keys.at("1").label, "Fertig");
}

// The copy cannot be written: the file was exchanged already and is put
// back, which moves its change time alone. That is no change to load: the
// window's change stays applied and unsaved, and the reason stays shown.
TEST_F(CommandsTest, WithoutItsCopyTheFileIsNotWrittenOverAndTheChangeStays) {
    const std::string by_hand = too_long_to_copy("brightness = 60\n");
    start(by_hand);
    // The change time counts in the system's clock ticks: let one pass.
    std::this_thread::sleep_for(milliseconds(20));
    {
        const vestrel::test::FileSizeLimit full(kCopyLimit);
        h.command(command::ApplyConfig{parsed("brightness = 70\n")});
    }
    const std::string error =
        "Kopie " + copy_path().string() + " lässt sich nicht schreiben: " + system_error_text(EFBIG);
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: " + error}));
    EXPECT_EQ(file(), by_hand);
    EXPECT_TRUE(copies().empty());

    h.advance(seconds(3));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.shared().reloaded_config, std::nullopt);
    EXPECT_EQ(h.shared().save_error, error);
    EXPECT_EQ(h.engine().config.brightness, 70);
}

// The window learns of every save what it saved (its own configuration, as
// sent), of a failed save nothing, and of a reload that the file holds
// something else now.
TEST_F(CommandsTest, EachSaveIsReportedToTheWindowAFailedOneIsNot) {
    start(saved_form("brightness = 60\n"));
    const SharedState before = h.shared();
    EXPECT_EQ(before.saved_config, nullptr);
    EXPECT_EQ(before.saved_config_changes, 0u);
    auto first = parsed("brightness = 70\n");
    h.command(command::ApplyConfig{first});
    EXPECT_EQ(h.shared().saved_config, first);
    EXPECT_EQ(h.shared().saved_config_changes, 1u);

    edit(too_long_to_copy("brightness = 70\n"));  // no change for the engine
    h.advance(kSeeAndRead);
    h.new_log();
    {
        const vestrel::test::FileSizeLimit full(kCopyLimit);
        h.command(command::ApplyConfig{parsed("brightness = 80\n")});
    }
    ASSERT_TRUE(h.new_log().at(0).starts_with("Belegung nicht gespeichert: Kopie "));
    EXPECT_EQ(h.shared().saved_config, first);
    EXPECT_EQ(h.shared().saved_config_changes, 1u);

    edit("brightness = 50\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.shared().saved_config, nullptr);
    EXPECT_EQ(h.shared().saved_config_changes, 1u);
    EXPECT_TRUE(h.shared().reloaded_config);
}

// Every ApplyConfig taken is answered in the same publication as its outcome
// (saved, not saved, refused while the file is broken): the window waits
// for the answers to what it sent before it decides about a reload.
TEST_F(CommandsTest, EveryApplyConfigIsAnsweredWithItsOutcome) {
    start(saved_form("brightness = 60\n"));
    EXPECT_EQ(h.shared().apply_configs_answered, 0u);
    auto saved = parsed("brightness = 70\n");
    h.command(command::ApplyConfig{saved});
    SharedState s = h.shared();
    EXPECT_EQ(s.apply_configs_answered, 1u);
    EXPECT_EQ(s.saved_config, saved);
    EXPECT_EQ(s.saved_config_changes, 1u);

    ASSERT_EQ(::chmod(h.config_path.c_str(), 0444), 0);
    h.command(command::ApplyConfig{parsed("brightness = 80\n")});
    s = h.shared();
    EXPECT_EQ(s.apply_configs_answered, 2u);
    EXPECT_TRUE(s.save_error);
    EXPECT_EQ(s.saved_config_changes, 1u);
    ASSERT_EQ(::chmod(h.config_path.c_str(), 0644), 0);

    edit("brightness = 80\n[keys.7\n");
    h.advance(kSeeAndRead);
    ASSERT_TRUE(window_error().first);
    h.command(command::ApplyConfig{parsed("brightness = 90\n")});
    s = h.shared();
    EXPECT_EQ(s.apply_configs_answered, 3u);
    EXPECT_EQ(s.saved_config_changes, 1u);
    EXPECT_EQ(h.engine().brightness, 80) << "refused: not applied";
}

// ---- the file's error for the window

TEST_F(CommandsTest, ABrokenFileGoesToTheWindowUntilItLoadsAgain) {
    start("[keys.1]\nlabel = \"Alt\"\n");
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 0}));
    edit("[keys.1]\nlabel = \"MeinText\"\n[keys.7\n");
    h.advance(kSeeAndRead);
    auto [error, changes] = window_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Fehler in der Config " + h.config_path.string())) << *error;
    EXPECT_EQ(h.new_log(), (Texts{kReloadFailed + *error}));
    EXPECT_EQ(changes, 1u);
    EXPECT_EQ(h.shared().reloaded_config, std::nullopt);

    edit("[keys.1]\nlabel = \"Neu\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 2}));
    ASSERT_TRUE(h.shared().reloaded_config);
    EXPECT_EQ(h.shared().reloaded_config->keys.at("1").label, "Neu");
}

// The file is fixed back to what the engine runs: nothing to apply, but the
// window still learns that the error is over.
TEST_F(CommandsTest, AFileFixedBackToTheRunningConfigIsStillOfferedToTheWindow) {
    start("[keys.1]\nlabel = \"Alt\"\n");
    edit("[keys.1]\nlabel = \n");
    h.advance(kSeeAndRead);
    h.new_log();
    edit("[keys.1]\nlabel = \"Alt\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
    ASSERT_TRUE(h.shared().reloaded_config);
    EXPECT_EQ(*h.shared().reloaded_config, h.engine().config);
    EXPECT_EQ(window_error().first, std::nullopt);
}

// A missing file is written anew by the next save: no error for the window,
// and one that was shown ends.
TEST_F(CommandsTest, ADeletedFileIsNoErrorForTheWindow) {
    start("brightness = 60\n");
    std::filesystem::remove(h.config_path);
    h.advance(kSeeAndRead);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 0}));
    edit("brightness = \n");
    h.advance(kSeeAndRead);
    ASSERT_TRUE(window_error().first);
    std::filesystem::remove(h.config_path);
    h.advance(kSeeAndRead);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 2}));
}

// The window's button writes its configuration over the broken file: the
// broken text is kept and the error is over.
TEST_F(CommandsTest, OverwritingABrokenFileKeepsItsTextAndEndsTheError) {
    start(saved_form("[keys.1]\nlabel = \"Alt\"\n"));
    const std::string broken = "[keys.1]\nlabel = \"MeinText\"\n[keys.7\n";
    edit(broken);
    h.advance(kSeeAndRead);
    h.new_log();
    h.command(command::ApplyConfig{parsed("announce_pages = false\n[keys.1]\nlabel = \"Alt\"\n"), true});
    EXPECT_EQ(h.new_log(), (Texts{kCopyKept + copy_path().string()}));
    EXPECT_EQ(copy(), broken);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 2}));
    h.advance(seconds(2));
    EXPECT_TRUE(h.new_log().empty());
}

// The window left its error state to overwrite the broken file; the save
// fails (its copy cannot be written): the file keeps its text, and the
// window is shown its error again.
TEST_F(CommandsTest, AFailedOverwriteOfABrokenFileShowsItsErrorAgain) {
    start(saved_form("[keys.1]\nlabel = \"Alt\"\n"));
    const std::string broken = too_long_to_copy("[keys.1]\nlabel = \"MeinText\"\n[keys.7\n");
    edit(broken);
    h.advance(kSeeAndRead);
    const auto [error, changes] = window_error();
    ASSERT_TRUE(error);
    h.new_log();
    const auto overwrite = [&] {
        h.command(command::ApplyConfig{parsed("announce_pages = false\n[keys.1]\nlabel = \"Alt\"\n"), true});
    };
    {
        const vestrel::test::FileSizeLimit full(kCopyLimit);
        overwrite();
    }
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: Kopie " + copy_path().string() +
                                  " lässt sich nicht schreiben: " + system_error_text(EFBIG)}));
    EXPECT_EQ(file(), broken);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{error, changes + 1}));
    EXPECT_EQ(h.shared().saved_config_changes, 0u);

    // Once the copy can be written, the next overwrite goes through.
    overwrite();
    EXPECT_EQ(copy(), broken);
    EXPECT_EQ(window_error(), (std::pair<std::optional<std::string>, uint64_t>{std::nullopt, changes + 2}));
    EXPECT_EQ(h.shared().save_error, std::nullopt);
}

// A change the window sent before it learnt that the file broke reaches the
// engine after it noticed: the file is not written over, and the change is
// neither applied nor saved, so the window still counts it as unsaved. Only
// the error frame's button overwrites the file.
TEST_F(CommandsTest, AChangeOnItsWayDoesNotOverwriteABrokenFile) {
    start(saved_form("[keys.1]\nlabel = \"Alt\"\n"));
    const std::string broken = "[keys.1]\nlabel = \"MeinText\"\n[keys.7\n";
    edit(broken);
    h.advance(kSeeAndRead);
    ASSERT_TRUE(window_error().first);
    h.new_log();
    const config::Config running = h.engine().config;
    h.command(command::ApplyConfig{parsed("brightness = 20\n[keys.1]\nlabel = \"Alt\"\n")});
    EXPECT_EQ(h.new_log(), (Texts{"Belegung aus dem Fenster nicht übernommen: die Config-Datei hat einen Fehler und "
                                  "wird nicht überschrieben"}));
    EXPECT_EQ(file(), broken);
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(h.engine().config, running);
    EXPECT_EQ(h.shared().saved_config_changes, 0u);
    EXPECT_TRUE(window_error().first);

    h.command(command::ApplyConfig{parsed("brightness = 20\n[keys.1]\nlabel = \"Alt\"\n"), true});
    EXPECT_EQ(file(), saved_form("brightness = 20\n[keys.1]\nlabel = \"Alt\"\n"));
    EXPECT_EQ(copy(), broken);
    EXPECT_EQ(h.engine().brightness, 20);
}

// A file its owner made read-only is not saved over; the window is told why
// until a save succeeds. Sending the same configuration again is the way to
// try again: it is saved though nothing changes for the engine.
TEST_F(CommandsTest, AReadOnlyFileIsNotSavedOverAndTheReasonStaysUntilASaveSucceeds) {
    start(saved_form("brightness = 60\n"));
    ASSERT_EQ(::chmod(h.config_path.c_str(), 0444), 0);
    auto wanted = parsed("brightness = 70\n");
    h.command(command::ApplyConfig{wanted});
    const std::string error = h.config_path.string() + " lässt sich nicht schreiben: die Datei ist schreibgeschützt";
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: " + error}));
    EXPECT_EQ(h.shared().save_error, error);
    EXPECT_EQ(file(), saved_form("brightness = 60\n"));
    EXPECT_EQ(h.shared().saved_config_changes, 0u);
    EXPECT_EQ(h.engine().brightness, 70) << "applied, only not saved";

    h.command(command::ApplyConfig{parsed("brightness = 80\n")});
    EXPECT_EQ(h.new_log(), (Texts{"Belegung nicht gespeichert: " + error}));
    EXPECT_EQ(h.shared().save_error, error) << "still not saved";

    ASSERT_EQ(::chmod(h.config_path.c_str(), 0644), 0);
    h.command(command::ApplyConfig{std::make_shared<config::Config>(*parsed("brightness = 80\n"))});
    EXPECT_EQ(h.shared().save_error, std::nullopt);
    EXPECT_EQ(file(), saved_form("brightness = 80\n"));
    EXPECT_EQ(h.shared().saved_config_changes, 1u);
    EXPECT_TRUE(h.new_log().empty());
    struct stat st {};
    ASSERT_EQ(::stat(h.config_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// ---- changes the modification time does not show

// A file replaced by one with the same modification time is loaded: a
// symbolic link switched by a dotfile manager, a copy with its time kept
// (`cp -p`, `rsync -t`), a rewrite in place with as many bytes.
TEST(CommandsReload, AReplacementWithTheSameTimeIsLoaded) {
    const timespec kOld[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    const auto old_time = [&](const std::filesystem::path& p) {
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), kOld, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const auto write = [](const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& dir, const std::string& text)> replace;
    };
    const Case cases[] = {
        {"a switched link",
         [&](const std::filesystem::path& dir, const std::string& text) {
             write(dir / "b.toml", text);
             old_time(dir / "b.toml");
             std::filesystem::create_symlink("b.toml", dir / "neu.lnk");
             old_time(dir / "neu.lnk");
             std::filesystem::rename(dir / "neu.lnk", dir / "config.toml");
         }},
        {"a copy with its time renamed over the file",
         [&](const std::filesystem::path& dir, const std::string& text) {
             write(dir / "kopie.tmp", text);
             old_time(dir / "kopie.tmp");
             std::filesystem::rename(dir / "kopie.tmp", dir / "a.toml");
         }},
        {"rewritten in place, as many bytes, its time put back",
         [&](const std::filesystem::path& dir, const std::string& text) {
             const int fd = ::open((dir / "a.toml").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             ::close(fd);
             old_time(dir / "a.toml");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        const std::filesystem::path dir = h.dir.path();
        write(dir / "a.toml", "[keys.1]\nlabel = \"Alt\"\n");
        old_time(dir / "a.toml");
        std::filesystem::remove(h.config_path);
        std::filesystem::create_symlink("a.toml", h.config_path);
        old_time(h.config_path);
        h.start();
        h.new_log();
        // The change time counts in the system's clock ticks: let one pass.
        std::this_thread::sleep_for(milliseconds(20));
        c.replace(dir, "[keys.1]\nlabel = \"Neu\"\n");
        h.advance(kSeeAndRead);
        EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
        EXPECT_EQ(h.engine().config.keys.at("1").label, "Neu");
    }
}

TEST_F(CommandsTest, RemovingTheCurrentPageReturnsToTheStartPage) {
    start("[[pages]]\nname = \"A\"\n[[pages]]\nname = \"B\"\n");
    h.command(command::ShowPage{2});
    ASSERT_EQ(h.engine().page, 2u);
    edit("[[pages]]\nname = \"A\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.engine().page, 0u);
}

TEST_F(CommandsTest, ShowPageChangesOnlyToAnotherExistingPageAndAnnouncesNothing) {
    start("[[pages]]\nname = \"A\"\n");
    show_overlay(h.engine(), ControlId{ControlKind::Key, 0}, render::status_face(1, "OK"), seconds(10));
    h.command(command::ShowPage{2});
    h.command(command::ShowPage{0});
    EXPECT_EQ(h.engine().page, 0u);
    EXPECT_EQ(h.engine().overlays.size(), 1u) << "overlays stay";
    h.command(command::ShowPage{1});
    EXPECT_EQ(h.engine().page, 1u);
    EXPECT_TRUE(h.engine().overlays.empty());
    EXPECT_TRUE(h.new_log().empty());
}

TEST_F(CommandsTest, ABrightnessSetByTheActionSurvivesAReloadUnlessTheConfiguredOneChanged) {
    start("brightness = 60\n[keys.1]\nlabel = \"A\"\n");
    h.command(command::RunAction{config::Action(config::action::Brightness{-20}), std::nullopt});
    ASSERT_EQ(h.engine().brightness, 40);
    edit("brightness = 60\n[keys.1]\nlabel = \"B\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.engine().brightness, 40);
    edit("brightness = 90\n[keys.1]\nlabel = \"B\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.engine().brightness, 90);
}

TEST_F(CommandsTest, AFontThatCannotBeLoadedKeepsTheOldOneAndTheRestApplies) {
    h.adjust_env = [](EngineEnv& env) {
        env.load_font = [](const std::optional<std::filesystem::path>& p) -> Result<render::LabelFont> {
            if (p && p->filename() == "kaputt.ttf") return Error::msg("keine Schrift");
            return render::load_label_font(std::nullopt);
        };
    };
    start("brightness = 60\n");
    const auto font = h.engine().label_font;
    edit("brightness = 50\nfont = \"kaputt.ttf\"\n");
    h.advance(kSeeAndRead);
    EXPECT_EQ(h.new_log(), (Texts{"Schrift nicht geladen: keine Schrift", "Config neu geladen."}));
    EXPECT_EQ(h.engine().label_font, font);
    EXPECT_EQ(h.engine().brightness, 50);
}

TEST(CommandsConnected, TheFileIsCheckedEveryTenthTickAndANewFontRedrawsEveryKey) {
    EngineHarness h;
    h.write_config("[keys.1]\nlabel = \"A\"\n");
    h.plug();
    h.start();
    const SteadyTime t0 = h.now();
    h.new_wire();
    h.new_log();
    h.write_config("font = \"/ersatz.ttf\"\n[keys.1]\nlabel = \"A\"\n");
    const timespec times[2] = {{1'600'000'100, 0}, {1'600'000'100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, h.config_path.c_str(), times, 0), 0);
    h.advance_to(t0 + milliseconds(450));  // the 10th tick sees the change
    h.advance_to(t0 + milliseconds(450) + kFileStill - milliseconds(1));
    EXPECT_TRUE(h.new_log().empty());
    h.advance_to(t0 + milliseconds(450) + kFileStill);  // the tick that reads it, still
    Texts log = h.new_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Config neu geladen.");
    EXPECT_EQ(count_images(h.new_wire()), 6u) << "a new font path draws every key again";
}

TEST_F(CommandsTest, ResultsOnKeys) {
    start("");
    Engine& e = h.engine();
    show_overlay(e, ControlId{ControlKind::Key, 2}, render::status_face(render::kStatusPending, "…"), seconds(12));
    h.event(event::ActionResult{"Taste 3", "OK", "Tastenkürzel x", true, ControlId{ControlKind::Key, 2}, true});
    EXPECT_TRUE(e.overlays.empty()) << "a quiet success removes the pending face";
    EXPECT_EQ(h.new_log(), (Texts{"Taste 3 → Tastenkürzel x"}));

    h.event(event::ActionResult{"Taste 3", "Fehler", "Tastenkürzel x: nein", false, ControlId{ControlKind::Key, 2}, true});
    EXPECT_EQ(e.overlays.at(2).face, render::status_face(render::kStatusFailure, "Fehler"));
    EXPECT_EQ(e.overlays.at(2).deadline, h.now() + milliseconds(2500));

    h.event(event::ActionResult{"Knopf 1", "OK", "x", true, ControlId{ControlKind::Button, 0}, false});
    h.event(event::ActionResult{"Test", "OK", "x", true, std::nullopt, false});
    EXPECT_EQ(e.overlays.size(), 1u) << "buttons and runs without a control only log";
    EXPECT_EQ(h.live->refreshes.size(), 4u) << "the VPN value is fetched again after every result";
}

TEST_F(CommandsTest, SequenceStepsRunLikeFiredActions) {
    start("");
    h.event(event::SequenceStep{"Taste 1", config::Action(config::action::Page{"start"}), ControlId{ControlKind::Key, 0}});
    EXPECT_EQ(h.new_log(), (Texts{"Taste 1 → Seite „Start“"}));
}

}  // namespace
}  // namespace vestrel::engine
