// Matching listed HID devices against a match list.
#include "sorvalix/device.hpp"

#include <algorithm>

namespace sorvalix::device {

// An entry matches only if usage page, usage, vendor id and product id are all equal. An empty
// list matches nothing.
std::optional<hid::HidDeviceInfo> check_device(hid::HidDeviceInfo device, std::span<const HidMatch> list) {
    for (const HidMatch& m : list) {
        if (m.usage_page == device.usage_page && m.usage == device.usage && m.vendor_id == device.vendor_id &&
            m.product_id == device.product_id) {
            return device;
        }
    }
    return std::nullopt;
}

std::vector<hid::HidDeviceInfo> collect_matching_devices(std::vector<hid::HidListEntry> entries,
                                                         std::span<const HidMatch> list) {
    std::vector<hid::HidDeviceInfo> found;
    for (auto& entry : entries) {
        auto* info = std::get_if<hid::HidDeviceInfo>(&entry);
        if (!info) continue;  // a device the layer could not describe
        auto kept = check_device(std::move(*info), list);
        // Drops repeats by comparing whole descriptions, so two devices of the same model stay
        // separate if any compared field differs. The first one is kept and the listing order is
        // preserved.
        if (kept && std::find(found.begin(), found.end(), *kept) == found.end()) {
            found.push_back(std::move(*kept));
        }
    }
    return found;
}

}  // namespace sorvalix::device
