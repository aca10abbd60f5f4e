// Data-driven configuration cases: every NAME.toml in the given folders (and
// in the folder named by VESTREL_CASES_EXTRA) must load when NAME.ok stands
// beside it, or fail with exactly the text of NAME.err, the error that loading
// gives inside the context "Fehler in der Config {}".
#include "config/store.hpp"
#include "fs_test_util.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vestrel::config::testing::slurp;

// The error text inside "Fehler in der Config {}", or nothing when it loads.
std::optional<std::string> load_error(const fs::path& file) {
    auto r = vestrel::config::load_config(file);
    if (r) return std::nullopt;
    const std::vector<std::string>& chain = r.error().chain;
    const std::string outer = "Fehler in der Config " + vestrel::config::display_path(file);
    if (chain.size() < 2 || chain.front() != outer) return "unexpected error: " + r.error().full();
    std::string inner;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (i > 1) inner += ": ";
        inner += chain[i];
    }
    return inner;
}

struct Tally {
    int passed = 0;
    int failed = 0;
};

void run_folder(const fs::path& dir, Tally& tally) {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".toml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& toml : files) {
        fs::path err = fs::path(toml).replace_extension(".err");
        fs::path ok = fs::path(toml).replace_extension(".ok");
        std::optional<std::string> got = load_error(toml);
        std::string problem;
        if (fs::exists(ok)) {
            if (got) problem = "expected to load, got:\n" + *got;
        } else if (fs::exists(err)) {
            std::string want = slurp(err);
            if (!got) {
                problem = "loaded, expected:\n" + want;
            } else if (*got != want) {
                problem = "expected:\n" + want + "\n---- got:\n" + *got;
            }
        } else {
            problem = "neither .err nor .ok beside it";
        }
        if (problem.empty()) {
            ++tally.passed;
        } else {
            ++tally.failed;
            std::cout << "FAIL " << toml.string() << ": " << problem << "\n";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Tally tally;
    for (int i = 1; i < argc; ++i) run_folder(argv[i], tally);
    if (const char* extra = std::getenv("VESTREL_CASES_EXTRA"); extra && *extra) {
        if (!fs::is_directory(extra)) {
            std::cout << "VESTREL_CASES_EXTRA is no folder: " << extra << "\n";
            return 1;
        }
        run_folder(extra, tally);
    }
    std::cout << fmt::format("config cases: {} passed, {} failed\n", tally.passed, tally.failed);
    return tally.failed == 0 && tally.passed > 0 ? 0 : 1;
}
