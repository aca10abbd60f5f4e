// The opened controller: the Device record made by Device::from_hid_device,
// its command packets (wake, brightness, keep-alive, clearing, shutdown), key
// images parked in its cache and sent by flush_images, and the HID matching
// (HidMatch, check_device, collect_matching_devices).
//
// Every operation blocks while the HID layer works. All operations on one
// Device are made one after another; the input side may be read on another
// thread meanwhile. The device stays open while the Device or a reader made
// from it lives; it closes at once when the last of them goes.
#pragma once

#include "sorvalix/error.hpp"
#include "sorvalix/hid.hpp"
#include "sorvalix/images.hpp"
#include "sorvalix/state.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvalix::device {

// One entry of a match list: a device is kept when all four values equal.
struct HidMatch {
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    bool operator==(const HidMatch&) const = default;
};

// The device when one entry of the list matches it, else nothing.
std::optional<hid::HidDeviceInfo> check_device(hid::HidDeviceInfo device, std::span<const HidMatch> list);

// The matching descriptions of one listing; error entries are skipped, equal
// descriptions count once. The order has no meaning.
std::vector<hid::HidDeviceInfo> collect_matching_devices(std::vector<hid::HidListEntry> entries,
                                                         std::span<const HidMatch> list);

// The serial number given at protocol version 1.
inline constexpr const char* protocol1_serial_number = "000000000000";

struct BrightnessCell {
    std::mutex mutex;
    uint8_t value = 100;
};

struct ImageCache {
    std::mutex mutex;
    std::unordered_map<uint8_t, std::vector<uint8_t>> images;  // key index → encoded image
};

struct Device {
    std::string serial_number;
    std::string firmware_version;  // as read, not trimmed
    std::shared_ptr<hid::ConnectionSide> reader;
    std::shared_ptr<hid::ConnectionSide> writer;
    std::shared_ptr<BrightnessCell> brightness_cell;
    unsigned protocol_version = 0;
    unsigned key_count = 0;
    unsigned encoder_count = 0;
    unsigned packet_size = 0;
    std::unique_ptr<ImageCache> image_cache;
    // Keeps the device open; every reader made from this Device holds it too.
    std::shared_ptr<hid::OpenLease> keep_open;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    bool keys_report_releases = false;
    bool knobs_report_releases = false;
    bool display_woken = false;

    // Finds the device again by its identity, opens it and reads its
    // firmware text and serial number. 1 ≤ protocol_version ≤ 3.
    static Result<Device> from_hid_device(const hid::HidDeviceInfo& hid_device, unsigned protocol_version,
                                          unsigned key_count, unsigned encoder_count);

    // A new input reader on this device's input side, all states released.
    std::shared_ptr<state::InputStateReader> get_reader(state::Decoder decoder) const;
};

// Sends the buffer unchanged as one output report.
Status write_report(Device& device, std::span<const uint8_t> buffer);
// Brings the buffer to packet_size + 1 bytes (zero fill), then write_report.
Status write_padded(Device& device, std::vector<uint8_t> buffer);

// The command frame: 00 "CRT" 00 00, the name and its arguments.
std::vector<uint8_t> command(std::string_view name, std::initializer_list<uint8_t> args = {});

// DIS then LIG 00 00 00 00, once per Device.
Status wake_display(Device& device);
Status set_brightness(Device& device, uint8_t value);
Status keep_alive(Device& device);
// Clears one key's image; key 255 clears all.
Status clear_key_image(Device& device, uint8_t key);
Status clear_key_images(Device& device);
// CLE "DC", then HAN; failures are swallowed.
void shutdown_device(Device& device);

// Converts the picture and parks it for the key; nothing is sent.
Status queue_key_image(Device& device, uint8_t key, images::Image image, const images::KeyImageFormat& format);
// Sends every parked image (BAT header and data reports), then one STP.
Status flush_images(Device& device);

}  // namespace sorvalix::device
