// The queries and AppleScript calls through fake programs that record their
// arguments and print canned answers.
#include "system/system_queries.hpp"

#include "script_dir.hpp"

#include <gtest/gtest.h>

namespace vestrel::system {
namespace {

using vestrel::testing::ScriptDir;
using Args = std::vector<std::string>;

// Shared fixture for the query tests. A test installs small shell scripts in its ScriptDir, passes
// `programs` to the function under test, and then checks both the returned value and the arguments
// the script recorded. Nothing is installed at the start, so a program that a test leaves out
// behaves as one that cannot be started.
class QueryTest : public ::testing::Test {
protected:
    // Must stay declared before `programs`: members are initialised in declaration order, and
    // missing_programs() reads this folder to build its paths.
    ScriptDir dir;
    SystemPrograms programs = missing_programs();

    // Every program points into the empty test folder.
    SystemPrograms missing_programs() const {
        // A default SystemPrograms already names real install locations, at least for Tailscale.
        // Each path used here is overwritten so that a test cannot start a program installed on
        // the machine running it.
        SystemPrograms p;
        p.sh = dir.file("sh");
        p.open = dir.file("open");
        p.osascript = dir.file("osascript");
        p.lsappinfo = dir.file("lsappinfo");
        p.ioreg = dir.file("ioreg");
        p.pgrep = dir.file("pgrep");
        p.tailscale_candidates = {dir.file("ts1"), dir.file("ts2")};
        return p;
    }
};

// ---------------------------------------------------------------- hotkeys

TEST_F(QueryTest, HotkeyRunsOsascriptWithTheLine) {
    // Records the arguments and exits successfully, which is all run_hotkey needs to report
    // success.
    dir.recorder("osascript");
    ASSERT_TRUE(run_hotkey(programs, "cmd+Shift+M").ok());
    // The whole AppleScript travels as one argument after -e. Modifier names are matched without
    // regard to case, and the key is sent in lower case: "cmd+Shift+M" becomes keystroke "m" with
    // command and shift down.
    EXPECT_EQ(dir.args_of("osascript"),
              (Args{"-e", "tell application \"System Events\" to keystroke \"m\" using {command down, shift down}"}));
}

TEST_F(QueryTest, HotkeyFailuresMentionThePermission) {
    const std::string hint = " – falls macOS nachfragt: vestrel unter Datenschutz → Bedienungshilfen erlauben";

    // "ctrl+f5" is a valid hotkey, so the failure comes from starting osascript and not from
    // reading the text.
    auto missing = run_hotkey(programs, "ctrl+f5");
    ASSERT_FALSE(missing.ok());
    // Comparing the chain and not full() proves that there is exactly one entry, with the hint
    // appended to it.
    EXPECT_EQ(missing.error().chain, Args{programs.osascript + " ließ sich nicht starten" + hint})
        << "the start error's cause is dropped";

    // When the program does start but exits with 1, its stderr becomes the message. The newline
    // written by echo has to be removed before the hint is attached.
    dir.script("osascript", "echo 'execution error: nicht erlaubt (1002)' >&2; exit 1");
    auto refused = run_hotkey(programs, "ctrl+f5");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "execution error: nicht erlaubt (1002)" + hint);
}

TEST_F(QueryTest, ABadHotkeyTextRunsNothing) {
    // The recorder would leave an osascript.args file if it were started, so the missing file at
    // the end proves that the text is rejected before any process runs.
    dir.recorder("osascript");
    auto r = run_hotkey(programs, "cmd+shift");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "im Tastenkürzel fehlt die Taste, z. B. cmd+shift+m");
    EXPECT_FALSE(dir.exists("osascript.args"));
}

// ---------------------------------------------------------------- media

// pgrep answers 0 for the names listed in the file "running".
void fake_pgrep(const ScriptDir& dir, const std::string& running) {
    dir.write("running", running);
    // The name arrives as $2, after -x. grep -x compares whole lines, and as the last command its
    // exit status becomes the answer. The number is printed in either case, so only the exit
    // status can tell a running program from an absent one.
    dir.recorder("pgrep", "echo 4711; grep -qx \"$2\" \"$DIR/running\"");
}

