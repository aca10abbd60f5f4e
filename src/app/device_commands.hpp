// The two commands that talk to the controller without the engine: `probe`
// (numbered test pictures on the six display keys, then every input as text
// until SIGINT or SIGTERM) and `logo` (stores a new boot image in the
// device). Both print to `out`; their errors end the command.
#pragma once

#include "core/error.hpp"
#include "render/image.hpp"
#include "render/label_font.hpp"

#include <sorvalix/hid.hpp>
#include <sorvalix/images.hpp>
#include <sorvalix/state.hpp>

#include <chrono>
#include <cstdio>
#include <span>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vestrel {
class Runtime;
}

namespace vestrel::app {

// Interval of the keep-alive while `probe` runs.
inline constexpr std::chrono::seconds kProbeKeepAlive{10};
// How long `logo` waits for the acknowledgement after the upload.
inline constexpr std::chrono::seconds kLogoAckWait{3};

// The devices and the runtime a device command works with.
struct DeviceCommandEnv {
    std::shared_ptr<sorvalix::hid::HidBackend> hid;
    Runtime* runtime = nullptr;
    std::FILE* out = stdout;
};

Status cmd_probe(const DeviceCommandEnv& env, std::optional<unsigned> probe_size);

// `image_arg` is the path as the command line gave it.
Status cmd_logo(const DeviceCommandEnv& env, const std::string& image_arg);

// The test picture of one display key (index 0–5): its number on its colour
// with a white border 5 pixels wide.
render::RgbImage probe_test_image(const render::LabelFont& font, unsigned key_index);

// Whether an input report is the acknowledgement of a boot image
// (41 43 4B 00 00 4F 4B at its start).
bool is_boot_ack(std::span<const uint8_t> report);

// Kilobytes as `logo` reports them: bytes / 1024, rounded up.
size_t kilobytes_rounded_up(size_t bytes);

}  // namespace vestrel::app
