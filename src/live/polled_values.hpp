// The values of the polled live sources: the newest GitLab pipeline, whether
// an address answers, the VPN state and the music player's title, each from
// its fetch (`compute_live_value`, blocking) through a table of texts,
// symbols and tones. Every failure is a value; nothing here throws or retries.
#pragma once

#include "core/error.hpp"
#include "net/http.hpp"
#include "system/programs.hpp"
#include "vocab/live_value.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::live {

inline constexpr std::chrono::milliseconds kStatusProbeLimit{8'000};

// The time limits of the fetches (shorter ones in tests).
struct FetchLimits {
    std::chrono::milliseconds status_probe = kStatusProbeLimit;
    std::chrono::milliseconds gitlab = std::chrono::milliseconds(10'000);
};

// What the fetches run: the system's programs and the time limits.
struct LiveEnvironment {
    system::SystemPrograms programs;
    FetchLimits limits;
};

// A project's last path part, or the whole project without "/".
std::string project_short_name(std::string_view project);

// The pipeline's "status" as symbol and tone, the text the project's name;
// a failed lookup shows "minus-circle" ("noch keine …") or "warning-circle".
LiveValue gitlab_value(std::string_view project, const Result<nlohmann::json>& pipeline);

// "Offline" (no answer), the status code (400 and above) or "Online".
LiveValue status_value(const Result<net::HttpAnswer>& answer);

// "VPN an", "VPN aus" or "Kein VPN" (the state could not be read).
LiveValue vpn_value(const Result<bool>& running);

// The four-line AppleScript that asks the player for state, title and artist.
std::string media_script(std::string_view player);

// The title (control characters replaced, cut to kOutsideKeyTextChars) with
// "pause" (playing) or "play", else "Keine Musik". `output` is the script's
// output; none when no player runs.
LiveValue media_value(const std::optional<Result<std::string>>& output);

// The face of a pushed source (Home Assistant, OBS) that is never polled.
LiveValue pushed_source_value();

// Fetches the source's value; blocks up to the fetch's time limit.
LiveValue compute_live_value(const LiveSource& source, const std::string& gitlab_url,
                             const std::string& gitlab_token, const std::optional<std::string>& vpn_command,
                             const LiveEnvironment& env = {});

}  // namespace vestrel::live
