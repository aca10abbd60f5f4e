// The GitLab calls against a peer that plays the REST API's routes.
#include "net/gitlab.hpp"
#include "peer_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedReply;

constexpr auto kLimit = 30'000ms;  // ample, the peer answers at once, also on a loaded machine

// Arrays nested 300,000 levels deep: 600 kB, well inside the body limit.
std::string nested_300k() { return std::string(300'000, '[') + std::string(300'000, ']'); }

// Blanks and trailing slashes around the base address are dropped before /api/v4/ is added. The
// slash inside a project path or branch is encoded as %2F, so "gruppe/projekt" stays one path
// segment. A branch of blanks counts as no branch and leaves the ref parameter out.
TEST(GitlabUrls, BaseAndPipelinePath) {
    EXPECT_EQ(gitlab_api_url("https://gitlab.example.com", "user"), "https://gitlab.example.com/api/v4/user");
    EXPECT_EQ(gitlab_api_url(" https://gitlab.example.com/// ", "user"), "https://gitlab.example.com/api/v4/user");
    EXPECT_EQ(gitlab_pipelines_path("gruppe/projekt", std::string("feature/x")),
              "projects/gruppe%2Fprojekt/pipelines?per_page=1&ref=feature%2Fx");
    EXPECT_EQ(gitlab_pipelines_path(" 1234 ", std::nullopt), "projects/1234/pipelines?per_page=1");
    EXPECT_EQ(gitlab_pipelines_path("a/b", std::string("  ")), "projects/a%2Fb/pipelines?per_page=1");
    EXPECT_EQ(gitlab_pipelines_path("a/b", std::string(" main ")), "projects/a%2Fb/pipelines?per_page=1&ref=main");
    EXPECT_EQ(missing_pipeline_text(), "noch keine Pipeline");
}

// The address ends in two slashes and the token has blanks around it, so each test that keeps
// these settings also checks the clean-up. A request to a path that was not scripted gets a 404,
// which turns a wrongly built address into a visible failure.
struct Gitlab : testing::Test {
    // The routes outlive the peer, whose threads read them.
    std::map<std::string, ScriptedReply> routes;  // "METHOD target" -> reply; 404 otherwise
    config::Gitlab settings;
    test::HttpPeer peer;

    Gitlab() {
        settings.url = peer.base() + "//";
        settings.token = "  glpat-geheim ";
        // The handler looks the route up when the request arrives, so a test can swap a reply
        // between two calls. The map has no lock: change it only while no request is under way.
        peer.answer([this](const RecordedRequest& r) {
            const auto it = routes.find(r.method + " " + r.target);
            return it == routes.end() ? ScriptedReply{404, "{\"message\":\"404 Not Found\"}"} : it->second;
        });
    }
    // Lists the requests in the form of the route keys, in the order in which the peer recorded
    // them.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : peer.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(Gitlab, AccountCheckSendsOnlyTheTrimmedToken) {
    routes["GET /api/v4/user"] = {200, R"({"id":1,"username":"alice"})"};
    EXPECT_EQ(check_gitlab_account(settings, kLimit), live::ServiceStatus(live::service_status::Connected{"alice"}));
    ASSERT_EQ(peer.requests().size(), 1u);
    const RecordedRequest r = peer.requests()[0];
    EXPECT_EQ(r.target, "/api/v4/user");
    EXPECT_EQ(r.header("PRIVATE-TOKEN"), "glpat-geheim");
    // The complete list is compared, order included, so an additional header such as Content-Type
    // would fail here.
    EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Host", "User-Agent", "Accept", "PRIVATE-TOKEN"}));
    EXPECT_EQ(r.body, "");
}

TEST_F(Gitlab, AccountStatusByAnswer) {
    using live::service_status::Connected;
    using live::service_status::Failed;
    // With status 200 the account counts as connected even if the body gives no usable name; the
    // name is then empty. Escape and newline in a name each become U+FFFD, while the printable
    // "[2J" stays. A name of 300 letters is cut to 254 plus the ellipsis, 255 characters in all.
    // The body of 1,048,577 blanks is one byte over 1 MiB, and the deeply nested one is valid JSON
    // that is not read for its name despite the good username in front.
    const std::pair<ScriptedReply, live::ServiceStatus> cases[] = {
        {{200, R"({"username":"bob"})"}, Connected{"bob"}},
        {{200, R"({"username":42})"}, Connected{""}},
        {{200, R"({"username":"bob\u001b[2J\n"})"}, Connected{"bob\uFFFD[2J\uFFFD"}},
        {{200, R"({"username":")" + std::string(300, 'b') + "\"}"}, Connected{std::string(254, 'b') + "…"}},
        {{200, "kein json"}, Connected{""}},
        {{200, std::string(1'048'577, ' ')}, Connected{""}},
        {{200, R"({"username":"bob","x":)" + nested_300k() + "}"}, Connected{""}},
        {{401, R"({"message":"401 Unauthorized"})"}, Failed{"Token ungültig"}},
        {{403, ""}, Failed{"GitLab antwortet mit 403"}},
        {{500, ""}, Failed{"GitLab antwortet mit 500"}},
    };
    for (const auto& [reply, expected] : cases) {
        routes["GET /api/v4/user"] = reply;
        EXPECT_EQ(check_gitlab_account(settings, kLimit), expected) << reply.status;
    }
}

// Unlike the pipeline calls, which refuse a blank token before any request, the account check
// still asks GitLab and lets its 401 decide. The header is present with an empty value.
TEST_F(Gitlab, ABlankTokenIsSentEmpty) {
    routes["GET /api/v4/user"] = {401, ""};
    settings.token = "   ";
    EXPECT_EQ(check_gitlab_account(settings, kLimit), live::ServiceStatus(live::service_status::Failed{"Token ungültig"}));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].header("PRIVATE-TOKEN"), "");
}

