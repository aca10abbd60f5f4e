// The GitLab REST calls (API version 4, token in the header PRIVATE-TOKEN):
// whom the token belongs to, the newest pipeline of a project (optionally of
// one branch), and restarting that pipeline. Blocking, up to the time limit
// each request; run them on a job thread. The token never appears in a
// result text.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "vocab/service_types.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::net {

inline constexpr std::chrono::milliseconds kGitlabTimeLimit{10'000};

// "{base}/api/v4/{path}", the base trimmed and without trailing "/".
std::string gitlab_api_url(std::string_view base, std::string_view path);

// "projects/{project}/pipelines?per_page=1" with "&ref={branch}" for a
// branch that is not blank; both trimmed and percent-encoded.
std::string gitlab_pipelines_path(std::string_view project, const std::optional<std::string>& branch);

// "noch keine Pipeline".
std::string missing_pipeline_text();

// Connected with the user name (empty when the answer has none; control
// characters replaced, cut to kOutsideNameChars), or Failed with "Token
// ungültig", "GitLab antwortet mit {}" or the request's error.
live::ServiceStatus check_gitlab_account(const config::Gitlab& settings,
                                         std::chrono::milliseconds time_limit = kGitlabTimeLimit);

// The newest pipeline as GitLab sent it, or one of "GitLab-Token fehlt
// (Seite „Dienste“)", "Antwort von GitLab nicht lesbar", "noch keine
// Pipeline", "Token ungültig", "Projekt „{}“ nicht gefunden", "GitLab
// antwortet mit {}" or the request's error.
Result<nlohmann::json> gitlab_latest_pipeline(const config::Gitlab& settings, std::string_view project,
                                              const std::optional<std::string>& branch,
                                              std::chrono::milliseconds time_limit = kGitlabTimeLimit);

// Restarts the newest pipeline: "Pipeline #{} neu gestartet", or an error of
// gitlab_latest_pipeline, "Pipeline ohne Nummer", "das Token darf Pipelines
// nicht neu starten", "GitLab antwortet mit {}" or the request's error.
Result<std::string> gitlab_retry_pipeline(const config::Gitlab& settings, std::string_view project,
                                          const std::optional<std::string>& branch,
                                          std::chrono::milliseconds time_limit = kGitlabTimeLimit);

}  // namespace vestrel::net