TEST_F(QueryTest, RunningMediaApp) {
    // A pgrep that cannot be started counts as no player running; the result type has no room for
    // an error.
    EXPECT_EQ(running_media_app(programs), std::nullopt) << "pgrep missing";

    fake_pgrep(dir, "Spotify\nMusic\n");
    EXPECT_EQ(running_media_app(programs), "Spotify");
    // With both players running, Spotify wins and the search stops there: no second pgrep call for
    // Music is recorded.
    EXPECT_EQ(dir.args_of("pgrep"), (Args{"-x", "Spotify"}));

    fake_pgrep(dir, "Music\n");
    EXPECT_EQ(running_media_app(programs), "Music");

    fake_pgrep(dir, "Safari\n");
    // Recorded arguments pile up over successive runs, so the file is deleted to leave only those
    // of the next lookup.
    std::filesystem::remove(dir.file("pgrep.args"));
    EXPECT_EQ(running_media_app(programs), std::nullopt);
    // Spotify is asked for first, then Music, each in a pgrep call of its own.
    EXPECT_EQ(dir.args_of("pgrep"), (Args{"-x", "Spotify", "-x", "Music"}));
}

TEST_F(QueryTest, TellApplicationSendsTheVerbToTheRunningPlayer) {
    const std::pair<config::MediaCommand, const char*> verbs[] = {
        {config::MediaCommand::PlayPause, "playpause"},
        {config::MediaCommand::Next, "next track"},
        {config::MediaCommand::Previous, "previous track"},
    };
    fake_pgrep(dir, "Music\n");
    for (auto [command, verb] : verbs) {
        // Without this, the arguments of the previous verb would still be in the file and the
        // comparison below would fail from the second round on.
        std::filesystem::remove(dir.file("osascript.args"));
        dir.recorder("osascript");
        auto r = tell_application(programs, command);
        ASSERT_TRUE(r.ok()) << r.error().full();
        // On success the result carries the name of the player that received the verb.
        EXPECT_EQ(*r, "Music");
        EXPECT_EQ(dir.args_of("osascript"), (Args{"-e", std::string("tell application \"Music\" to ") + verb}));
    }
}

TEST_F(QueryTest, TellApplicationErrors) {
    // An empty list makes grep fail for both names, so no player is found and osascript, which is
    // not installed here, is never needed.
    fake_pgrep(dir, "");
    auto none = tell_application(programs, config::MediaCommand::Next);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "weder Spotify noch Musik läuft");

    fake_pgrep(dir, "Spotify\n");
    dir.script("osascript", "echo 'Spotify got an error' >&2; exit 1");
    auto failed = tell_application(programs, config::MediaCommand::PlayPause);
    ASSERT_FALSE(failed.ok());
    // The message is the plain stderr text. Unlike run_hotkey, no permission hint is added.
    EXPECT_EQ(failed.error().full(), "Spotify got an error");
}

// ---------------------------------------------------------------- front app

TEST_F(QueryTest, FrontAppNameFromTheSecondAnswer) {
    // The value is what follows the first equals sign, so "a=b" survives whole. Outer blanks and
    // quotes are stripped, and quotes are optional, as Finder shows. [ NULL ], an empty value and
    // a line without an equals sign all give no name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\"LSDisplayName\"=\"Safari\"", "Safari"},
        {"\"LSDisplayName\" = \"Visual Studio Code\"  ", "Visual Studio Code"},
        {"\"LSDisplayName\"=\"a=b\"", "a=b"},
        {"\"LSDisplayName\"=Finder", "Finder"},
        {"\"LSDisplayName\"=[ NULL ]", std::nullopt},
        {"\"LSDisplayName\"=\"\"", std::nullopt},
        {"\"LSDisplayName\"=", std::nullopt},
        {"kein Gleichheitszeichen", std::nullopt},
    };
    // The lookup takes two runs: "front" yields an identifier, padded with blanks here, and the
    // second run asks for that identifier's name. Only the second answer changes from case to
    // case.
    dir.recorder("lsappinfo",
                 "if [ \"$1\" = front ]; then echo ' ASN:0x0-0x1a01a: '; else cat \"$DIR/answer\"; fi");
    for (const auto& [answer, expected] : cases) {
        dir.write("answer", answer + "\n");
        EXPECT_EQ(front_app_name(programs), expected) << answer;
    }
    const Args args = dir.args_of("lsappinfo");
    ASSERT_GE(args.size(), 5u);
    // The identifier is passed on trimmed. Only the first five arguments are compared because
    // later cases append theirs to the same file; the size check above keeps begin() + 5 within
    // range.
    EXPECT_EQ(Args(args.begin(), args.begin() + 5), (Args{"front", "info", "-only", "name", "ASN:0x0-0x1a01a:"}));
}

