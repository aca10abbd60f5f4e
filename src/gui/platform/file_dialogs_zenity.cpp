// The file dialogs where there is no Mac (the Mac's are in
// file_dialogs_mac.mm): zenity, started with an argument list and waited
// for. Exit status 0 with a path on standard output is a choice, 1 a
// cancel; a dialog that cannot be shown (no zenity, no UTF-8 locale for it,
// any other end) is an error that says why.
#include "gui/platform/platform_file_dialogs.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vestrel::gui {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotShown = "Die Dateiauswahl ließ sich nicht öffnen";

const char* variable(const char* name) { return std::getenv(name); }

class ZenityDialogs final : public FileDialogs {
public:
    Choice save(const std::string& title, const std::string& proposed_name, const FileFilter& filter) override {
        return run(zenity_arguments(true, title, proposed_name, filter, {}));
    }
    Choice open(const std::string& title, const FileFilter& filter, const fs::path& start_folder) override {
        return run(zenity_arguments(false, title, {}, filter, start_folder));
    }

private:
    // A step that fails ends the call with an error under kNotShown. The program and a UTF-8
    // environment for it are settled before anything is started; once the process has ended,
    // zenity_choice reads the outcome.
    static Choice run(const std::vector<std::string>& args) {
        std::optional<fs::path> zenity = find_on_path("zenity", variable("PATH"));
        if (!zenity) return Error{{kNotShown, "zenity ist nicht installiert"}};
        LocaleVariables vars{variable("LC_ALL"), variable("LC_CTYPE"), variable("LANG")};
        Result<std::vector<system::EnvChange>> env = zenity_environment(vars, locale_is_utf8);
        if (!env) return std::move(env).error().context(kNotShown);
        Result<system::ProcessEnd> end = system::run_to_end(zenity->native(), args, *env);
        if (!end) return std::move(end).error().context(kNotShown);
        return zenity_choice(*end);
    }
};

bool set(const char* value) { return value && *value; }

// "de_DE" of "de_DE.ISO-8859-1@euro"; empty for "C", "POSIX" and paths.
std::string language_and_region(std::string_view name) {
    // Cutting first lets "C.ISO-8859-1" fall under the "C" case below; with neither sign in it the
    // whole name stays.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX" || name.find('/') != std::string_view::npos) return {};
    return std::string(name);
}

// The last line of a text that says something, trimmed.
std::string last_line(std::string_view text) {
    std::string_view found;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = unicode::trim(text.substr(0, nl));
        if (!line.empty()) found = line;
        // Needed for a last line without a line end: npos + 1 is 0, so nothing would be removed
        // and the loop would not end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return unicode::utf8_lossy(found);
}

}  // namespace

// Gives nothing when the system cannot load the locale, and false when it loads but has another
// character set. The locale object is a separate one, so the program's own locale stays as it is.
std::optional<bool> locale_is_utf8(const std::string& name) {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), locale_t(0));
    if (loc == locale_t(0)) return std::nullopt;
    // Compared before freelocale, since the string may belong to the locale object.
    const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, loc)) == "UTF-8";
    ::freelocale(loc);
    return utf8;
}

Result<std::vector<system::EnvChange>> zenity_environment(const LocaleVariables& vars,
                                                          const std::function<std::optional<bool>(const std::string&)>& probe) {
    const bool all = set(vars.lc_all);
    // The order is LC_ALL, LC_CTYPE, LANG, then "C". With just LANG set, to "de_DE.ISO-8859-1",
    // "de_DE.UTF-8" is tried first, and if it is installed the result is LC_CTYPE set to it.
    std::string inherited = all ? vars.lc_all : set(vars.lc_ctype) ? vars.lc_ctype : set(vars.lang) ? vars.lang : "C";
    // Compared with true because the probe may give nothing: a locale that is set but not
    // installed goes on to the candidates too.
    if (probe(inherited) == true) return std::vector<system::EnvChange>{};
    std::vector<std::string> candidates;
    if (std::string base = language_and_region(inherited); !base.empty()) candidates.push_back(base + ".UTF-8");
    candidates.push_back("C.UTF-8");
    candidates.push_back("en_US.UTF-8");
    for (const std::string& c : candidates) {
        if (probe(c) != true) continue;
        // LC_ALL outweighs every other variable; without it, only the
        // character type changes and the dialog keeps the user's language.
        return std::vector<system::EnvChange>{{all ? "LC_ALL" : "LC_CTYPE", c}};
    }
    return fail(fmt::format("zenity braucht eine UTF-8-Sprachumgebung, doch die eingestellte ({}) ist keine und "
                            "C.UTF-8 ist nicht installiert",
                            unicode::utf8_lossy(inherited)));
}

