#include "engine/start_config.hpp"

#include "config/store.hpp"
#include "core/free_heap.hpp"

#include <fmt/format.h>

#include <string_view>

namespace vestrel::engine {

Result<config::Config> load_start_config(const std::filesystem::path& config_path, ConfigFileSeen& seen) {
    seen = ConfigFileSeen{};
    seen.stamp = file_stamp(config_path);
    bool headed = false;
    auto loaded = config::load_config(config_path, [&seen, &headed](std::string_view bytes) {
        seen.base.bytes = config::file_digest(bytes);
        headed = bytes.starts_with(config::kSaveHeader);
    });
    if (!loaded) {
        // A missing file is no error of the file: the next save writes it.
        if (seen.stamp) seen.error = fmt::format("{:#}", loaded.error());
        return loaded;
    }
    if (headed && seen.base.bytes) {
        seen.base.own = config::is_saved_form(*loaded, *seen.base.bytes);
        return_free_heap();  // the pages written one by one to be hashed
    }
    return loaded;
}

}  // namespace vestrel::engine
