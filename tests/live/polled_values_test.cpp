// The value tables of the polled sources, and their fetches against fake
// programs and a scripted HTTP peer.
#include "live/polled_values.hpp"
#include "peer_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vestrel::live {
namespace {

using namespace std::chrono_literals;

// Checks how answers and failures become the text, symbol and tone of a key, first with tables for
// the value functions, then through compute_live_value with real processes and HTTP. The fetch
// tests replace the system programs with shell scripts in a temporary folder, or put the address
// of a local HTTP peer into the source or the GitLab URL. In both parts a failure ends as a value
// to show, not as an error. Expected values are built by v, which sets the third field to false.
LiveValue v(std::string text, std::string symbol, uint8_t tone) { return LiveValue{std::move(text), std::move(symbol), false, tone}; }

TEST(GitlabValue, PipelineStatusTable) {
    // The text is the last part of the project path. The status is matched exactly, so "Success"
    // falls through to the grey default, as do a number, a missing status and JSON that is not an
    // object; none of them may throw.
    const std::pair<std::string, LiveValue> cases[] = {
        {R"({"status":"success"})", v("projekt", "check-circle", 2)},
        {R"({"status":"failed"})", v("projekt", "x-circle", 3)},
        {R"({"status":"running"})", v("projekt", "arrows-clockwise", 4)},
        {R"({"status":"created"})", v("projekt", "hourglass-medium", 4)},
        {R"({"status":"pending"})", v("projekt", "hourglass-medium", 4)},
        {R"({"status":"preparing"})", v("projekt", "hourglass-medium", 4)},
        {R"({"status":"scheduled"})", v("projekt", "hourglass-medium", 4)},
        {R"({"status":"waiting_for_resource"})", v("projekt", "hourglass-medium", 4)},
        {R"({"status":"canceled"})", v("projekt", "minus-circle", 5)},
        {R"({"status":"Success"})", v("projekt", "minus-circle", 5)},
        {R"({"status":1})", v("projekt", "minus-circle", 5)},
        {R"({})", v("projekt", "minus-circle", 5)},
        {R"([1])", v("projekt", "minus-circle", 5)},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(gitlab_value("gruppe/projekt", nlohmann::json::parse(json)), expected) << json;
    }
}

TEST(GitlabValue, FailedLookups) {
    // This failure is told apart by its message: it looks like an unknown status, while other
    // messages give the warning symbol. The wording must therefore match what the pipeline lookup
    // reports.
    EXPECT_EQ(gitlab_value("gruppe/projekt", fail("noch keine Pipeline")), v("projekt", "minus-circle", 5));
    EXPECT_EQ(gitlab_value("a/b/c", fail("Token ungültig")), v("c", "warning-circle", 5));
    EXPECT_EQ(gitlab_value("1234", fail("keine Antwort (Timeout)")), v("1234", "warning-circle", 5));
    // Nothing follows the last slash, so the text is empty.
    EXPECT_EQ(gitlab_value("gruppe/", fail("x")), v("", "warning-circle", 5));
}

TEST(StatusValue, ByAnswer) {
    // The limit lies between 399 and 400. From 400 on the code itself is the text, and the body is
    // not shown.
    const std::pair<Result<net::HttpAnswer>, LiveValue> cases[] = {
        {fail("Connection refused"), v("Offline", "x-circle", 3)},
        {net::HttpAnswer{200, ""}, v("Online", "check-circle", 2)},
        {net::HttpAnswer{301, ""}, v("Online", "check-circle", 2)},
        {net::HttpAnswer{399, ""}, v("Online", "check-circle", 2)},
        {net::HttpAnswer{400, ""}, v("400", "x-circle", 3)},
        {net::HttpAnswer{404, "weg"}, v("404", "x-circle", 3)},
        {net::HttpAnswer{503, ""}, v("503", "x-circle", 3)},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(status_value(answer), expected) << expected.text;
}

TEST(VpnValue, ByState) {
    EXPECT_EQ(vpn_value(true), v("VPN an", "shield-check", 2));
    EXPECT_EQ(vpn_value(false), v("VPN aus", "shield-slash", 1));
    // A failed query is a third state, not the same as a VPN that is off.
    EXPECT_EQ(vpn_value(fail("Tailscale nicht gefunden")), v("Kein VPN", "shield-warning", 5));
}

TEST(MediaValue, ScriptAndOutputs) {
    EXPECT_EQ(media_script("Spotify"),
              "tell application \"Spotify\"\n"
              "if player state is stopped then return \"\"\n"
              "return (player state as text) & \"|\" & (name of current track) & \"|\" & (artist of current track)\n"
              "end tell");
    const LiveValue none = v("Keine Musik", "music-notes", 1);
    // The output is split at "|" and the parts are trimmed; without a title there is no music to
    // show. Only the exact word "playing" gives the pause symbol, so "Playing" counts as paused.
    // Control characters are replaced one by one, here the line break and the escape. A title of
    // 100 characters is cut to 63 plus the ellipsis, 64 in all.
    const std::pair<std::optional<Result<std::string>>, LiveValue> cases[] = {
        {std::nullopt, none},
        {Result<std::string>(fail("osascript meldet einen Fehler")), none},
        {Result<std::string>(std::string("playing|Titel|Künstler")), v("Titel", "pause", 0)},
        {Result<std::string>(std::string(" playing | Mit Blanks |K")), v("Mit Blanks", "pause", 0)},
        {Result<std::string>(std::string("paused|Titel|K")), v("Titel", "play", 1)},
        {Result<std::string>(std::string("Playing|Titel|K")), v("Titel", "play", 1)},
        {Result<std::string>(std::string("playing|Nur Titel")), v("Nur Titel", "pause", 0)},
        {Result<std::string>(std::string("playing|  |K")), none},
        {Result<std::string>(std::string("")), none},
        {Result<std::string>(std::string("stopped")), none},
        {Result<std::string>(std::string("playing|Eins\nZwei\x1b[2J|K")), v("Eins\uFFFDZwei\uFFFD[2J", "pause", 0)},
        {Result<std::string>("paused|" + std::string(100, 't') + "|K"), v(std::string(63, 't') + "…", "play", 1)},
    };
    for (const auto& [output, expected] : cases) EXPECT_EQ(media_value(output), expected) << expected.text;
    EXPECT_EQ(pushed_source_value(), v("", "house", 5));
}

// Fake programs of the system bridge: shell scripts in a folder.
struct FakePrograms : testing::Test {
    test::TempDir dir;
    LiveEnvironment env;
    FakePrograms() {
        // Succeeds only if the second argument is Music, so any other player counts as not
        // running.
        env.programs.pgrep = script("pgrep", "[ \"$2\" = \"Music\" ] && exit 0\nexit 1");
        // Saves its second argument, the script text, for the test to read. printf adds no line
        // break, so the file can be compared exactly.
        env.programs.osascript = script("osascript", "printf '%s' \"$2\" > \"$DIR/script.txt\"\necho 'paused|Ein Lied|Wer'");
        // Without candidates a Tailscale installed on the test machine is not found and cannot
        // change the result.
        env.programs.tailscale_candidates = {};
    }
    // Returns the path to put into the environment. Writing the same name again replaces the
    // program, which lets a test change its behaviour midway.
    std::string script(const std::string& name, const std::string& body) {
        dir.write(name, "#!/bin/sh\nDIR='" + dir.path().string() + "'\n" + body + "\n");
        // Without the execute permission the file could not be started as a program.
        std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
        return dir.file(name);
    }
    // URL and token stay empty because the sources tested here do not use them.
    LiveValue compute(const LiveSource& source, std::optional<std::string> vpn = std::nullopt) {
        return compute_live_value(source, "", "", vpn, env);
    }
};

TEST_F(FakePrograms, MediaAsksTheRunningPlayer) {
    EXPECT_EQ(compute(LiveSource{source::Media{}}), v("Ein Lied", "play", 1));
    // The script has to address the player that pgrep reported, not a fixed one.
    EXPECT_EQ(dir.read("script.txt"), media_script("Music"));
    env.programs.pgrep = script("pgrep", "exit 1");
    EXPECT_EQ(compute(LiveSource{source::Media{}}), v("Keine Musik", "music-notes", 1));
}

TEST_F(FakePrograms, VpnByTailscale) {
    const std::string running = script("tailscale", "echo '{\"BackendState\":\"Running\"}'");
    // The blanks around the command are trimmed before it is started.
    EXPECT_EQ(compute(LiveSource{source::Vpn{}}, " " + running + " "), v("VPN an", "shield-check", 2));
    const std::string stopped = script("tailscale-aus", "echo '{\"BackendState\":\"Stopped\"}'");
    EXPECT_EQ(compute(LiveSource{source::Vpn{}}, stopped), v("VPN aus", "shield-slash", 1));
    // Neither a command nor a candidate is given, so the program counts as not found.
    EXPECT_EQ(compute(LiveSource{source::Vpn{}}), v("Kein VPN", "shield-warning", 5));
}

TEST_F(FakePrograms, PushedSourcesAreNotFetched) {
    EXPECT_EQ(compute(LiveSource{source::HaEntity{"light.x"}}), v("", "house", 5));
    EXPECT_EQ(compute(LiveSource{source::Obs{}}), v("", "house", 5));
}

struct Peer : testing::Test {
    test::HttpPeer peer;
    LiveEnvironment env;
};

TEST_F(Peer, StatusProbeAsksTheAddress) {
    // Paths other than /da answer 404, so one peer serves both cases.
    peer.answer([](const test::RecordedRequest& r) { return test::ScriptedReply(r.target == "/da" ? 200 : 404); });
    const LiveSource up{source::Status{peer.base() + "/da"}};
    const LiveSource gone{source::Status{peer.base() + "/weg"}};
    EXPECT_EQ(compute_live_value(up, "", "", std::nullopt, env), v("Online", "check-circle", 2));
    EXPECT_EQ(compute_live_value(gone, "", "", std::nullopt, env), v("404", "x-circle", 3));
    const auto r = peer.requests().at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("PRIVATE-TOKEN"), std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    // Nothing listens on this port, so the connection fails and no status code arrives.
    const LiveSource closed{source::Status{"http://127.0.0.1:" + std::to_string(test::free_port()) + "/"}};
    EXPECT_EQ(compute_live_value(closed, "", "", std::nullopt, env), v("Offline", "x-circle", 3));
    // An address that is not HTTP shows as offline, even if the file exists.
    const LiveSource file{source::Status{"file:///etc/hostname"}};
    EXPECT_EQ(compute_live_value(file, "", "", std::nullopt, env), v("Offline", "x-circle", 3));
}

TEST_F(Peer, TheProbeGivesUpAfterEightSeconds) {
    // The reply takes 11 s, longer than the probe waits; had it been waited for, the value would
    // be Online.
    peer.answer([](const test::RecordedRequest&) { return test::ScriptedReply(200, "", {}, 11s); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(compute_live_value(LiveSource{source::Status{peer.base()}}, "", "", std::nullopt, env),
              v("Offline", "x-circle", 3));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the probe really waited and did not fail early for another
    // reason; the upper one leaves 1.5 s for a slow machine.
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 9500ms);
}

TEST_F(Peer, GitlabValueFromTheNewestPipeline) {
    peer.answer([](const test::RecordedRequest& r) {
        // The slashes in project and branch must arrive as %2F, or they would split the path. A
        // target that differs in any way gets the empty list, and the value below would then show
        // minus-circle instead of x-circle.
        if (r.target == "/api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1&ref=feature%2Fx") {
            return test::ScriptedReply(200, R"([{"id":3,"status":"failed"}])");
        }
        return test::ScriptedReply(200, "[]");
    });
    const LiveSource branch{source::Gitlab{"gruppe/projekt", "feature/x"}};
    const LiveSource other{source::Gitlab{"gruppe/leer", std::nullopt}};
    // The base URL ends in a slash here and in the next call does not; both have to give a path
    // without a double slash.
    EXPECT_EQ(compute_live_value(branch, peer.base() + "/", "tok", std::nullopt, env), v("projekt", "x-circle", 3));
    // An empty list means there is no pipeline yet, which is not shown as a warning.
    EXPECT_EQ(compute_live_value(other, peer.base(), "tok", std::nullopt, env), v("leer", "minus-circle", 5));
    EXPECT_EQ(compute_live_value(other, peer.base(), " ", std::nullopt, env), v("leer", "warning-circle", 5));
    EXPECT_EQ(peer.requests().size(), 2u);  // a blank token sends nothing
}

}  // namespace
}  // namespace vestrel::live
