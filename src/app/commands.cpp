/*
 * Implements the device listing and the creation of the example configuration. The listing gathers
 * the devices, the default one and the cycle matches, then builds the whole text row by row before
 * writing it. Creating the configuration checks for an existing path and then writes.
 */
#include "app/commands.hpp"

#include "app/example_config.hpp"
#include "app/print.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"
#include "system/local_actions.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vestrel::app {

namespace {

// Device names are padded by characters, not by display columns.
constexpr size_t kNameColumns = 40;

}  // namespace

std::string output_row(bool is_default, bool in_cycle, std::string_view name, std::optional<float> volume) {
    std::string row = " ";
    row += is_default ? "*" : " ";
    row += in_cycle ? "↻" : " ";
    row += " ";
    row += name;
    // The count is in code points, as "ü" takes two bytes and byte-based padding would shift the
    // next column. Names of 40 characters or more are not cut.
    const size_t chars = unicode::count_code_points(name);
    if (chars < kNameColumns) row.append(kNameColumns - chars, ' ');
    row += " ";
    if (volume) {
        // A volume of 0.5 prints as " 50 %", padded to three digits so that the percent signs line
        // up.
        row += fmt::format("{:>3.0f} %", *volume * 100.0f);
    } else {
        row += "keine Lautstärkeregelung";
    }
    return row;
}

Status cmd_outputs(const std::filesystem::path& config_path, audio::AudioBackend& audio, std::FILE* out) {
    auto cfg = config::load_config(config_path);
    const std::vector<audio::AudioDevice> devices = audio.list_output_devices();
    if (devices.empty()) return fail("keine Audio-Ausgabegeräte gefunden");
    const std::optional<audio::DeviceId> active = audio.default_output_device();
    std::vector<audio::AudioDevice> cycle;
    // A configuration that fails to load leaves the cycle empty, and the listing still appears
    // without cycle marks.
    if (cfg.ok()) cycle = system::match_cycle_devices(cfg->audio.outputs, devices);

    std::string text = "Audio-Ausgabegeräte (* = aktiv, ↻ = in der Wechsel-Liste der Config):\n\n";
    for (const audio::AudioDevice& d : devices) {
        // Compared by id, since two devices may share a name.
        const bool in_cycle = std::any_of(cycle.begin(), cycle.end(), [&](const auto& c) { return c.id == d.id; });
        text += output_row(active && *active == d.id, in_cycle, d.name, audio.output_volume(d.id));
        text += '\n';
    }
    std::fputs(text.c_str(), out);
    return {};
}

Status cmd_init(const std::filesystem::path& config_path, bool force, std::FILE* out) {
    if (!force) {
        VTRY(const bool missing, config_file_missing(config_path));
        if (!missing) {
            return fail(fmt::format("{} gibt es schon – mit --force wird sie überschrieben",
                                    config::display_path(config_path)));
        }
    }
    // Without force the write is exclusive as well, because a file could appear between the check
    // above and this call.
    VCHECK(write_example_config(config_path, /*exclusive=*/!force));
    say(out, "Config angelegt: {}\n", config::display_path(config_path));
    return {};
}

}  // namespace vestrel::app
