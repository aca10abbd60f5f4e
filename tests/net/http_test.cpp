// The `http` action and the JSON request against a scripted peer on
// loopback, plain and with TLS.
#include "core/unicode.hpp"
#include "net/http.hpp"
#include "peer_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vestrel::net {
namespace {

using namespace std::chrono_literals;
using test::HttpPeer;
using test::RecordedRequest;
using test::ScriptedReply;

constexpr auto kAmple = 30'000ms;  // the peer answers at once; a loaded machine's TLS handshake took over 5 s

struct HttpAction : testing::Test {
    HttpPeer peer;
    engine::JobResult run(std::string_view method, const std::string& url, std::vector<config::Pair> query = {},
                          std::vector<config::Pair> headers = {}, std::optional<std::string> body = std::nullopt,
                          std::chrono::milliseconds limit = kAmple) {
        return run_http_action(method, url, query, headers, body, limit);
    }
    void reply(ScriptedReply r) {
        peer.answer([r](const RecordedRequest&) { return r; });
    }
};

TEST_F(HttpAction, SendsWhatTheActionComposed) {
    reply({200, "  angenommen\n"});
    const auto result = run(" patch ", "  " + peer.base() + "/hook?x=1#frag  ", {{"b", "x y"}, {"", "weg"}},
                            {{"Authorization", "Bearer abc"}, {"  X-Name  ", "wert"}, {"   ", "weg"}, {"X-Name", "zwei"}},
                            "  [1, 2]");
    ASSERT_EQ(peer.requests().size(), 1u);
    const RecordedRequest r = peer.requests()[0];
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.target, "/hook?x=1&b=x%20y");  // the fragment stays local
    EXPECT_EQ(r.body, "  [1, 2]");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Ours in order after the client's own, added and never merged.
    std::vector<std::string> ours;
    for (const auto& [n, v] : r.headers) {
        if (n == "Content-Type" || n == "Authorization" || n == "X-Name") ours.push_back(n + "=" + v);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type=application/json", "Authorization=Bearer abc",
                                              "X-Name=wert", "X-Name=zwei"}));
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(result, (engine::JobResult{"200", "PATCH " + peer.base() + "/hook?x=1&b=x%20y#frag → 200: angenommen",
                                         true}));
}

TEST_F(HttpAction, UnknownMethodsAndSchemesSendNothing) {
    const std::pair<std::string, std::string> methods[] = {
        {"HEAD", "HEAD"}, {"options", "OPTIONS"}, {"", ""}, {"G ET", "G ET"}, {"straße", "STRASSE"}};
    for (const auto& [method, shown] : methods) {
        EXPECT_EQ(run(method, peer.base()),
                  (engine::JobResult{"Fehler", "unbekannte HTTP-Methode „" + shown + "“", false}));
    }
    const std::string wrong_schemes[] = {"HTTP://127.0.0.1:" + std::to_string(peer.port()) + "/",
                                         "ftp://127.0.0.1/", "file:///etc/passwd", "127.0.0.1/x", ""};
    for (const auto& url : wrong_schemes) {
        EXPECT_EQ(run("GET", url),
                  (engine::JobResult{"Fehler", "die URL muss mit http:// oder https:// anfangen", false}));
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpAction, BodyAndContentTypeRules) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::vector<config::Pair> headers;
        std::string sent_body;
        std::vector<std::string> content_types;
    };
    const Case cases[] = {
        {"GET", "{\"q\":1}", {}, "{\"q\":1}", {"application/json"}},
        {"POST", "   ", {}, "   ", {"text/plain; charset=utf-8"}},
        {"POST", "", {}, "", {}},
        {"DELETE", std::nullopt, {}, "", {}},
        {"PUT", "{}", {{"CONTENT-TYPE", "application/x-eigen"}}, "{}", {"application/x-eigen"}},
        // A blank before the name escapes the check: both go out.
        {"PUT", "{}", {{" content-type", "text/x"}}, "{}", {"application/json", "text/x"}},
    };
    for (const Case& c : cases) {
        const size_t before = peer.requests().size();
        EXPECT_TRUE(run(c.method, peer.base() + "/b", {}, c.headers, c.body).success);
        ASSERT_EQ(peer.requests().size(), before + 1);
        const RecordedRequest r = peer.requests().back();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.body, c.sent_body);
        std::vector<std::string> types;
        for (const auto& [n, v] : r.headers) {
            if (unicode::to_lower(n) == "content-type") types.push_back(v);
        }
        EXPECT_EQ(types, c.content_types) << c.method << " " << c.body.value_or("<none>");
    }
}

