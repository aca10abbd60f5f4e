/*
 * Recognises supported controllers by a constant table that serves twice: hid_match_list turns its
 * rows into the filter for the device listing, and find_model leads from a listed device's ids
 * back to its row. find_supported_device runs both steps and hands out a pointer into the table,
 * which stays valid for the whole program run.
 */
#include "deck/models.hpp"

#include "core/exec_lock.hpp"
#include "deck/errors.hpp"

#include <sorvalix/hidapi.hpp>

#include <array>

namespace vestrel::deck {

namespace {

constexpr std::array<SupportedDevice, 10> model_table = {{
    {"AJAZZ AKP03", 2, 0x0300, 0x1001},
    {"AJAZZ AKP03E", 2, 0x0300, 0x1002},
    {"AJAZZ AKP03R", 2, 0x0300, 0x1003},
    {"AJAZZ AKP03E (Rev. 2)", 3, 0x0300, 0x3002},
    {"AJAZZ AKP03R (Rev. 2)", 3, 0x0300, 0x3003},
    {"Mirabox N3", 2, 0x6602, 0x1000},
    {"Mirabox N3", 2, 0x6602, 0x1002},
    {"Mirabox N3", 3, 0x6603, 0x1002},
    {"Mirabox N3", 3, 0x6603, 0x1003},
    {"Mars Gaming MSD-TWO", 2, 0x0B00, 0x1001},
}};

// The controllers are recognised only by their vendor-defined interface.
constexpr uint16_t vendor_usage_page = 0xFFA0;
constexpr uint16_t vendor_usage = 0x0001;

}  // namespace

std::span<const SupportedDevice> supported_devices() { return model_table; }

// Both ids must match: product id 0x1002 occurs under three vendor ids, with protocol version 2 or
// 3 depending on the row.
const SupportedDevice* find_model(uint16_t vendor_id, uint16_t product_id) {
    for (const SupportedDevice& row : model_table) {
        if (row.vendor_id == vendor_id && row.product_id == product_id) return &row;
    }
    return nullptr;
}

std::vector<sorvalix::device::HidMatch> hid_match_list() {
    std::vector<sorvalix::device::HidMatch> list;
    list.reserve(model_table.size());
    for (const SupportedDevice& row : model_table) {
        list.push_back({vendor_usage_page, vendor_usage, row.vendor_id, row.product_id});
    }
    return list;
}

std::shared_ptr<sorvalix::hid::HidBackend> hid_layer() {
    // Built on the first call and then shared, so all users get the same backend with the same
    // exec lock.
    static const auto layer = sorvalix::hid::hidapi_backend(exec_lock());
    return layer;
}

Result<std::optional<FoundDevice>> find_supported_device(const std::shared_ptr<sorvalix::hid::HidBackend>& hid) {
    const auto matches = hid_match_list();
    auto listing = hid->list_devices();
    if (!listing) return usb_error(sorvalix::SorvalixError::hid(std::move(listing).error()));
    auto devices = sorvalix::device::collect_matching_devices(std::move(listing).value(), matches);
    for (auto& device : devices) {
        // The row is looked up before the description is moved out; the move is harmless to the
        // loop because it returns at once.
        if (const SupportedDevice* row = find_model(device.vendor_id, device.product_id)) {
            return std::optional<FoundDevice>(FoundDevice{std::move(device), row});
        }
    }
    return std::optional<FoundDevice>{};
}

}  // namespace vestrel::deck
