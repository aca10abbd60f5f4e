/*
 * Runs the OBS client over real loopback connections against a scripted peer and checks what it
 * mirrors, sends and reports. A test sets up the peer's model, configures the client and then
 * polls the client's snapshot, since the connection works on the runtime's two threads while the
 * test body runs on its own. Peer events and key actions change the mirror, the notifier count and
 * the results in the event channel. Most checks first wait for an effect that must come last, so
 * that everything before it has been handled. The final test drives the connection loop directly,
 * without a client around it.
 */
#include "net/obs_connection.hpp"

#include "net/obs_requests.hpp"
#include "net_test_util.hpp"
#include "obs_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace vestrel::net {
namespace {

using namespace testing;
using config::ObsCommand;
namespace status = live::service_status;

// Statuses are compared with their text, so a new wording in the client has to be made here too.
const std::string kRefused = "Anmeldung abgelehnt – stimmt das Passwort?";

// The order of scenes and inputs matters, because the mirror and the mute requests are checked in
// this order. One input is muted and one is not, and recording runs, so these values cannot all
// pass as defaults.
ObsModel studio() {
    ObsModel m;
    m.scenes = {"Kamera", "Bildschirm", "Pause"};
    m.program_scene = "Bildschirm";
    m.inputs = {"Mikro", "Desktop"};
    m.muted = {{"Mikro", true}, {"Desktop", false}};
    m.recording = true;
    return m;
}

// An OBS client on a runtime, with short pauses and a counting notifier.
// Opening has all the time a loaded machine needs: an attempt that timed out
// would count as a second connection where a test expects one.
class ObsConnection : public ::testing::Test {
protected:
    ObsConnection() {
        // A test that needs other pauses changes them before it calls configure.
        client.timings = ObsTimings{.open_timeout = 60'000ms, .retry_pause = 1000ms};
    }

    // Each call hands over a new notifier, but all of them share one counter, so the count runs on
    // across restarts.
    void configure(const std::string& address, const std::string& password = "") {
        obs_configure(client, config::Obs{address, password}, notified.notifier(), runtime.io);
    }
    live::ServiceStatus status() const { return obs_status(client); }
    // Polling with a 2 ms step can miss a status that is soon replaced. Wait here only for one
    // that lasts, such as a failure during the retry pause.
    bool status_becomes(const live::ServiceStatus& s) {
        return eventually([&] { return status() == s; });
    }
    // Runs an `obs` action to its ActionResult.
    engine::event::ActionResult act(ObsCommand command, std::optional<std::string> name,
                                    std::chrono::milliseconds timeout = kObsReplyTimeout) {
        // The label and the control come back unchanged in the result, which lets a test compare
        // the whole ActionResult.
        obs_request_task(runtime.io, obs_action_request(client, command, name), events.sender, "Taste",
                         config::ControlId{config::ControlKind::Key, 2}, false, timeout);
        // This takes the next event in the channel, whichever request caused it. No earlier
        // request may still be waiting for its answer, or its result would be mistaken for this
        // one.
        auto result = events.next_result();
        EXPECT_TRUE(result.has_value());
        // After a missing result the test goes on with an empty one and fails in its comparisons
        // instead of throwing.
        return result.value_or(engine::event::ActionResult{});
    }

    // Declared first and so destroyed last: the io_context outlives the client, which is destroyed
    // first while the workers still run.
    Runtime runtime;
    NotifyCounter notified;
    EngineEvents events;
    ObsClient client = obs_client_new();
};

// A missing field becomes an empty string, so a malformed request shows up as a difference in the
// list and not as an exception.
std::vector<std::string> ids_and_types(const std::vector<Json>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.value("requestId", "") + " " + r.value("requestType", ""));
    return out;
}

TEST_F(ObsConnection, IdentifiesWithoutAuthenticationAndMirrorsTheState) {
    ObsPeer obs(studio());
    configure(obs.address(), "wird-nicht-gebraucht");
    ASSERT_TRUE(status_becomes(status::Connected{""}));
    // Connected does not yet mean that the lists have arrived. The mute requests are the last of
    // the seven sent on connecting, so the tests take both mute states as the sign that the mirror
    // is filled.
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));

    auto identify = obs.identifies().at(0);
    // Comparing the whole object also proves that no authentication is sent when the peer does not
    // ask for it, although a password is configured.
    EXPECT_EQ(identify, (Json{{"rpcVersion", 1}, {"eventSubscriptions", 77}}));
    EXPECT_EQ(ids_and_types(obs.requests()),
              (std::vector<std::string>{"auto-1 GetSceneList", "auto-2 GetInputList", "auto-3 GetRecordStatus",
                                        "auto-4 GetStreamStatus", "auto-5 GetVirtualCamStatus",
                                        "mute:Mikro GetInputMute", "mute:Desktop GetInputMute"}));
    EXPECT_EQ(obs.requests().at(5)["requestData"], (Json{{"inputName", "Mikro"}}));
    // A request without parameters still carries an empty object.
    EXPECT_EQ(obs.requests().at(0)["requestData"], Json::object());

    live::ObsState expected;
    expected.status = status::Connected{""};
    expected.program_scene = "Bildschirm";
    expected.scenes = {"Kamera", "Bildschirm", "Pause"};
    expected.inputs = {"Mikro", "Desktop"};
    expected.input_muted = {{"Mikro", true}, {"Desktop", false}};
    expected.record_active = true;
    EXPECT_EQ(obs_snapshot(client), expected);
    // Each call comes after the state it announces.
    EXPECT_TRUE(eventually([&] { return notified.value() >= 2; })) << notified.value();
}

