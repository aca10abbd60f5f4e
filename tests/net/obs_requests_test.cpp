/*
 * Checks the parts of the OBS client that can be tested without a network: building the address
 * and the login string, reading name lists, wording the end of a connection, turning a key's
 * command into a request and choosing the key's face. The larger tests are tables of inputs and
 * expected results run through one loop. Client state is set by hand, so a test can put the client
 * in any status without a server. The German texts are compared word for word, so rewording one in
 * the code means changing it here too.
 */
#include "net/obs_requests.hpp"

#include "net/obs_connection.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

using config::ObsCommand;
using live::LiveValue;
namespace status = live::service_status;

TEST(ObsUrl, AddsThePortOnlyWhenThereIsNoColon) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "ws://localhost:4455"},
        {"  192.168.1.20 \t", "ws://192.168.1.20:4455"},
        {"ws://studio:4460", "ws://studio:4460"},
        {"studio:4460", "ws://studio:4460"},
        {"ws://ws://studio", "ws://ws://studio"},  // only one prefix goes
        {"WS://studio", "ws://WS://studio"},       // the prefix is lower case only
    };
    for (const auto& [address, url] : cases) EXPECT_EQ(obs_url(address), url) << address;
}

// Password, salt, challenge and result equal the constants in obs_peer.hpp, so a client that sends
// this string passes the check in ObsPeer.
TEST(ObsAuth, MatchesThePublishedExample) {
    EXPECT_EQ(obs_auth_string("supersecretpassword", "PZVzEosHrSuh2MF9YVAzyQr6", "ztLArsvkrjiJWgAT2jaJcmRr"),
              "zZgWipvwSGrw748kHN4gNpBC1IaeiiWX3Hjkrm849Sc=");
    // The password is used as given, blanks included.
    EXPECT_NE(obs_auth_string(" supersecretpassword", "PZVzEosHrSuh2MF9YVAzyQr6", "ztLArsvkrjiJWgAT2jaJcmRr"),
              "zZgWipvwSGrw748kHN4gNpBC1IaeiiWX3Hjkrm849Sc=");
}

TEST(ObsNames, ScenesComeLastToFirstInputsInOrderAndOddElementsAreSkipped) {
    // Three of the five elements give no name: one has a number as its name, one is a plain string
    // and one lacks the key. The other two come back reversed, because the server lists the bottom
    // scene first.
    nlohmann::json scenes = nlohmann::json::parse(
        R"([{"sceneName":"Unten"},{"sceneName":3},"Szene",{"other":"x"},{"sceneName":"Oben"}])");
    EXPECT_EQ(collect_obs_scene_names(scenes), (std::vector<std::string>{"Oben", "Unten"}));
    nlohmann::json inputs = nlohmann::json::parse(R"([{"inputName":"Mikro"},null,{"inputName":"Desktop"}])");
    EXPECT_EQ(collect_obs_input_names(inputs), (std::vector<std::string>{"Mikro", "Desktop"}));
    // A value that is not an array gives an empty list, not an exception.
    EXPECT_TRUE(collect_obs_scene_names(nlohmann::json::object()).empty());
}