FileDialogs::Choice zenity_choice(const system::ProcessEnd& end) {
    // Without a display GTK ends as a cancel does.
    const bool no_display = end.err.find("cannot open display") != std::string::npos;
    if (end.exit_code == 1 && !no_display) return std::optional<fs::path>();
    // exit_code is empty after a signal; an empty optional is unequal to 0, so that case lands
    // here as well.
    if (end.exit_code != 0) {
        std::string why = last_line(end.err);
        if (why.empty()) {
            why = end.exit_code ? fmt::format("zenity endete mit dem Code {}", *end.exit_code)
                                : std::string("zenity wurde durch ein Signal beendet");
        }
        return Error{{kNotShown, why}};
    }
    // One path and a line end; the path's bytes as they are.
    std::string_view out = end.out;
    if (out.ends_with('\n')) out.remove_suffix(1);
    // Exit status 0 without output is taken as a cancel, not as an error.
    if (out.empty()) return std::optional<fs::path>();
    // What is left must be one absolute path; a relative one or a second line is refused.
    if (out.front() != '/' || out.find('\n') != std::string_view::npos) {
        return Error{{"Die Dateiauswahl gab keinen Pfad zurück", fmt::format("„{}“", last_line(out))}};
    }
    return std::optional<fs::path>(fs::path(std::string(out)));
}

// Each value is joined to its option in a single argument, so a title or name starting with "-" is
// not read as an option. start_folder counts for opening alone, proposed_name for saving alone.
std::vector<std::string> zenity_arguments(bool save, const std::string& title, const std::string& proposed_name,
                                          const FileFilter& filter, const fs::path& start_folder) {
    std::vector<std::string> args = {"--file-selection", "--title=" + title};
    if (save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        if (!proposed_name.empty()) args.push_back("--filename=" + proposed_name);
    } else if (!start_folder.empty()) {
        std::string folder = start_folder.native();
        // The closing slash makes zenity open the folder itself; "/home/a" would mean the entry
        // "a" in "/home". Calling back() relies on the check for an empty path above.
        if (folder.back() != '/') folder += '/';
        args.push_back("--filename=" + folder);
    }
    if (!filter.extensions.empty()) {
        // zenity expects the name, a bar and the patterns: {"vestrel-Seite", {"toml"}} becomes
        // "vestrel-Seite | *.toml".
        std::string f = filter.name + " |";
        for (const auto& ext : filter.extensions) f += " *." + ext;
        args.push_back("--file-filter=" + f);
    }
    return args;
}

// The first match in the order of the variable wins. Empty entries are skipped, though a shell
// takes them as the current folder: "/opt/bin::/usr/bin" searches two folders.
std::optional<fs::path> find_on_path(const std::string& name, const char* path_variable) {
    if (!path_variable) return std::nullopt;
    std::string_view rest = path_variable;
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / name;
            std::error_code ec;
            // access with X_OK can pass for folders too, hence the test for a regular file. With
            // ec a missing or unreadable folder is a miss instead of an exception.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::unique_ptr<FileDialogs> zenity_file_dialogs() { return std::make_unique<ZenityDialogs>(); }

#ifndef __APPLE__
// Left out on the Mac, whose dialogs are in file_dialogs_mac.mm; zenity_file_dialogs is still
// defined there.
std::unique_ptr<FileDialogs> platform_file_dialogs() { return zenity_file_dialogs(); }
#endif

}  // namespace vestrel::gui