TEST_F(ObsConnection, AnswersTheChallengeWithThePassword) {
    ObsModel m = studio();
    m.ask_auth = true;
    ObsPeer obs(m);
    configure(obs.address(), kObsExamplePassword);
    ASSERT_TRUE(status_becomes(status::Connected{""}));
    // The expected answer belongs to the example password; the two constants can only change
    // together.
    EXPECT_EQ(obs.identifies().at(0)["authentication"], kObsExampleAuth);
}

TEST_F(ObsConnection, WrongPasswordFailsAndTriesAgainAfterThePause) {
    ObsModel m = studio();
    m.ask_auth = true;
    ObsPeer obs(m);
    client.timings.retry_pause = 200ms;
    // The second attempt can only start after the first has failed and the
    // pause has passed, so at least the pause lies between configuring and
    // the second connection (measured from before: a slow poll cannot
    // shorten it).
    const auto configured_at = std::chrono::steady_clock::now();
    configure(obs.address(), "falsch");
    ASSERT_TRUE(status_becomes(status::Failed{kRefused}));
    // The repeated failure has the same status as the first, so the second attempt is recognised
    // by the peer's count of connections.
    ASSERT_TRUE(eventually([&] { return obs.ws().accepted() >= 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - configured_at, 200ms);
    // Fixing the password reconnects at once.
    configure(obs.address(), kObsExamplePassword);
    EXPECT_TRUE(status_becomes(status::Connected{""}));
}

TEST_F(ObsConnection, EventsUpdateTheMirrorAndAskForFreshLists) {
    ObsPeer obs(studio());
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));

    // The new list also lacks "Pause". Renaming in place would leave Kamera, Tafel, Pause, so only
    // a newly fetched list can give the expected two scenes.
    obs.change([](ObsModel& m) { m.scenes = {"Kamera", "Tafel"}; });
    obs.emit("SceneNameChanged", {{"oldSceneName", "Bildschirm"}, {"sceneName", "Tafel"}});
    EXPECT_TRUE(eventually([&] { return obs_snapshot(client).scenes == std::vector<std::string>{"Kamera", "Tafel"}; }));
    // Indexes 0 to 6 are the seven requests sent on connecting, so index 7 is the first one caused
    // by the event.
    EXPECT_EQ(ids_and_types(obs.requests()).at(7), "auto-6 GetSceneList");

    obs.change([](ObsModel& m) {
        m.inputs.push_back("Gitarre");
        m.muted["Gitarre"] = false;
    });
    obs.emit("InputCreated", {{"inputName", "Gitarre"}});
    // The event names the input but not its mute state; the entry appears only after the client
    // has asked for that too.
    EXPECT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.contains("Gitarre"); }));

    obs.emit("StreamStateChanged", {{"outputActive", true}});
    // Recording was active, so this shows that a value other than true sets the state to false and
    // is not skipped.
    obs.emit("RecordStateChanged", {{"outputActive", "yes"}});  // only JSON true counts
    obs.emit("VirtualcamStateChanged", {{"outputActive", true}});
    obs.emit("InputMuteStateChanged", {{"inputName", "Desktop"}, {"inputMuted", true}});
    // A name that is not a string empties the program scene. It is sent last, so once the scene is
    // empty the four events before it have been applied.
    obs.emit("CurrentProgramSceneChanged", {{"sceneName", 5}});
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).program_scene.empty(); }));
    auto s = obs_snapshot(client);
    EXPECT_TRUE(s.stream_active);
    EXPECT_FALSE(s.record_active);
    EXPECT_TRUE(s.virtual_cam_active);
    EXPECT_TRUE(s.input_muted.at("Desktop"));

    // Each mark counts what the events before it called.
    notified.mark_when([&] { return obs_snapshot(client).program_scene == "Tafel"; });
    obs.emit("CurrentProgramSceneChanged", {{"sceneName", "Tafel"}});
    const std::optional<int> before = notified.calls_before_mark();
    ASSERT_TRUE(before);
    notified.mark_when([&] { return obs_snapshot(client).program_scene == "Kamera"; });
    obs.emit("ExitStarted", Json::object());  // not one of ours: no notifier call
    obs.emit("CurrentProgramSceneChanged", {{"sceneName", "Kamera"}});
    // The count is not reset between marks. If "Tafel" was call n, the first result is n - 1;
    // "Kamera" is then call n + 1 and gives n, one more. A call for ExitStarted would make it two
    // more.
    EXPECT_EQ(notified.calls_before_mark(), *before + 1) << "only the mark \"Tafel\" called";
}

