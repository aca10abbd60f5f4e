/*
 * Builds, stores, reads back and deletes the property list that launchd uses for a start at login.
 * Writing takes the executable's path through escaping and a fixed template into the file; reading
 * finds the program again by searching for tags, without an XML parser, and undoes the escapes.
 * The two directions depend on each other, so a change to the template or the escapes has to be
 * matched in launch_agent_program and unescape_xml.
 */
#include "app/launch_agent.hpp"

#include "app/files.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <system_error>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace vestrel::app {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text. Replacing "&" by "&amp;" puts in a new "&", which
        // would otherwise be found again without end.
        pos += to.size();
    }
    return text;
}

}  // namespace

std::filesystem::path launch_agent_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path();
    return base / "Library" / "LaunchAgents" / fmt::format("{}.plist", LAUNCH_AGENT_LABEL);
}

std::optional<std::filesystem::path> current_executable() {
#ifdef __APPLE__
    uint32_t size = 0;
    // Without a buffer this call only stores the needed length in `size`; the second call then
    // fills a buffer of that length.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
    return std::filesystem::path(buf.data());
#elif defined(__linux__)
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
#else
    return std::nullopt;
#endif
}

std::string escape_xml(std::string_view text) {
    std::string out(text);
    // The ampersand goes first because the later steps insert ampersands of their own: "a<b&c"
    // becomes "a<b&amp;c" and then "a&lt;b&amp;c". In another order the "&" of "&lt;" would be
    // escaped again.
    out = replace_all(std::move(out), "&", "&amp;");
    out = replace_all(std::move(out), "<", "&lt;");
    out = replace_all(std::move(out), ">", "&gt;");
    return out;
}

std::string unescape_xml(std::string_view text) {
    std::string out(text);
    out = replace_all(std::move(out), "&lt;", "<");
    out = replace_all(std::move(out), "&gt;", ">");
    // The ampersand comes last, the reverse of escape_xml. A path with the literal text "&lt;" is
    // stored as "&amp;lt;"; undoing "&amp;" first would turn it into "<".
    out = replace_all(std::move(out), "&amp;", "&");
    return out;
}

std::string launch_agent_plist(const std::filesystem::path& executable) {
    const std::string exe = escape_xml(unicode::utf8_lossy(executable.native()));
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key>\n"
        "    <string>{}</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n"
        "        <string>{}</string>\n"
        "        <string>--hidden</string>\n"
        "    </array>\n"
        "    <key>RunAtLoad</key>\n"
        "    <true/>\n"
        "    <key>ProcessType</key>\n"
        "    <string>Interactive</string>\n"
        "</dict>\n"
        "</plist>\n",
        LAUNCH_AGENT_LABEL, exe);
}

Status write_launch_agent(const std::filesystem::path& agent_file, const std::filesystem::path& executable) {
    VCHECK(create_parent_folder(agent_file));
    return config::write_text_file(agent_file, launch_agent_plist(executable), 0666);
}

std::optional<std::string> launch_agent_program(std::string_view plist) {
    constexpr std::string_view kKey = "<key>ProgramArguments</key>";
    constexpr std::string_view kOpen = "<string>";
    const size_t key = plist.find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    // The label's string stands before this key in the template, so the search starts behind the
    // key. The first string found there is the program; "--hidden" is the second.
    std::string_view rest = plist.substr(key + kKey.size());
    const size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) return std::nullopt;
    rest = rest.substr(open + kOpen.size());
    const size_t close = rest.find("</string>");
    if (close == std::string_view::npos) return std::nullopt;
    return unescape_xml(rest.substr(0, close));
}

std::optional<std::string> read_launch_agent_program(const std::filesystem::path& agent_file) {
    auto text = config::read_file(agent_file);
    if (!text) return std::nullopt;
    return launch_agent_program(*text);
}

Status remove_launch_agent(const std::filesystem::path& agent_file) {
    // errno is read only once unlink has failed, since || stops at a success.
    if (::unlink(agent_file.c_str()) == 0 || errno == ENOENT) return {};
    return Error::msg(errno_text(errno))
        .context(fmt::format("{} lässt sich nicht entfernen", config::display_path(agent_file)));
}

}  // namespace vestrel::app
