/*
 * Queries and commands macOS by running command-line tools to their end and reading their exit
 * code or trimmed output. Nothing is remembered between calls. tell_application first asks
 * running_media_app which player to address, and toggle_vpn builds on find_tailscale and
 * tailscale_status. Where the result type can hold an error, a failed run is passed up as one;
 * elsewhere it becomes none or kScreenUnknown.
 */
#include "system/system_queries.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "system/hotkey.hpp"
#include "system/process.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace vestrel::system {

Status run_hotkey(const SystemPrograms& programs, std::string_view text) {
    VTRY(std::string line, hotkey_script(text));
    auto run = run_process(programs.osascript, {"-e", line});
    if (!run) {
        return fail(fmt::format("{} – falls macOS nachfragt: vestrel unter Datenschutz → Bedienungshilfen erlauben",
                                run.error().outer()));
    }
    return {};
}

std::optional<std::string> running_media_app(const SystemPrograms& programs) {
    for (const char* app : {"Spotify", "Music"}) {
        // pgrep -x matches the whole name and exits with 0 on a hit. No exit code at all is
        // unequal to 0 and so counts as not running. Spotify is asked first and wins when both
        // run.
        if (run_for_exit_code(programs.pgrep, {"-x", app}) == 0) return std::string(app);
    }
    return std::nullopt;
}

std::string_view media_verb(config::MediaCommand command) {
    switch (command) {
        case config::MediaCommand::PlayPause: return "playpause";
        case config::MediaCommand::Next: return "next track";
        case config::MediaCommand::Previous: return "previous track";
    }
    return "playpause";
}

Result<std::string> tell_application(const SystemPrograms& programs, config::MediaCommand command) {
    auto app = running_media_app(programs);
    // AppleScript launches a closed application when it is told something, so the command is sent
    // only after a running player was found.
    if (!app) return fail("weder Spotify noch Musik läuft");
    const std::string line = fmt::format("tell application {} to {}", applescript_quote(*app), media_verb(command));
    VCHECK(run_process(programs.osascript, {"-e", line}));
    return *app;
}

std::optional<std::string> front_app_name(const SystemPrograms& programs) {
    auto serial = run_process(programs.lsappinfo, {"front"});
    if (!serial) return std::nullopt;
    auto info = run_process(programs.lsappinfo, {"info", "-only", "name", *serial});
    if (!info) return std::nullopt;
    const size_t eq = info->find('=');
    if (eq == std::string::npos) return std::nullopt;
    // An answer such as name="Safari" is cut after the first equals sign and then loses its
    // quotes, leaving Safari. The view points into info, so the name is copied on return.
    std::string_view value = unicode::trim(std::string_view(*info).substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty() || value == "[ NULL ]") return std::nullopt;
    return std::string(value);
}

uint8_t screen_locked(const SystemPrograms& programs) {
    auto plist = run_process(programs.ioreg, {"-n", "Root", "-d1", "-a"});
    if (!plist) return kScreenUnknown;
    static constexpr std::string_view kKey = "<key>CGSSessionScreenIsLocked</key>";
    const size_t at = plist->find(kKey);
    // A missing key means unlocked; only a failed ioreg run gives kScreenUnknown.
    if (at == std::string::npos) return kScreenUnlocked;
    std::string_view rest = std::string_view(*plist).substr(at + kKey.size());
    // Skip white space, code point by code point.
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t next = pos;
        auto cp = unicode::next_code_point(rest, next);
        if (!cp || !unicode::is_white_space(*cp)) break;
        pos = next;
    }
    return rest.substr(pos).starts_with("<true/>") ? kScreenLocked : kScreenUnlocked;
}

Result<std::string> find_tailscale(const SystemPrograms& programs,
                                   const std::optional<std::string>& configured) {
    if (configured) {
        const std::string_view trimmed = unicode::trim(*configured);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    for (const auto& candidate : programs.tailscale_candidates) {
        std::error_code ec;
        // The error_code overload gives false instead of throwing when a path cannot be examined,
        // so the search goes on to the next candidate.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return fail("Tailscale nicht gefunden – trag den Pfad zum Programm unter „Dienste“ ein");
}

Result<bool> tailscale_status(const SystemPrograms& programs,
                              const std::optional<std::string>& configured) {
    VTRY(std::string program, find_tailscale(programs, configured));
    VTRY(std::string output, run_process(program, {"status", "--json"}));
    Result<nlohmann::json> read = read_json(output);
    if (!read) return std::move(read).error().context("Antwort von Tailscale nicht lesbar");
    const nlohmann::json& doc = *read;
    // Valid JSON of another shape, or a BackendState other than "Running", means off; a failed run
    // or unreadable JSON is an error instead.
    if (!doc.is_object()) return false;
    auto it = doc.find("BackendState");
    return it != doc.end() && it->is_string() && it->get<std::string>() == "Running";
}

Result<bool> toggle_vpn(const SystemPrograms& programs, const std::optional<std::string>& configured) {
    VTRY(std::string program, find_tailscale(programs, configured));
    VTRY(bool running, tailscale_status(programs, configured));
    VCHECK(run_process(program, {running ? "down" : "up"}));
    // Derived from the state read before the command, not asked again: a running VPN is sent
    // "down" and the result is false.
    return !running;
}

}  // namespace vestrel::system