// An event nested far deeper than any of OBS's: ignored like any text that
// is not JSON, and the connection goes on.
TEST_F(ObsConnection, ADeeplyNestedMessageIsIgnoredAndTheConnectionGoesOn) {
    ObsPeer obs(studio());
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));

    // 300,000 arrays inside each other, all closed again.
    const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    // Apart from its depth the text is well-formed, and it would switch recording off if it were
    // read. The unchanged record state below therefore proves that it was ignored.
    const std::string event =
        R"({"op": 5, "d": {"eventType": "RecordStateChanged", "eventData": {"outputActive": false, "x": )" + deep +
        "}}}";
    obs.ws().each([&](PeerConnection& c) { c.send(event); });
    // Sent after the deep event on the same connection, so its effect shows that the client is
    // past that event.
    obs.emit("StreamStateChanged", {{"outputActive", true}});
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).stream_active; }));
    EXPECT_TRUE(obs_snapshot(client).record_active) << "the deep event was read";
    EXPECT_EQ(status(), live::ServiceStatus(status::Connected{""}));
    EXPECT_EQ(obs.ws().accepted(), 1);
}

TEST_F(ObsConnection, ActionsAreAnsweredRefusedOrTimeOut) {
    ObsModel m = studio();
    // The peer receives this request but leaves it unanswered.
    m.withheld = {"ToggleStream"};
    ObsPeer obs(m);
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));

    auto ok = act(ObsCommand::Record, std::nullopt);
    EXPECT_EQ(ok, (engine::event::ActionResult{"Taste", "OK", "OBS: ToggleRecord", true,
                                               config::ControlId{config::ControlKind::Key, 2}, false}));
    // Numbered requests share one counter: auto-1 to auto-5 came on connecting, the mute requests
    // carry names instead, so the first action gets 6.
    EXPECT_EQ(obs.requests().back()["requestId"], "call-6");
    EXPECT_TRUE(eventually([&] { return !obs_snapshot(client).record_active; }));  // from OBS's event

    auto refused = act(ObsCommand::Scene, "Nirgends");
    EXPECT_EQ(refused.short_text, "Fehler");
    EXPECT_EQ(refused.log, "OBS: SetCurrentProgramScene: No source was found by the name of `Nirgends`.");
    EXPECT_FALSE(refused.success);

    // The blanks around the key's name are dropped before the request, otherwise OBS would not
    // find the input. Desktop starts unmuted, so the toggle mutes it.
    auto muted = act(ObsCommand::Mute, " Desktop ");
    EXPECT_EQ(muted.log, "OBS: ToggleInputMute");
    EXPECT_TRUE(eventually([&] {
        return obs_key_face(client, ObsCommand::Mute, "Desktop") == live::LiveValue{"Stumm", "microphone-slash", false, 3};
    }));

    auto silent = act(ObsCommand::Stream, std::nullopt, 200ms);
    EXPECT_EQ(silent.short_text, "Timeout");
    EXPECT_EQ(silent.log, "OBS: ToggleStream: keine Antwort");
}

