/*
 * Asks a GitLab server who a token belongs to and which pipeline of a project is newest, and can
 * restart that pipeline. Requests share one helper that builds the address and adds the token
 * header; the callers then turn the HTTP status into a value or a German text for the user. A
 * restart runs the lookup first, takes the id from its JSON and puts it into a second request. No
 * state is kept here between calls.
 */
#include "net/gitlab.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "net/http.hpp"

#include <fmt/format.h>

namespace vestrel::net {
namespace {

Result<HttpAnswer> gitlab_request(const config::Gitlab& settings, std::string_view method, std::string_view path,
                                  std::chrono::milliseconds time_limit) {
    // Trimmed so that a space or line break pasted along with the token does not end up in the
    // header. A status such as 401 comes back as an ordinary answer, so callers must check it
    // themselves.
    const std::vector<config::Pair> headers = {{"PRIVATE-TOKEN", std::string(unicode::trim(settings.token))}};
    return http_json_request(method, gitlab_api_url(settings.url, path), headers, time_limit);
}

std::string other_status(uint16_t status) { return fmt::format("GitLab antwortet mit {}", status); }

}  // namespace

std::string gitlab_api_url(std::string_view base, std::string_view path) {
    // Stripping the slashes avoids a double one at the join: base "host//" and path "user" give
    // "host/api/v4/user". The path must therefore come without a leading slash.
    std::string_view b = unicode::trim(base);
    while (b.ends_with('/')) b.remove_suffix(1);
    return fmt::format("{}/api/v4/{}", b, path);
}

std::string gitlab_pipelines_path(std::string_view project, const std::optional<std::string>& branch) {
    // GitLab expects the project as one path segment, so "group/app" has to travel as
    // "group%2Fapp". Asking for one entry yields the newest because GitLab lists pipelines newest
    // first by default.
    std::string path = fmt::format("projects/{}/pipelines?per_page=1", percent_encode(unicode::trim(project)));
    if (branch) {
        const std::string_view b = unicode::trim(*branch);
        if (!b.empty()) path += "&ref=" + percent_encode(b);
    }
    return path;
}

std::string missing_pipeline_text() { return "noch keine Pipeline"; }

live::ServiceStatus check_gitlab_account(const config::Gitlab& settings, std::chrono::milliseconds time_limit) {
    auto answer = gitlab_request(settings, "GET", "user", time_limit);
    if (!answer) return live::service_status::Failed{answer.error().full()};
    switch (answer->status) {
        case 200: {
            const auto body = read_json(answer->body);
            // The order matters: each test makes the next access valid. A 200 already proves the
            // token was accepted, so an unreadable body still counts as connected, only without a
            // name.
            const bool named = body.ok() && body->is_object() && body->contains("username") &&
                               (*body)["username"].is_string();
            return live::service_status::Connected{
                named ? unicode::outside_text((*body)["username"].get<std::string>(), unicode::kOutsideNameChars)
                      : std::string()};
        }
        case 401: return live::service_status::Failed{"Token ungültig"};
        default: return live::service_status::Failed{other_status(answer->status)};
    }
}

Result<nlohmann::json> gitlab_latest_pipeline(const config::Gitlab& settings, std::string_view project,
                                              const std::optional<std::string>& branch,
                                              std::chrono::milliseconds time_limit) {
    // Checked before any request, so a blank token gets a text that tells the user where to enter
    // it.
    if (unicode::trim(settings.token).empty()) return fail("GitLab-Token fehlt (Seite „Dienste“)");
    VTRY(const HttpAnswer answer, gitlab_request(settings, "GET", gitlab_pipelines_path(project, branch), time_limit));
    switch (answer.status) {
        case 200: {
            auto body = read_json(answer.body);
            if (!body) return fail("Antwort von GitLab nicht lesbar");
            // GitLab answers with an empty list when the project or branch has no pipeline; taking
            // element 0 below relies on this test.
            if (!body->is_array() || body->empty()) return fail(missing_pipeline_text());
            return std::move((*body)[0]);
        }
        case 401: return fail("Token ungültig");
        // GitLab also answers 404 for a private project the token may not see, so this text can
        // appear for a project that exists.
        case 404: return fail(fmt::format("Projekt „{}“ nicht gefunden", project));
        default: return fail(other_status(answer.status));
    }
}

Result<std::string> gitlab_retry_pipeline(const config::Gitlab& settings, std::string_view project,
                                          const std::optional<std::string>& branch,
                                          std::chrono::milliseconds time_limit) {
    VTRY(const nlohmann::json pipeline, gitlab_latest_pipeline(settings, project, branch, time_limit));
    const auto id = pipeline.is_object() ? pipeline.find("id") : pipeline.end();
    // The element may be any JSON value, so its shape is checked first. A negative id is refused
    // because the cast below would turn -1 into 18446744073709551615.
    if (!pipeline.is_object() || id == pipeline.end() || !id->is_number_integer() ||
        (id->is_number_integer() && !id->is_number_unsigned() && id->get<int64_t>() < 0)) {
        return fail("Pipeline ohne Nummer");
    }
    const uint64_t number = id->is_number_unsigned() ? id->get<uint64_t>() : static_cast<uint64_t>(id->get<int64_t>());
    // The id fixes the target: if a newer pipeline starts between the two requests, the one looked
    // up is still the one restarted.
    const std::string path =
        fmt::format("projects/{}/pipelines/{}/retry", percent_encode(unicode::trim(project)), number);
    VTRY(const HttpAnswer answer, gitlab_request(settings, "POST", path, time_limit));
    // The whole 2xx range counts as success, since GitLab answers a restart with 201 rather than
    // 200.
    if (answer.status >= 200 && answer.status <= 299) return fmt::format("Pipeline #{} neu gestartet", number);
    // Reachable although the lookup succeeded: a token may be allowed to read pipelines but not to
    // change them.
    if (answer.status == 403) return fail("das Token darf Pipelines nicht neu starten");
    return fail(other_status(answer.status));
}

}  // namespace vestrel::net