TEST_F(QueryTest, FrontAppNameIsNoneWhenAnyRunFails) {
    EXPECT_EQ(front_app_name(programs), std::nullopt) << "lsappinfo missing";
    // The second run prints a usable name but exits with 1, so the exit status must outweigh the
    // output.
    dir.script("lsappinfo", "[ \"$1\" = front ] && echo ASN:1 && exit 0; echo '\"LSDisplayName\"=\"X\"'; exit 1");
    EXPECT_EQ(front_app_name(programs), std::nullopt);
    dir.script("lsappinfo", "exit 2");
    EXPECT_EQ(front_app_name(programs), std::nullopt);
}

// ---------------------------------------------------------------- screen lock

TEST_F(QueryTest, ScreenLockedFromTheRegistryRoot) {
    // Unknown is a third state besides locked and unlocked, kept for the case that ioreg gave no
    // valid answer.
    EXPECT_EQ(screen_locked(programs), kScreenUnknown) << "ioreg missing";

    // Locked requires <true/> right after the key, with nothing but whitespace between them. The
    // first occurrence of the key decides, so false followed by true stays unlocked. A missing key
    // or empty output from a successful run also means unlocked.
    const std::pair<std::string, uint8_t> cases[] = {
        {"<dict>\n\t<key>CGSSessionScreenIsLocked</key>\n\t<true/>\n</dict>", kScreenLocked},
        {"<key>CGSSessionScreenIsLocked</key><true/>", kScreenLocked},
        {"<key>CGSSessionScreenIsLocked</key>\n\t<false/>", kScreenUnlocked},
        {"<key>CGSSessionScreenIsLocked</key> x <true/>", kScreenUnlocked},
        {"<key>Other</key><true/>", kScreenUnlocked},
        {"<key>CGSSessionScreenIsLocked</key><false/><key>CGSSessionScreenIsLocked</key><true/>", kScreenUnlocked},
        {"", kScreenUnlocked},
    };
    dir.recorder("ioreg", "cat \"$DIR/plist\"");
    for (const auto& [plist, expected] : cases) {
        dir.write("plist", plist);
        EXPECT_EQ(screen_locked(programs), expected) << plist;
    }
    const Args args = dir.args_of("ioreg");
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"-n", "Root", "-d1", "-a"}));

    // The output alone would mean locked; the failing exit status turns it into unknown.
    dir.script("ioreg", "echo '<key>CGSSessionScreenIsLocked</key><true/>'; exit 1");
    EXPECT_EQ(screen_locked(programs), kScreenUnknown);
}

TEST_F(QueryTest, ScreenLockedReadsALargePlist) {
    // ioreg's answer is far larger than a pipe holds.
    dir.script("ioreg",
               "head -c 300000 /dev/zero | tr '\\0' ' '\n"
               "echo '<key>CGSSessionScreenIsLocked</key>'; echo '<true/>'");
    // The key comes after 300,000 blanks, so the answer is right only if the output is read to its
    // end. A caller that waited for the exit before reading would hang, since the child blocks on
    // the full pipe.
    EXPECT_EQ(screen_locked(programs), kScreenLocked);
}

// ---------------------------------------------------------------- Tailscale

TEST_F(QueryTest, FindTailscale) {
    auto configured = find_tailscale(programs, std::string("  /pfad/zu/tailscale \t"));
    ASSERT_TRUE(configured.ok());
    EXPECT_EQ(*configured, "/pfad/zu/tailscale") << "trimmed, not checked";

    // A blank setting counts as none, so the candidates are tried; neither exists yet, which gives
    // the error.
    auto none = find_tailscale(programs, std::string("   "));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "Tailscale nicht gefunden – trag den Pfad zum Programm unter „Dienste“ ein");

    // An empty file is enough for a candidate to be found. ts1 is still absent, so the search
    // moves on to ts2.
    dir.write("ts2", "");
    EXPECT_EQ(*find_tailscale(programs, std::nullopt), dir.file("ts2"));
    dir.write("ts1", "");
    // Both candidates exist now and the earlier one wins. An empty setting is treated like
    // std::nullopt.
    EXPECT_EQ(*find_tailscale(programs, std::string("")), dir.file("ts1"));

    EXPECT_EQ(SystemPrograms{}.tailscale_candidates,
              (Args{"/Applications/Tailscale.app/Contents/MacOS/Tailscale", "/opt/homebrew/bin/tailscale",
                    "/usr/local/bin/tailscale", "/usr/bin/tailscale"}));
}

// A Tailscale client whose state lives in the file "state"; "status --json"
// prints it as BackendState, "up" and "down" change it.
std::string fake_tailscale(const ScriptDir& dir, const std::string& state) {
    dir.write("state", state);
    // The command substitution drops the newline that echo writes into the state file, so
    // BackendState is exactly "Running" or "Stopped". The returned path serves as the configured
    // path in the calls under test.
    return dir.recorder("tailscale",
                        "case \"$1\" in\n"
                        "status) printf '{\"Version\":\"1.0\",\"BackendState\":\"%s\"}\\n' \"$(cat \"$DIR/state\")\";;\n"
                        "up) echo Running > \"$DIR/state\";;\n"
                        "down) echo Stopped > \"$DIR/state\";;\n"
                        "esac");
}