TEST_F(HttpAction, AnswersBecomeShortTextAndLog) {
    struct Case {
        ScriptedReply reply;
        engine::JobResult expected;  // {base} stands for the address
    };
    const std::string url = peer.base() + "/s";
    const std::string long_text(300, 'w');
    const Case cases[] = {
        {{204, ""}, {"204", "GET " + url + " → 204", true}},
        {{301, "", {{"Location", "http://127.0.0.1:1/"}}}, {"301", "GET " + url + " → 301", true}},
        {{404, "nicht\n  da"}, {"404", "GET " + url + " → 404: nicht da", false}},
        {{500, "kaputt"}, {"500", "GET " + url + " → 500: kaputt", false}},
        {{200, long_text}, {"200", "GET " + url + " → 200: " + long_text.substr(0, 120), true}},
        {{200, std::string(65'536, 'a')}, {"200", "GET " + url + " → 200: " + std::string(120, 'a'), true}},
        {{200, std::string(65'537, 'a')}, {"200", "GET " + url + " → 200", true}},
        {{200, "ung\xFC" "ltig"}, {"200", "GET " + url + " → 200", true}},
        // What would set the terminal's title, clear it and colour it.
        {{200, "\x1B]0;owned\x07\x1B[2J\x1B[31mALARM"},
         {"200", "GET " + url + " → 200: \uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD[31mALARM", true}},
        {{500, "a\x1B[1Ab\u009B" "2Jc\x0B\x0C" "d\u0085e"},
         {"500", "GET " + url + " → 500: a\uFFFD[1Ab\uFFFD2Jc d e", false}},
        // A server that answers something else than HTTP: no status line,
        // a wrong one, a broken header.
        {ScriptedReply::raw("garbage\r\n\r\n"), {"Fehler", "GET " + url + ": Antwort nicht lesbar", false}},
        {ScriptedReply::raw("\x16\x03\x01\x02\x00"), {"Fehler", "GET " + url + ": Antwort nicht lesbar", false}},
        {ScriptedReply::raw("HTTP/9.9 200 OK\r\n\r\n"), {"Fehler", "GET " + url + ": Antwort nicht lesbar", false}},
        {ScriptedReply::raw("HTTP/1.1 200 OK\r\nkein Header\r\n\r\n"),
         {"Fehler", "GET " + url + ": Antwort nicht lesbar", false}},
    };
    for (const Case& c : cases) {
        reply(c.reply);
        const engine::JobResult got = run("GET", url);
        EXPECT_EQ(got, c.expected) << got.short_text << " " << got.log;
    }
}

TEST_F(HttpAction, NoAnswerInTimeIsATimeout) {
    reply({200, "zu spät", {}, 8s});
    const auto result = run("POST", peer.base() + "/slow?a=1", {}, {}, std::nullopt, 300ms);
    EXPECT_EQ(result, (engine::JobResult{"Timeout", "POST " + peer.base() + "/slow?a=1: keine Antwort nach 300 ms",
                                         false}));
}

TEST_F(HttpAction, TheRealTimeLimitIsTenSeconds) {
    reply({200, "zu spät", {}, 12s});
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_http_action("GET", peer.base() + "/slow", {}, {}, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, (engine::JobResult{"Timeout", "GET " + peer.base() + "/slow: keine Antwort nach 10 s", false}));
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 11500ms);
}

TEST_F(HttpAction, InvalidRequestsAreNotSent) {
    const std::vector<config::Pair> bad_headers[] = {
        {{"X-A", "v\r\nX-Evil: injected"}},
        {{"X A", "v"}},
        {{"X-A", std::string("v\0w", 3)}},
        {{"Gut", "ja"}, {"Schlecht:", "nein"}},
    };
    for (const auto& headers : bad_headers) {
        const auto result = run("GET", peer.base() + "/h", {}, headers);
        EXPECT_EQ(result.short_text, "Fehler");
        EXPECT_TRUE(result.log.starts_with("Anfrage ungültig: ")) << result.log;
        EXPECT_EQ(result.log.find("injected"), std::string::npos);
    }
    const auto bad_address = run("GET", "http://exa mple.test/");
    EXPECT_EQ(bad_address.short_text, "Fehler");
    EXPECT_TRUE(bad_address.log.starts_with("Anfrage ungültig: ")) << bad_address.log;
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpAction, TransportFailureNamesMethodAndAddress) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/zu";
    const auto result = run("delete", url);
    EXPECT_EQ(result.short_text, "Fehler");
    EXPECT_TRUE(result.log.starts_with("DELETE " + url + ": ")) << result.log;
    EXPECT_GT(result.log.size(), ("DELETE " + url + ": ").size());
}

TEST_F(HttpAction, APasswordInTheAddressStaysOutOfTheLog) {
    reply({200, "ok"});
    const std::string url = "http://alice:geheim@127.0.0.1:" + std::to_string(peer.port()) + "/x";
    const auto result = run("GET", url);
    EXPECT_EQ(result.log, "GET http://alice:***@127.0.0.1:" + std::to_string(peer.port()) + "/x → 200: ok");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].header("Authorization"), "Basic YWxpY2U6Z2VoZWlt");
}

// ---------------------------------------------------------------- JSON request

struct JsonRequest : HttpAction {};

TEST_F(JsonRequest, SendsMethodAddressAndHeadersUnchanged) {
    reply({201, "{\"ok\":true}"});
    auto answer = http_json_request("POST", peer.base() + "/api?x=%2F", {{"PRIVATE-TOKEN", ""}, {"X-Eins", "1"}}, kAmple);
    ASSERT_TRUE(answer.ok()) << answer.error().full();
    EXPECT_EQ(*answer, (HttpAnswer{201, "{\"ok\":true}"}));
    ASSERT_EQ(peer.requests().size(), 1u);
    const RecordedRequest r = peer.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api?x=%2F");
    EXPECT_EQ(r.header("PRIVATE-TOKEN"), "");  // an empty value is still sent
    EXPECT_EQ(r.header("X-Eins"), "1");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
}

TEST_F(JsonRequest, StatusCodesAreAnswersAndBodiesHaveALimit) {
    struct Case {
        ScriptedReply reply;
        HttpAnswer expected;
    };
    const std::string at_limit(1'048'576, 'j');
    const Case cases[] = {
        {{500, "fehler"}, {500, "fehler"}},
        {{404, ""}, {404, ""}},
        {{200, at_limit}, {200, at_limit}},
        {{200, at_limit + "x"}, {200, ""}},
        {{200, "\xC3\x28"}, {200, ""}},
    };
    for (const Case& c : cases) {
        reply(c.reply);
        auto answer = http_json_request("GET", peer.base() + "/", {}, kAmple);
        ASSERT_TRUE(answer.ok()) << answer.error().full();
        EXPECT_EQ(answer->status, c.expected.status);
        EXPECT_EQ(answer->body.size(), c.expected.body.size());
        EXPECT_TRUE(answer->body == c.expected.body);
    }
}

TEST_F(JsonRequest, FailuresAreTexts) {
    reply({200, "", {}, 8s});
    auto slow = http_json_request("GET", peer.base() + "/langsam", {}, 300ms);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().full(), "keine Antwort (Timeout)");

    // Only http and https: a file address is refused, never read.
    auto file = http_json_request("GET", "file:///etc/hostname", {}, kAmple);
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error().full().starts_with("Anfrage ungültig: ")) << file.error().full();

    auto header = http_json_request("GET", peer.base() + "/", {{"PRIVATE-TOKEN", "a\nb"}}, kAmple);
    ASSERT_FALSE(header.ok());
    EXPECT_TRUE(header.error().full().starts_with("Anfrage ungültig: ")) << header.error().full();
    EXPECT_EQ(header.error().full().find("a\nb"), std::string::npos);

    reply(ScriptedReply::raw("SSH-2.0-OpenSSH_9.2\r\n"));
    auto garbage = http_json_request("GET", peer.base() + "/", {}, kAmple);
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().full(), "Antwort nicht lesbar");

    auto refused = http_json_request("GET", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/", {}, kAmple);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().full().empty());
    EXPECT_FALSE(refused.error().full().starts_with("Anfrage ungültig"));
    // Besides the slow one (which a loaded machine may not even have sent
    // within its 300 ms) only the one answered with garbage went out.
    const auto requests = peer.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const test::RecordedRequest& r) { return r.target != "/langsam"; }),
              1);
}

