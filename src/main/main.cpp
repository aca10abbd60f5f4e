// Entry of the program. Until the command line exists it loads the
// configuration file ($HOME/.config/vestrel/config.toml, or the path given as
// the only argument) and reports whether it is valid.
#include "config/store.hpp"

#include <fmt/format.h>

#include <cstdio>

int main(int argc, char** argv) {
    const std::filesystem::path path = argc > 1 ? std::filesystem::path(argv[1])
                                                : vestrel::config::default_config_path();
    auto cfg = vestrel::config::load_config(path);
    if (!cfg) {
        fmt::print(stderr, "Fehler: {:#}\n", cfg.error());
        return 1;
    }
    fmt::print("Config {} gelesen: {} Seiten\n", vestrel::config::display_path(path), cfg->pages.size() + 1);
    return 0;
}
