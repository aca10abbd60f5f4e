// Entry of the program. Until the command line exists it reads the
// configuration file ($HOME/.config/vestrel/config.toml, or the path given as
// the only argument) and reports whether it reads.
#include "config/reader.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        const char* home = std::getenv("HOME");
        path = std::string(home ? home : "") + "/.config/vestrel/config.toml";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fmt::print(stderr, "Fehler: Config {} lässt sich nicht lesen\n", path);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto cfg = vestrel::config::read_config_text(ss.str());
    if (!cfg) {
        fmt::print(stderr, "Fehler: Fehler in der Config {}: {}\n", path, cfg.error().display());
        return 1;
    }
    fmt::print("Config {} gelesen: {} Seiten\n", path, cfg->pages.size() + 1);
    return 0;
}
