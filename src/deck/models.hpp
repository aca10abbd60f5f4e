// The supported controllers: the model table, the HID match list built from
// it, the program's HID layer, and find_supported_device, which lists the
// attached HID devices and picks one supported controller.
#pragma once

#include "core/error.hpp"

#include <sorvalix/device.hpp>
#include <sorvalix/hid.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vestrel::deck {

struct SupportedDevice {
    std::string_view name;
    unsigned protocol_version;
    uint16_t vendor_id;
    uint16_t product_id;
};

// The ten rows of the model table, in their fixed order; static.
std::span<const SupportedDevice> supported_devices();

// The row with these ids, if any.
const SupportedDevice* find_model(uint16_t vendor_id, uint16_t product_id);

// One entry per row, same order: usage page 0xFFA0, usage 1 and the row's ids.
std::vector<sorvalix::device::HidMatch> hid_match_list();

// A supported controller found by a search: its description and its row.
struct FoundDevice {
    sorvalix::hid::HidDeviceInfo device;
    const SupportedDevice* model;  // never null; points into the static table
};

// The program's HID layer: hidapi, opening devices under the process-wide
// exec lock (core/exec_lock.hpp), so that no started program inherits one.
std::shared_ptr<sorvalix::hid::HidBackend> hid_layer();

// Lists the HID devices through hid and returns the first supported one of
// the matching set (which one, when several are attached, is not defined);
// nothing when none is attached. A failed listing is the USB error text.
Result<std::optional<FoundDevice>> find_supported_device(const std::shared_ptr<sorvalix::hid::HidBackend>& hid);

}  // namespace vestrel::deck
