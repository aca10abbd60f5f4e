/*
 * Fetches one polled source and turns the outcome into the text, symbol and tone a key shows.
 * compute_live_value picks the fetch by the source's kind and passes its Result, failed or not, to
 * a table function that does no input or output. The tables can therefore be tried with made-up
 * results, and a failed fetch becomes an ordinary value. No state is kept between calls.
 */
#include "live/polled_values.hpp"

#include "core/unicode.hpp"
#include "net/gitlab.hpp"
#include "system/hotkey.hpp"
#include "system/process.hpp"
#include "system/system_queries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vestrel::live {
namespace {

LiveValue value(std::string text, std::string symbol, uint8_t tone) {
    return LiveValue{std::move(text), std::move(symbol), false, tone};
}

bool is_waiting_status(std::string_view status) {
    static constexpr std::array<std::string_view, 5> kWaiting = {"created", "pending", "preparing", "scheduled",
                                                                 "waiting_for_resource"};
    return std::find(kWaiting.begin(), kWaiting.end(), status) != kWaiting.end();
}

}  // namespace

std::string project_short_name(std::string_view project) {
    // "group/sub/app" gives "app", and "app" stays whole; a project ending in "/" gives an empty
    // text.
    const size_t slash = project.rfind('/');
    return std::string(slash == std::string_view::npos ? project : project.substr(slash + 1));
}

LiveValue gitlab_value(std::string_view project, const Result<nlohmann::json>& pipeline) {
    std::string text = project_short_name(project);
    if (!pipeline) {
        // Depends on the wording of the lookup's error: if its outer text stops starting this way,
        // a project without pipelines shows as a warning.
        const bool none_yet = pipeline.error().outer().starts_with("noch keine");
        return value(std::move(text), none_yet ? "minus-circle" : "warning-circle", 5);
    }
    const nlohmann::json& p = *pipeline;
    std::string status;
    // The checks come before the read because a const json must not be indexed with a missing key.
    // A missing or non-text status stays empty and reaches the last return, as does an unlisted
    // one such as "canceled".
    if (p.is_object() && p.contains("status") && p["status"].is_string()) status = p["status"].get<std::string>();
    if (status == "success") return value(std::move(text), "check-circle", 2);
    if (status == "failed") return value(std::move(text), "x-circle", 3);
    if (status == "running") return value(std::move(text), "arrows-clockwise", 4);
    if (is_waiting_status(status)) return value(std::move(text), "hourglass-medium", 4);
    return value(std::move(text), "minus-circle", 5);
}

LiveValue status_value(const Result<net::HttpAnswer>& answer) {
    if (!answer) return value("Offline", "x-circle", 3);
    // An answer of 399 still counts as "Online"; 404 shows as "404".
    if (answer->status >= 400) return value(std::to_string(answer->status), "x-circle", 3);
    return value("Online", "check-circle", 2);
}

LiveValue vpn_value(const Result<bool>& running) {
    // The Result's own test says whether the state could be read; the bool inside says whether the
    // VPN runs.
    if (!running) return value("Kein VPN", "shield-warning", 5);
    return *running ? value("VPN an", "shield-check", 2) : value("VPN aus", "shield-slash", 1);
}

// The first "|" ends the state and the second ends the title, which is how media_value splits the
// line. A stopped player returns an empty text, which has no "|" and so reads as no music. The
// name is quoted because it becomes part of the script's source.
std::string media_script(std::string_view player) {
    return fmt::format(
        "tell application {}\n"
        "if player state is stopped then return \"\"\n"
        "return (player state as text) & \"|\" & (name of current track) & \"|\" & (artist of current track)\n"
        "end tell",
        system::applescript_quote(player));
}

LiveValue media_value(const std::optional<Result<std::string>>& output) {
    const LiveValue none = value("Keine Musik", "music-notes", 1);
    // The outer test covers no running player, the inner one a script that failed.
    if (!output || !*output) return none;
    const std::string_view text = **output;
    const size_t first = text.find('|');
    if (first == std::string_view::npos) return none;
    const std::string_view state = unicode::trim(text.substr(0, first));
    std::string_view rest = text.substr(first + 1);
    // "playing|Song|Band" leaves "Song|Band" in `rest` and "Song" here. Without a second "|" find
    // returns npos and substr takes the whole rest.
    const std::string_view title = unicode::trim(rest.substr(0, rest.find('|')));
    if (title.empty()) return none;
    // The title is the track's, from whoever published it.
    std::string shown = unicode::outside_text(title, unicode::kOutsideKeyTextChars);
    if (state == "playing") return value(std::move(shown), "pause", 0);
    // Any state other than "playing" lands here, not just a paused one.
    return value(std::move(shown), "play", 1);
}

LiveValue pushed_source_value() { return value("", "house", 5); }

LiveValue compute_live_value(const LiveSource& source, const std::string& gitlab_url,
                             const std::string& gitlab_token, const std::optional<std::string>& vpn_command,
                             const LiveEnvironment& env) {
    if (const auto* gitlab = std::get_if<source::Gitlab>(&source.v)) {
        const config::Gitlab settings{gitlab_url, gitlab_token};
        return gitlab_value(gitlab->project,
                            net::gitlab_latest_pipeline(settings, gitlab->project, gitlab->branch, env.limits.gitlab));
    }
    if (const auto* status = std::get_if<source::Status>(&source.v)) {
        return status_value(
            net::http_json_request("GET", unicode::trim(status->address), {}, env.limits.status_probe));
    }
    if (std::holds_alternative<source::Vpn>(source.v)) {
        return vpn_value(system::tailscale_status(env.programs, vpn_command));
    }
    if (std::holds_alternative<source::Media>(source.v)) {
        // Looked up first because AppleScript's tell can launch a player that is not open.
        const auto player = system::running_media_app(env.programs);
        if (!player) return media_value(std::nullopt);
        return media_value(system::run_process(env.programs.osascript, {"-e", media_script(*player)}));
    }
    // Reached by the pushed kinds, which get a fixed face without any fetch.
    return pushed_source_value();
}

}  // namespace vestrel::live
