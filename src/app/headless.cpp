#include "app/headless.hpp"

#include "app/example_config.hpp"
#include "app/print.hpp"
#include "app/runtime.hpp"
#include "app/signals.hpp"
#include "config/store.hpp"

#include <fmt/format.h>

namespace vestrel::app {

Status ensure_config_exists(const std::filesystem::path& config_path, std::FILE* out) {
    VTRY(const bool missing, config_file_missing(config_path));
    if (!missing) return {};
    VCHECK(write_example_config(config_path, /*exclusive=*/true));
    say(out, "Noch keine Config vorhanden – Beispiel angelegt: {}\n", config::display_path(config_path));
    return {};
}

Status cmd_run(const HeadlessEnv& env, const std::filesystem::path& config_path) {
    VCHECK(ensure_config_exists(config_path, env.out));
    VTRY(const config::Config cfg, config::load_config(config_path));
    (void)cfg;
    ShutdownSignal shutdown(*env.runtime);
    shutdown.wait();
    return {};
}

}  // namespace vestrel::app
