// A folder of a test's own in the system's temporary folder,
// "vestrel-KIND-XXXXXX", made fresh and removed with all it holds when the
// object goes: also when the test failed or returned early. Folders the
// test made read-only are opened first, so that their content goes too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vestrel::test {

class TempFolder {
public:
    explicit TempFolder(std::string_view kind) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("vestrel-" + std::string(kind) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder " + pattern);
        path_ = pattern;
    }
    ~TempFolder() { remove(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    // Removes `dir` and what it holds, whatever the test left its rights at.
    static void remove(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(dir, ec);
    }

private:
    std::filesystem::path path_;
};

}  // namespace vestrel::test