// OBS's names reach the window's pickers and are compared with the keys'
// names, its comments reach the log: none of their control characters gets
// in, and a mute state is still asked for by the name OBS gave.
TEST_F(ObsConnection, NamesAndCommentsOfObsAreTakenInHarmless) {
    const std::string long_name(300, 'x');
    ObsModel m;
    m.scenes = {"Kamera\n2", "Pause\x1b[2J", long_name};
    m.program_scene = "Pause\x1b[2J";
    m.inputs = {"Mikro\r"};
    m.muted = {{"Mikro\r", true}};
    ObsPeer obs(m);
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 1; }));

    auto s = obs_snapshot(client);
    // Each control character becomes one U+FFFD, and the printable rest of an escape sequence
    // stays. The 300 letters are cut to 254 plus the ellipsis, 255 characters in all.
    EXPECT_EQ(s.scenes, (std::vector<std::string>{"Kamera\uFFFD2", "Pause\uFFFD[2J", std::string(254, 'x') + "…"}));
    EXPECT_EQ(s.program_scene, "Pause\uFFFD[2J");
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"Mikro\uFFFD"}));
    EXPECT_EQ(s.input_muted, (std::map<std::string, bool>{{"Mikro\uFFFD", true}}));
    // The mirror holds the cleaned name, but the request must use the original one, since OBS
    // knows no other.
    EXPECT_EQ(obs.requests().back()["requestData"], (Json{{"inputName", "Mikro\r"}}));

    // The event brings the original name, which has to be cleaned in the same way to reach the
    // existing entry. Otherwise the map would gain a second one and differ below.
    obs.emit("InputMuteStateChanged", {{"inputName", "Mikro\r"}, {"inputMuted", false}});
    obs.emit("CurrentProgramSceneChanged", {{"sceneName", "Kamera\n2"}});
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).program_scene == "Kamera\uFFFD2"; }));
    EXPECT_EQ(obs_snapshot(client).input_muted, (std::map<std::string, bool>{{"Mikro\uFFFD", false}}));

    // OBS quotes the name it did not find in its comment.
    auto refused = act(ObsCommand::Scene, "Nir\r\ngends\x1b[31m");
    EXPECT_EQ(refused.log,
              "OBS: SetCurrentProgramScene: No source was found by the name of `Nir\uFFFD\uFFFDgends\uFFFD[31m`.");
    auto long_refusal = act(ObsCommand::Scene, std::string(1000, 'y'));
    // The limit applies to OBS's comment without the prefix before it: 36 characters up to the
    // backquote, 263 letters and the ellipsis make 300. The closing backquote is cut off.
    EXPECT_EQ(long_refusal.log,
              "OBS: SetCurrentProgramScene: No source was found by the name of `" + std::string(263, 'y') + "…");
}