// ---------------------------------------------------------------- TLS

struct Tls : testing::Test {
    test::TempDir dir;
    test::TestCerts certs = test::make_test_certs(dir);
};

TEST_F(Tls, ATrustedPeerAnswers) {
    HttpPeer peer(HttpPeer::Tls{certs.server_cert, certs.server_key});
    peer.answer([](const RecordedRequest&) { return ScriptedReply{200, "sicher"}; });
    test::TrustCa trust(certs.ca);
    EXPECT_EQ(run_http_action("GET", peer.base() + "/t", {}, {}, std::nullopt, kAmple),
              (engine::JobResult{"200", "GET " + peer.base() + "/t → 200: sicher", true}));
    const std::string by_name = "https://localhost:" + std::to_string(peer.port()) + "/t";
    auto answer = http_json_request("GET", by_name, {}, kAmple);
    ASSERT_TRUE(answer.ok()) << answer.error().full();
    EXPECT_EQ(answer->body, "sicher");
}

TEST_F(Tls, UntrustedOrMisnamedPeersAreRefused) {
    test::TrustCa trust(certs.ca);
    const std::pair<std::string, std::string> peers[] = {{certs.rogue_cert, certs.rogue_key},
                                                         {certs.wrong_name_cert, certs.wrong_name_key}};
    for (const auto& [cert, key] : peers) {
        HttpPeer peer(HttpPeer::Tls{cert, key});
        const auto result = run_http_action("GET", peer.base() + "/t", {}, {}, std::nullopt, kAmple);
        EXPECT_EQ(result.short_text, "Fehler") << result.log;
        EXPECT_FALSE(http_json_request("GET", peer.base() + "/t", {}, kAmple).ok());
        EXPECT_TRUE(peer.requests().empty());
    }
}

TEST_F(Tls, WithoutTheTestCaThePeerIsNotTrusted) {
    HttpPeer peer(HttpPeer::Tls{certs.server_cert, certs.server_key});
    EXPECT_FALSE(http_json_request("GET", peer.base() + "/t", {}, kAmple).ok());
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace vestrel::net