TEST(ObsEnd, EveryEndBeforeIdentifiedIsAFailedLogin) {
    const std::string refused = "Anmeldung abgelehnt – stimmt das Passwort?";
    struct Case {
        WsEnd end;
        std::string before, after;
    };
    // Before the login is done, a stream end, a close frame and a read error all read as a refused
    // password, since a server that rejects the login just drops the connection. Failures to open,
    // send errors and ends by the handler read the same on both sides. The close code is never
    // shown: "4009" appears in neither text.
    const Case cases[] = {
        {{WsEndKind::OpenTimeout, ""}, "keine Antwort", "keine Antwort"},
        {{WsEndKind::OpenIo, "Connection refused"}, "OBS läuft nicht oder der WebSocket-Server ist aus",
         "OBS läuft nicht oder der WebSocket-Server ist aus"},
        {{WsEndKind::OpenOther, "der Server hat die WebSocket-Verbindung abgelehnt (HTTP 404)"},
         "der Server hat die WebSocket-Verbindung abgelehnt (HTTP 404)",
         "der Server hat die WebSocket-Verbindung abgelehnt (HTTP 404)"},
        {{WsEndKind::StreamEnded, ""}, refused, "Verbindung geschlossen"},
        {{WsEndKind::CloseFrame, "4009"}, refused, "OBS hat die Verbindung beendet"},
        {{WsEndKind::ReadError, "Connection reset by peer"}, refused, "Connection reset by peer"},
        {{WsEndKind::SendError, "Broken pipe"}, "Broken pipe", "Broken pipe"},
        {{WsEndKind::ByHandler, "beendet"}, "beendet", "beendet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(obs_end_text(c.end, false), c.before) << c.end.text;
        EXPECT_EQ(obs_end_text(c.end, true), c.after) << c.end.text;
    }
}

// A client as obs_configure leaves it, with a queue and the given status.
struct ClientWithQueue {
    // The client gets the sending half of the channel and the test keeps the receiving half, so a
    // test can see what arrives in the client's queue. Nothing here starts a connection, so the
    // status stays as given.
    explicit ClientWithQueue(live::ServiceStatus s) {
        auto [tx, rx] = make_channel<ObsRequest>();
        client.requests = std::move(tx);
        queue = std::move(rx);
        client.state->state.status = std::move(s);
    }
    ObsClient client;
    Receiver<ObsRequest> queue;
};

TEST(ObsAction, MapsEachCommandToItsRequest) {
    ClientWithQueue c(status::Connected{""});
    struct Case {
        ObsCommand command;
        std::optional<std::string> name;
        std::string type;
        nlohmann::json data;
    };
    // Names lose their outer blanks before they enter the request, and commands without a target
    // ignore a given name: Stream with "ignoriert" still sends an empty object, not null.
    const Case cases[] = {
        {ObsCommand::Scene, " Kamera ", "SetCurrentProgramScene", {{"sceneName", "Kamera"}}},
        {ObsCommand::Record, std::nullopt, "ToggleRecord", nlohmann::json::object()},
        {ObsCommand::Stream, "ignoriert", "ToggleStream", nlohmann::json::object()},
        {ObsCommand::VirtualCam, std::nullopt, "ToggleVirtualCam", nlohmann::json::object()},
        {ObsCommand::Mute, "Mikro", "ToggleInputMute", {{"inputName", "Mikro"}}},
    };
    for (const auto& k : cases) {
        // The call only builds the job. Nothing is queued until the test itself sends through
        // request->queue.
        auto job = obs_action_request(c.client, k.command, k.name);
        auto* request = std::get_if<ObsJobRequest>(&job);
        ASSERT_NE(request, nullptr) << k.type;
        EXPECT_EQ(request->request_type, k.type);
        EXPECT_EQ(request->request_data, k.data) << k.type;
        EXPECT_TRUE(request->queue.send(ObsRequest{}));  // the client's own queue
        // Taking the entry out proves it came through this client's channel and leaves the queue
        // empty for the next row.
        EXPECT_TRUE(c.queue.try_receive().has_value());
    }
}

TEST(ObsAction, RefusesBeforeAnythingIsQueued) {
    ClientWithQueue connected(status::Connected{""});
    ClientWithQueue failed(status::Failed{"keine Antwort"});
    ClientWithQueue connecting(status::Connecting{});
    ObsClient unconfigured = obs_client_new();
    struct Case {
        // Refers to the clients above, which must outlive the table.
        const ObsClient& client;
        ObsCommand command;
        std::optional<std::string> name;
        ActionFailure failure;
    };
    // The rows fix the order of the checks. The first one has both a blank name and a failed
    // connection, and the missing name wins. A client without configuration is told so, and the
    // last two show that a failed connection gives its reason while a pending one does not.
    const Case cases[] = {
        {failed.client, ObsCommand::Scene, "  ", {"Fehler", "OBS: es ist keine Szene gewählt"}},
        {connected.client, ObsCommand::Mute, std::nullopt, {"Fehler", "OBS: es ist keine Audioquelle gewählt"}},
        {unconfigured, ObsCommand::Record, std::nullopt, {"Kein OBS", "OBS ist nicht eingerichtet (Seite „Dienste“)"}},
        {connecting.client, ObsCommand::Stream, std::nullopt, {"Offline", "OBS ist noch nicht verbunden"}},
        {failed.client, ObsCommand::Stream, std::nullopt, {"Offline", "OBS nicht erreichbar: keine Antwort"}},
    };
    for (const auto& k : cases) {
        auto job = obs_action_request(k.client, k.command, k.name);
        ASSERT_TRUE(std::holds_alternative<ActionFailure>(job)) << k.failure.log;
        EXPECT_EQ(std::get<ActionFailure>(job), k.failure);
    }
    EXPECT_FALSE(failed.queue.has_value());
}

TEST(ObsFace, FollowsTheMirroredState) {
    ObsClient client = obs_client_new();
    // A reference into the client's shared state, so the assignments below are what obs_key_face
    // sees.
    auto& s = client.state->state;
    s.program_scene = "Kamera";
    // As the connection mirrors names with a control character or of more
    // than 255 characters.
    s.input_muted = {{"Mikro", true}, {"Desktop", false}, {"Band\uFFFD2", true}, {std::string(254, 'x') + "…", true}};
    struct Case {
        ObsCommand command;
        std::optional<std::string> name;
        bool record, stream, cam;
        LiveValue face;
    };
    // Scene names are trimmed but compared by case, so " Kamera " is the current scene and
    // "kamera" is not. The Record, Stream and VirtualCam rows set the other flags the opposite
    // way, to catch a face that reads the wrong one. The last long names must be shaped like the
    // mirrored ones before the lookup: 300 x become 254 x and an ellipsis, 255 characters.
    // "Band\x01" and "2" are separate literals because \x012 would be read as a single escape.
    const Case cases[] = {
        {ObsCommand::Scene, " Kamera ", false, false, false, {"Kamera", "monitor-play", false, 0}},
        {ObsCommand::Scene, "kamera", false, false, false, {"kamera", "monitor-play", false, 1}},
        {ObsCommand::Scene, "  ", false, false, false, {"Szene", "monitor-play", false, 1}},
        {ObsCommand::Record, std::nullopt, true, false, false, {"REC", "record", false, 3}},
        {ObsCommand::Record, std::nullopt, false, true, true, {"Aufnahme", "record", false, 1}},
        {ObsCommand::Stream, std::nullopt, false, true, false, {"LIVE", "broadcast", false, 3}},
        {ObsCommand::Stream, std::nullopt, true, false, true, {"Stream", "broadcast", false, 1}},
        {ObsCommand::VirtualCam, std::nullopt, false, false, true, {"Kamera an", "webcam", false, 0}},
        {ObsCommand::VirtualCam, std::nullopt, true, true, false, {"Kamera aus", "webcam-slash", false, 1}},
        {ObsCommand::Mute, "Mikro", false, false, false, {"Stumm", "microphone-slash", false, 3}},
        {ObsCommand::Mute, "Desktop", false, false, false, {"Desktop", "microphone", false, 1}},
        {ObsCommand::Mute, "Gitarre", false, false, false, {"Gitarre", "microphone", false, 5}},
        {ObsCommand::Mute, "Band\x01" "2", false, false, false, {"Stumm", "microphone-slash", false, 3}},
        {ObsCommand::Mute, std::string(300, 'x'), false, false, false, {"Stumm", "microphone-slash", false, 3}},
        {ObsCommand::Mute, std::nullopt, false, false, false, {"Quelle", "microphone", false, 5}},
    };
    // Must be set before the loop, since without a connection the face is the same for every
    // command, as the end of this test shows.
    s.status = status::Connected{""};
    for (const auto& k : cases) {
        s.record_active = k.record;
        s.stream_active = k.stream;
        s.virtual_cam_active = k.cam;
        EXPECT_EQ(obs_key_face(client, k.command, k.name), k.face) << k.face.text;
    }
    // The three statuses are distinct types, so each is wrapped in ServiceStatus to give the list
    // one element type.
    for (live::ServiceStatus other : {live::ServiceStatus(status::Off{}), live::ServiceStatus(status::Connecting{}),
                                      live::ServiceStatus(status::Failed{"x"})}) {
        s.status = other;
        EXPECT_EQ(obs_key_face(client, ObsCommand::Record, std::nullopt), (LiveValue{"Kein OBS", "plugs", false, 5}));
    }
}

}  // namespace
}  // namespace vestrel::net