TEST_F(ObsConnection, CloseAfterIdentifiedClearsTheStateAndDropsPendingActions) {
    ObsModel m = studio();
    m.withheld = {"ToggleVirtualCam"};
    ObsPeer obs(m);
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));

    obs_request_task(runtime.io, obs_action_request(client, ObsCommand::VirtualCam, std::nullopt), events.sender,
                     "Taste", std::nullopt, false, 3'600'000ms);
    // The request must have reached the peer before the close, or the test would not cover an
    // action that is waiting for its answer.
    ASSERT_TRUE(eventually([&] { return ids_and_types(obs.requests()).back() == "call-6 ToggleVirtualCam"; }));
    obs.ws().each([](PeerConnection& c) { c.close(1000); });

    auto pending = events.next_result();  // long before its own time limit
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->short_text, "Timeout");
    EXPECT_EQ(pending->log, "OBS: ToggleVirtualCam: keine Antwort");
    // Everything but the status is back at its default, so no scenes or mute states of the lost
    // connection remain. The retry pause of 1000 ms leaves the polling time to see this.
    live::ObsState failed;
    failed.status = status::Failed{"OBS hat die Verbindung beendet"};
    EXPECT_TRUE(eventually([&] { return obs_snapshot(client) == failed; }));
    EXPECT_TRUE(status_becomes(status::Connected{""}));  // and back after the pause
}

TEST_F(ObsConnection, StreamEndAfterIdentifiedIsAClosedConnection) {
    ObsPeer obs(studio());
    configure(obs.address());
    ASSERT_TRUE(eventually([&] { return obs_snapshot(client).input_muted.size() == 2; }));  // nothing in flight
    obs.ws().each([](PeerConnection& c) { c.drop(); });
    EXPECT_TRUE(eventually([&] {
        // One copy serves both comparisons, so the status cannot change between them. Which text
        // appears depends on whether the system reports the end of the stream or a reset.
        auto s = status();
        return s == live::ServiceStatus(status::Failed{"Verbindung geschlossen"}) ||
               s == live::ServiceStatus(status::Failed{"Connection reset by peer"});
    }));
}

TEST_F(ObsConnection, ServerThatNeverUpgradesGetsNoAnswer) {
    // The peer accepts the TCP connection but never completes the WebSocket handshake, so only the
    // open timeout ends the attempt.
    ObsPeer obs(studio(), PeerOptions{.upgrade = false});
    client.timings.open_timeout = 300ms;
    configure(obs.address());
    EXPECT_TRUE(status_becomes(status::Failed{"keine Antwort"}));
}

// OBS stays unreachable: the first attempt shows as Connecting and then
// fails; the retries that fail alike change nothing and call no notifier.
// A failure of another kind is a change again.
TEST_F(ObsConnection, RetriesThatFailAlikeChangeNothing) {
    // Held by pointer so that the peer can be taken away in the middle of the test.
    auto silent = std::make_unique<ObsPeer>(studio(), PeerOptions{.upgrade = false});
    client.timings = ObsTimings{.open_timeout = 100ms, .retry_pause = 50ms};
    configure(silent->address());
    ASSERT_TRUE(status_becomes(status::Failed{"keine Antwort"}));
    // Connecting, then the failure; the fourth attempt comes after the
    // first three ended, with whatever they called.
    const int first = 2;
    // The status is written before the notifier is called, so seeing the failure does not yet mean
    // that its call has been counted.
    ASSERT_TRUE(eventually([&] { return notified.value() >= first; }));
    ASSERT_TRUE(eventually([&] { return silent->ws().accepted() >= 4; }));
    EXPECT_EQ(notified.value(), first);
    EXPECT_EQ(status(), live::ServiceStatus(status::Failed{"keine Antwort"}));

    silent.reset();  // the next attempt is refused
    EXPECT_TRUE(status_becomes(status::Failed{"OBS läuft nicht oder der WebSocket-Server ist aus"}));
    EXPECT_TRUE(eventually([&] { return notified.value() > first; }));
}