TEST_F(Gitlab, UnreachableGitlab) {
    // The reply is held back for 5 s against a limit of 300 ms, so the call has to give up by
    // itself.
    routes["GET /api/v4/user"] = {200, "{}", {}, 5s};
    EXPECT_EQ(check_gitlab_account(settings, 300ms),
              live::ServiceStatus(live::service_status::Failed{"keine Antwort (Timeout)"}));
    // A port that was just free has no listener, so this is a refused connection and not a
    // timeout. The exact text depends on the system; what counts is that it does not contain the
    // token.
    settings.url = "http://127.0.0.1:" + std::to_string(test::free_port());
    const auto status = check_gitlab_account(settings, kLimit);
    ASSERT_TRUE(std::holds_alternative<live::service_status::Failed>(status));
    EXPECT_EQ(std::get<live::service_status::Failed>(status).error.find("geheim"), std::string::npos);
}

TEST_F(Gitlab, LatestPipelineOfABranch) {
    // The peer sends two entries despite per_page=1, which shows that the first one is taken. It
    // comes back whole, and comparing parsed JSON makes the order of the keys irrelevant.
    routes["GET /api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1&ref=feature%2Fx"] = {
        200, R"([{"id":7,"status":"running","web_url":"https://g/p/7"},{"id":6}])"};
    auto pipeline = gitlab_latest_pipeline(settings, "gruppe/projekt", std::string("feature/x"), kLimit);
    ASSERT_TRUE(pipeline.ok()) << pipeline.error().full();
    EXPECT_EQ(*pipeline, nlohmann::json::parse(R"({"id":7,"status":"running","web_url":"https://g/p/7"})"));
    EXPECT_EQ(peer.requests()[0].header("PRIVATE-TOKEN"), "glpat-geheim");
}

TEST_F(Gitlab, LatestPipelineFailures) {
    const std::string target = "GET /api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1";
    // An empty list and a value that is no list both mean that there is no pipeline yet. The body
    // with 1,048,576 blanks between its brackets is valid JSON for an empty list, but at 1,048,578
    // bytes it is reported as unreadable and not as "noch keine Pipeline". The 404 text quotes the
    // project as it was passed in, blanks included, although the request used the trimmed path.
    const std::pair<ScriptedReply, std::string> cases[] = {
        {{200, "[]"}, "noch keine Pipeline"},
        {{200, "{}"}, "noch keine Pipeline"},
        {{200, "<html>"}, "Antwort von GitLab nicht lesbar"},
        {{200, "[" + std::string(1'048'576, ' ') + "]"}, "Antwort von GitLab nicht lesbar"},
        {{200, R"([{"id":7,"status":"failed","x":)" + nested_300k() + "}]"}, "Antwort von GitLab nicht lesbar"},
        {{401, ""}, "Token ungültig"},
        {{404, ""}, "Projekt „ gruppe/projekt “ nicht gefunden"},
        {{502, ""}, "GitLab antwortet mit 502"},
    };
    for (const auto& [reply, expected] : cases) {
        routes[target] = reply;
        // The blank branch has to be treated as none, otherwise the request would miss the
        // scripted target, which has no ref.
        auto pipeline = gitlab_latest_pipeline(settings, " gruppe/projekt ", std::string(" "), kLimit);
        ASSERT_FALSE(pipeline.ok());
        EXPECT_EQ(pipeline.error().full(), expected);
    }
}

// The token is checked before the network is touched. The retry goes through the same check and
// fails with the same text, and the empty request list proves that neither call reached the peer.
TEST_F(Gitlab, NoTokenNoRequest) {
    settings.token = " \t";
    auto pipeline = gitlab_latest_pipeline(settings, "gruppe/projekt", std::nullopt, kLimit);
    ASSERT_FALSE(pipeline.ok());
    EXPECT_EQ(pipeline.error().full(), "GitLab-Token fehlt (Seite „Dienste“)");
    auto retry = gitlab_retry_pipeline(settings, "gruppe/projekt", std::nullopt, kLimit);
    ASSERT_FALSE(retry.ok());
    EXPECT_EQ(retry.error().full(), "GitLab-Token fehlt (Seite „Dienste“)");
    EXPECT_TRUE(peer.requests().empty());
}

// A retry takes two requests: the GET finds the newest pipeline of the branch, and its id 42 goes
// into the path of the POST. The order is checked because the second request depends on the first
// answer.
TEST_F(Gitlab, RetryRestartsTheNewestPipeline) {
    routes["GET /api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1&ref=main"] = {200, R"([{"id":42}])"};
    routes["POST /api/v4/projects/gruppe%2Fprojekt/pipelines/42/retry"] = {201, R"({"id":42})"};
    auto retry = gitlab_retry_pipeline(settings, "gruppe/projekt", std::string("main"), kLimit);
    ASSERT_TRUE(retry.ok()) << retry.error().full();
    EXPECT_EQ(*retry, "Pipeline #42 neu gestartet");
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "GET /api/v4/projects/gruppe%2Fprojekt/pipelines?per_page=1&ref=main",
                          "POST /api/v4/projects/gruppe%2Fprojekt/pipelines/42/retry"}));
    const RecordedRequest post = peer.requests()[1];
    // The retry carries everything in its path, so the POST has no body and therefore no content
    // type either.
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(post.header("Content-Type"), std::nullopt);
    EXPECT_EQ(post.header("PRIVATE-TOKEN"), "glpat-geheim");
}

