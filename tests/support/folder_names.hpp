// What a write left in a folder: the names there, the dated copies a save
// keeps beside a configuration file, and temporary files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::test {

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The names of the dated copies of "{stem}.toml" in a folder
// ("{stem}.vor-speichern-…"), sorted.
inline std::vector<std::string> dated_copies_in(const std::filesystem::path& dir, std::string_view stem = "config") {
    const std::string prefix = std::string(stem) + ".vor-speichern-";
    std::vector<std::string> out = names_in(dir);
    std::erase_if(out, [&](const std::string& name) { return !name.starts_with(prefix); });
    return out;
}

// The names of the temporary files in a folder (".{name}.tmp-{pid}-{n}"),
// sorted.
inline std::vector<std::string> temp_files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out = names_in(dir);
    std::erase_if(out, [](const std::string& name) {
        return !name.starts_with(".") || name.find(".tmp-") == std::string::npos;
    });
    return out;
}

}  // namespace vestrel::test
