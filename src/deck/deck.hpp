// The open connection to a controller (Deck) and the program's device
// operations on it: connecting, brightness, keep-alive, clearing, shutdown,
// key images and the boot image. Library failures become the text
// "USB-Kommunikation fehlgeschlagen: {}".
//
// Every operation blocks while the device is written; all operations on one
// Deck are made one after another (the input side may be read meanwhile).
#pragma once

#include "core/error.hpp"
#include "deck/models.hpp"

#include <sorvalix/device.hpp>
#include <sorvalix/images.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace vestrel::deck {

struct Deck {
    sorvalix::device::Device connection;
    const SupportedDevice* model;  // the row the device was found by; never null
};

// Opens the found controller with nine key inputs and three knobs.
Result<Deck> connect_device(const FoundDevice& found);

// What is shown about a connected controller.
struct DeviceInfo {
    // The device's texts with their control characters replaced (U+FFFD).
    std::string serial;    // of the description the search returned; empty without one
    std::string firmware;  // without the report id; NUL and Unicode white space trimmed at both ends
    std::string model;
    unsigned protocol_version = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;

    bool operator==(const DeviceInfo&) const = default;
};

DeviceInfo make_device_info(const FoundDevice& found, const Deck& deck);

// The firmware text without leading and trailing NUL and white space.
std::string trim_firmware(std::string_view firmware);

// The firmware text as read without the report id (0x01) that the feature
// report leaves in its first byte; any other first byte stays.
std::string_view firmware_without_report_id(std::string_view firmware);

Status set_brightness(Deck& deck, uint8_t percent);
Status keep_alive(Deck& deck);
Status clear_key_images(Deck& deck);
// CLE "DC" and HAN; never fails.
void shutdown_device(Deck& deck);

// The key-image format of a protocol version: 60 × 60 unturned below 3,
// 64 × 64 with a quarter turn at 3; JPEG.
sorvalix::images::KeyImageFormat key_image_format(unsigned protocol_version);

// Converts and parks one display key's image (key 0–5); sent by flush_images.
Status set_key_image(Deck& deck, uint8_t key, sorvalix::images::Image rgb);
Status flush_images(Deck& deck);

// Converts the picture for the model and sends it as the boot image; gives
// the number of data bytes sent.
Result<size_t> set_boot_logo(Deck& deck, const sorvalix::images::Image& image);

// Sends converted boot image data: the LOG header, the data in reports of
// 1025 bytes whatever the packet size, then STP unless the data are raw
// pixels. Does not wake the displays. Gives the data length.
Result<size_t> upload_boot_logo(Deck& deck, std::span<const uint8_t> data, bool raw);

}  // namespace vestrel::deck