TEST_F(Gitlab, RetryNeedsAPipelineNumber) {
    const std::string list = "GET /api/v4/projects/p/pipelines?per_page=1";
    // The id must be a JSON integer that is not negative. A missing id, -1, 1.5, the string "7",
    // the float 7.0 and an entry that is no object all end in the same text.
    for (const std::string body : {R"([{"status":"failed"}])", R"([{"id":-1}])", R"([{"id":1.5}])",
                                   R"([{"id":"7"}])", R"([{"id":7.0}])", "[3]"}) {
        routes[list] = {200, body};
        auto retry = gitlab_retry_pipeline(settings, "p", std::nullopt, kLimit);
        ASSERT_FALSE(retry.ok()) << body;
        EXPECT_EQ(retry.error().full(), "Pipeline ohne Nummer") << body;
    }
    routes[list] = {200, "[]"};
    auto none = gitlab_retry_pipeline(settings, "p", std::nullopt, kLimit);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "noch keine Pipeline");
    // No POST may go out without a number, or some other address would be hit.
    for (const auto& r : peer.requests()) EXPECT_EQ(r.method, "GET");
}

TEST_F(Gitlab, RetryRefusals) {
    // Zero is the lowest id accepted, so it must not be mistaken for a missing one.
    routes["GET /api/v4/projects/p/pipelines?per_page=1"] = {200, R"([{"id":0}])"};
    // A 404 on the retry gets the general text, unlike a 404 on the list, which is reported as an
    // unknown project.
    const std::pair<int, std::string> cases[] = {{403, "das Token darf Pipelines nicht neu starten"},
                                                 {404, "GitLab antwortet mit 404"},
                                                 {500, "GitLab antwortet mit 500"}};
    for (const auto& [status, expected] : cases) {
        routes["POST /api/v4/projects/p/pipelines/0/retry"] = {status, ""};
        auto retry = gitlab_retry_pipeline(settings, "p", std::nullopt, kLimit);
        ASSERT_FALSE(retry.ok());
        EXPECT_EQ(retry.error().full(), expected);
    }
    // A 204 has no body, so the success text must take its number from the list answer and not
    // from the reply to the retry.
    routes["POST /api/v4/projects/p/pipelines/0/retry"] = {204, ""};
    EXPECT_EQ(gitlab_retry_pipeline(settings, "p", std::nullopt, kLimit).value(), "Pipeline #0 neu gestartet");
}

}  // namespace
}  // namespace vestrel::net
