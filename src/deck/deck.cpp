/*
 * Drives one connected deck: opens it, describes it, and forwards brightness, key images and the
 * boot image to the device library, turning that library's errors into the program's own. A Deck
 * joins the open connection with its model entry, and the model's protocol version and vendor
 * decide the image formats. For a boot image the data are built completely before the first report
 * goes out, then sent as a header, fixed-size chunks and, for JPEG, a closing command.
 */
#include "deck/deck.hpp"

#include "core/unicode.hpp"
#include "deck/boot_logo.hpp"
#include "deck/errors.hpp"
#include "deck/input.hpp"

#include <algorithm>

namespace vestrel::deck {

namespace dev = sorvalix::device;

namespace {

Status wrap(sorvalix::Status s) {
    if (!s) return usb_error(std::move(s).error());
    return {};
}

// Bytes of a boot image data report's payload; the report is one more.
constexpr size_t boot_chunk = 1024;

}  // namespace

Result<Deck> connect_device(const FoundDevice& found) {
    auto device =
        dev::Device::from_hid_device(found.device, found.model->protocol_version, key_input_count, knob_count);
    if (!device) return usb_error(std::move(device).error());
    return Deck{std::move(device).value(), found.model};
}

// Unlike unicode::trim this drops NULs as well, at both ends only. One forward pass notes where
// the first kept character starts and the last one ends: " V.2\0\0" gives begin 1 and end 4, so
// "V.2".
std::string trim_firmware(std::string_view s) {
    const auto trimmed = [](char32_t cp) { return cp == 0 || unicode::is_white_space(cp); };
    size_t begin = s.size();
    size_t end = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t start = pos;
        const auto cp = unicode::next_code_point(s, pos);
        // A malformed byte decodes to nothing and so counts as text to keep.
        if (cp && trimmed(*cp)) continue;
        begin = std::min(begin, start);
        end = pos;
    }
    // With nothing kept, begin is still s.size() and end still 0.
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

std::string_view firmware_without_report_id(std::string_view firmware) {
    if (firmware.starts_with('\x01')) firmware.remove_prefix(1);
    return firmware;
}

DeviceInfo make_device_info(const FoundDevice& found, const Deck& deck) {
    DeviceInfo info;
    // The device's own texts are shown in the window and the log: no
    // control character of theirs gets through.
    info.serial = unicode::replace_control_characters(found.device.serial_number.value_or(""));
    // The order matters. The leading 0x01 is not in the trimmed set and would show up as U+FFFD,
    // and so would padding NULs if control characters were replaced before trimming.
    info.firmware = unicode::replace_control_characters(
        trim_firmware(firmware_without_report_id(deck.connection.firmware_version)));
    info.model = std::string(deck.model->name);
    info.protocol_version = deck.model->protocol_version;
    // The ids are those the device was found with, while name and protocol version come from the
    // model entry.
    info.vendor_id = found.device.vendor_id;
    info.product_id = found.device.product_id;
    return info;
}

Status set_brightness(Deck& deck, uint8_t percent) { return wrap(dev::set_brightness(deck.connection, percent)); }

Status keep_alive(Deck& deck) { return wrap(dev::keep_alive(deck.connection)); }

Status clear_key_images(Deck& deck) { return wrap(dev::clear_key_images(deck.connection)); }

void shutdown_device(Deck& deck) { dev::shutdown_device(deck.connection); }

// Must match what the model expects, so it depends on the protocol version alone; versions below 3
// share the second format.
sorvalix::images::KeyImageFormat key_image_format(unsigned protocol_version) {
    if (protocol_version >= 3) return {64, 64, 1, 0, 2};
    return {60, 60, 0, 0, 2};
}

Status set_key_image(Deck& deck, uint8_t key, sorvalix::images::Image rgb) {
    return wrap(dev::queue_key_image(deck.connection, key, std::move(rgb),
                                     key_image_format(deck.model->protocol_version)));
}

Status flush_images(Deck& deck) { return wrap(dev::flush_images(deck.connection)); }

Result<size_t> set_boot_logo(Deck& deck, const sorvalix::images::Image& image) {
    const unsigned version = deck.model->protocol_version;
    const uint16_t vendor = deck.model->vendor_id;
    if (version < 2) return Error::msg("bei diesem Modell lässt sich das Startbild nicht setzen");
    // Both conditions are needed: a version 3 model of the same vendors gets the JPEG.
    const bool raw = version == 2 && (vendor == 0x6602 || vendor == 0x0B00);
    std::vector<uint8_t> data;
    if (raw) {
        data = boot_logo_pixels(image);
    } else {
        VTRY(data, encode_boot_logo(image));
    }

    return upload_boot_logo(deck, data, raw);
}

// raw must describe how data was made, because it decides whether the closing command is sent.
// Returns the image's byte count, without header or padding.
Result<size_t> upload_boot_logo(Deck& deck, std::span<const uint8_t> data, bool raw) {
    const auto len = static_cast<uint32_t>(data.size());
    // The length goes high byte first: 153,600 raw bytes are 0x00025800, sent as 00 02 58 00.
    auto header = dev::command("LOG", {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len), 0x01});
    VCHECK(wrap(dev::write_padded(deck.connection, std::move(header))));
    std::vector<uint8_t> report(boot_chunk + 1);
    for (size_t off = 0; off < data.size(); off += boot_chunk) {
        const size_t n = std::min(boot_chunk, data.size() - off);
        // Clears the previous chunk, so a short last one is padded with zeros. 2,500 bytes go out
        // as 1,024, 1,024 and 452, the last followed by 572 zeros.
        std::fill(report.begin(), report.end(), 0x00);
        // The payload starts at index 1; byte 0 of the report stays zero.
        std::copy_n(data.begin() + std::ptrdiff_t(off), n, report.begin() + 1);
        VCHECK(wrap(dev::write_report(deck.connection, report)));
    }
    if (!raw) VCHECK(wrap(dev::write_padded(deck.connection, dev::command("STP"))));
    return data.size();
}

}  // namespace vestrel::deck
