// The file dialogs where there is no Mac (the Mac's are in
// file_dialogs_mac.mm): zenity, started with an argument
// list and waited for; its exit status 0 with a path on standard output is a
// choice, anything else (cancel, failure, no zenity) counts as cancelled.
#include "gui/platform/platform_file_dialogs.hpp"

#include "system/process.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vestrel::gui {

namespace fs = std::filesystem;

namespace {

class ZenityDialogs final : public FileDialogs {
public:
    std::optional<fs::path> save(const std::string& title, const std::string& proposed_name,
                                 const FileFilter& filter) override {
        return run(zenity_arguments(true, title, proposed_name, filter, {}));
    }
    std::optional<fs::path> open(const std::string& title, const FileFilter& filter,
                                 const fs::path& start_folder) override {
        return run(zenity_arguments(false, title, {}, filter, start_folder));
    }

private:
    static std::optional<fs::path> run(const std::vector<std::string>& args) {
        std::optional<fs::path> zenity = find_on_path("zenity", std::getenv("PATH"));
        if (!zenity) return std::nullopt;
        Result<std::string> out = system::run_process(zenity->native(), args);
        if (!out || out->empty()) return std::nullopt;
        return fs::path(*out);
    }
};

}  // namespace

std::vector<std::string> zenity_arguments(bool save, const std::string& title, const std::string& proposed_name,
                                          const FileFilter& filter, const fs::path& start_folder) {
    std::vector<std::string> args = {"--file-selection", "--title=" + title};
    if (save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        if (!proposed_name.empty()) args.push_back("--filename=" + proposed_name);
    } else if (!start_folder.empty()) {
        std::string folder = start_folder.native();
        if (folder.back() != '/') folder += '/';
        args.push_back("--filename=" + folder);
    }
    if (!filter.extensions.empty()) {
        std::string f = filter.name + " |";
        for (const auto& ext : filter.extensions) f += " *." + ext;
        args.push_back("--file-filter=" + f);
    }
    return args;
}

std::optional<fs::path> find_on_path(const std::string& name, const char* path_variable) {
    if (!path_variable) return std::nullopt;
    std::string_view rest = path_variable;
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::unique_ptr<FileDialogs> zenity_file_dialogs() { return std::make_unique<ZenityDialogs>(); }

#ifndef __APPLE__
std::unique_ptr<FileDialogs> platform_file_dialogs() { return zenity_file_dialogs(); }
#endif

}  // namespace vestrel::gui