TEST_F(QueryTest, TailscaleStatus) {
    const auto ts = fake_tailscale(dir, "Running");
    auto running = tailscale_status(programs, ts);
    ASSERT_TRUE(running.ok()) << running.error().full();
    EXPECT_TRUE(*running);
    EXPECT_EQ(dir.args_of("tailscale"), (Args{"status", "--json"}));

    // The comparison is case-sensitive: "running" does not count as connected.
    for (const char* other : {"Stopped", "NeedsLogin", "running"}) {
        dir.write("state", other);
        EXPECT_FALSE(*tailscale_status(programs, ts)) << other;
    }
}

TEST_F(QueryTest, TailscaleAnswersThatAreNotRunning) {
    // Valid JSON of an unexpected shape is a successful "not running", not an error. Only an
    // object whose BackendState is the string "Running" gives true; other members are ignored.
    const std::pair<std::string, bool> answers[] = {
        {"[\"BackendState\", \"Running\"]", false},
        {"{\"BackendState\": 1}", false},
        {"{}", false},
        {"\"Running\"", false},
        {"{\"BackendState\":\"Running\",\"Self\":{}}", true},
    };
    const auto ts = dir.script("tailscale", "cat \"$DIR/answer\"");
    for (const auto& [answer, expected] : answers) {
        dir.write("answer", answer);
        auto r = tailscale_status(programs, ts);
        ASSERT_TRUE(r.ok()) << answer;
        EXPECT_EQ(*r, expected) << answer;
    }

    dir.write("answer", "kein JSON");
    auto bad = tailscale_status(programs, ts);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().outer(), "Antwort von Tailscale nicht lesbar");
    EXPECT_EQ(bad.error().chain.size(), 2u) << "the JSON error is the cause";

    // Running, but nested 300,000 levels deep: refused before it is read.
    dir.write("answer", R"({"BackendState":"Running","x":)" + std::string(300'000, '[') +
                            std::string(300'000, ']') + "}");
    auto deep = tailscale_status(programs, ts);
    ASSERT_FALSE(deep.ok());
    // full() joins the chain with ": ", so the depth refusal appears as the cause behind the same
    // outer message as a syntax error.
    EXPECT_EQ(deep.error().full(), "Antwort von Tailscale nicht lesbar: mehr als 256 Ebenen tief verschachtelt");

    // A failing exit reports stderr directly, without the message about an unreadable answer.
    const auto failing = dir.script("failing", "echo 'failed to connect to local tailscaled' >&2; exit 1");
    auto down = tailscale_status(programs, failing);
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error().full(), "failed to connect to local tailscaled");

    // With no configured path and neither ts1 nor ts2 in the folder, the error of find_tailscale
    // is passed through.
    auto missing = tailscale_status(programs, std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "Tailscale nicht gefunden – trag den Pfad zum Programm unter „Dienste“ ein");
}

TEST_F(QueryTest, ToggleVpnSwitchesToTheOppositeState) {
    const auto ts = fake_tailscale(dir, "Running");
    auto off = toggle_vpn(programs, ts);
    ASSERT_TRUE(off.ok()) << off.error().full();
    EXPECT_FALSE(*off);
    // One status query picks the direction and one command follows. No second query is made, so
    // the returned state is the one requested, not one read back.
    EXPECT_EQ(dir.args_of("tailscale"), (Args{"status", "--json", "down"}));

    // The fake's "down" stored Stopped, so this second toggle reads that state and switches up.
    auto on = toggle_vpn(programs, ts);
    ASSERT_TRUE(on.ok());
    EXPECT_TRUE(*on);
    dir.write("state", "NeedsLogin");
    EXPECT_TRUE(*toggle_vpn(programs, ts)) << "anything but Running is switched up";
}

TEST_F(QueryTest, ToggleVpnReportsAFailingSwitch) {
    // Status succeeds and says Stopped, which selects "up"; that call falls through to the second
    // line and fails, and its stderr must reach the caller.
    const auto ts = dir.script("tailscale",
                               "[ \"$1\" = status ] && echo '{\"BackendState\":\"Stopped\"}' && exit 0\n"
                               "echo 'up: permission denied' >&2; exit 1");
    auto r = toggle_vpn(programs, ts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "up: permission denied");
}

}  // namespace
}  // namespace vestrel::system