TEST_F(ObsConnection, NothingListeningMeansObsIsNotRunning) {
    uint16_t port = 0;
    {
        boost::asio::io_context io;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
        // so nothing listens there when the client connects.
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    configure("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(status_becomes(status::Failed{"OBS läuft nicht oder der WebSocket-Server ist aus"}));
    auto job = obs_action_request(client, ObsCommand::Record, std::nullopt);
    // With the connection down the action fails at once, without a request, and its log repeats
    // the reason held in the status.
    EXPECT_EQ(std::get<ActionFailure>(job),
              (ActionFailure{"Offline", "OBS nicht erreichbar: OBS läuft nicht oder der WebSocket-Server ist aus"}));
}

// A change connects again at once: no retry comes in the test's time, so
// only the restart can open the next connection.
TEST_F(ObsConnection, ConfigureRestartsOnlyOnChange) {
    ObsPeer obs(studio());
    // An hour, far beyond the 30 s limit of the waits.
    client.timings.retry_pause = 3'600'000ms;
    configure(obs.address());
    ASSERT_TRUE(status_becomes(status::Connected{""}));
    configure(obs.address());  // unchanged: same connection, state kept
    EXPECT_EQ(status(), live::ServiceStatus(status::Connected{""}));
    EXPECT_EQ(obs.ws().accepted(), 1);
    configure(obs.address(), "neu");  // only the password changed: at once
    EXPECT_TRUE(eventually([&] { return obs.ws().accepted() == 2; }));
    configure(" " + obs.address());  // blanks count when comparing
    EXPECT_TRUE(eventually([&] { return obs.ws().accepted() == 3; }));
    configure("   ");
    // An address of blanks counts as none. This is checked without waiting: the state is already
    // cleared and the request queue gone when configure returns.
    EXPECT_EQ(obs_snapshot(client), live::ObsState{});
    EXPECT_FALSE(client.requests);
    EXPECT_EQ(std::get<ActionFailure>(obs_action_request(client, ObsCommand::Record, std::nullopt)).short_text,
              "Kein OBS");
}

TEST(ObsLoop, QueuedRequestsAreAnsweredWhenAnAttemptEndsAndAClosedQueueEndsIt) {
    Runtime runtime;
    ObsPeer silent(studio(), PeerOptions{.upgrade = false});
    auto state = std::make_shared<SharedObsState>();
    auto [queue, requests] = make_channel<ObsRequest>();
    auto [reply, answer] = make_channel<Reply>();
    // Queued before the loop starts. The request is not kept for a later connection: it gets its
    // error when the first attempt ends after 100 ms.
    queue.send(ObsRequest{"ToggleRecord", Json::object(), std::move(reply)});
    auto task = obs_connection_loop(runtime.io, silent.address(), "", state, {}, std::move(requests),
                                    ObsTimings{.open_timeout = 100ms, .retry_pause = 100ms});
    auto got = answer.receive_for(kWaitLimit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error().outer(), "nicht verbunden");

    ObsPeer obs(studio());
    // The first loop still has its queue and keeps retrying, so the second needs a state of its
    // own.
    auto state2 = std::make_shared<SharedObsState>();
    auto status_is = [&](const live::ServiceStatus& s) {
        return eventually([&] {
            auto lock = obs_state_lock(*state2);
            return state2->state.status == s;
        });
    };
    auto [queue2, requests2] = make_channel<ObsRequest>();
    auto task2 = obs_connection_loop(runtime.io, obs.address(), "", state2, {}, std::move(requests2),
                                     ObsTimings{.open_timeout = 60'000ms, .retry_pause = 100ms});
    // The loop must be connected before the queue closes, so that the end of an established
    // connection is tested.
    ASSERT_TRUE(status_is(status::Connected{""}));
    { auto gone = std::move(queue2); }
    // The sender was destroyed with the block above, which closed the queue. The loop ends with
    // this status although the peer is still there.
    EXPECT_TRUE(status_is(status::Failed{"beendet"}));
}

}  // namespace
}  // namespace vestrel::net
