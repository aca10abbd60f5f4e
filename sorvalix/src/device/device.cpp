// Connecting to a controller and its command packets.
#include "sorvalix/device.hpp"

#include "../text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace sorvalix::device {

namespace {

// Ends the process for arguments that only a programming mistake can produce; failures that depend
// on the device come back as a Result instead.
[[noreturn]] void precondition_failed(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

}  // namespace

// Needs protocol_version from 1 to 3: 0 or 4 aborts the process. The other failures return before
// the Device is filled in, so a caller gets either a complete Device or an error.
Result<Device> Device::from_hid_device(const hid::HidDeviceInfo& hid_device, unsigned protocol_version,
                                       unsigned key_count, unsigned encoder_count) {
    if (protocol_version == 0) {
        precondition_failed(
            "Use protocol_version 1 instead of 0. Protocol version 0 will be set automatically when needed");
    }
    if (protocol_version > 3) precondition_failed("Maximum supported protocol version is 3");
    if (!hid_device.backend) {
        return SorvalixError::hid(HidLayerError{"the device description carries no HID layer"});
    }

    // Find the device again; the last description counts.
    auto found = hid_device.backend->lookup(hid_device);
    if (!found) return SorvalixError::hid(std::move(found).error());
    if (found->empty()) return SorvalixError(SorvalixError::Kind::DeviceNotFoundError);
    // back() relies on the empty check above. From here on the serial number and ids come from
    // kept, not from the caller's description.
    const hid::HidDeviceInfo kept = found->back();

    // hidapi reads feature reports only through an open handle, so the
    // device is opened first; the connection closes again when a later step
    // fails.
    auto opened = hid_device.backend->open(kept);
    if (!opened) return SorvalixError::hid(std::move(opened).error());
    std::shared_ptr<hid::HidConnection> connection = std::move(opened).value();

    // Firmware text: feature report 1, byte 0 included.
    std::array<uint8_t, 20> buffer{};
    buffer[0] = 0x01;
    auto filled = connection->get_feature_report(buffer);
    if (!filled) return SorvalixError::hid(std::move(filled).error());
    // Keeps the span within the 20 bytes of the buffer, whatever length the layer reports.
    const size_t n = std::min(*filled, buffer.size());
    std::string firmware = detail::utf8_lossy(std::span<const uint8_t>(buffer.data(), n));

    std::string serial;
    // Version 1 uses one constant serial number, even if the description carries another. Versions
    // 2 and 3 take the description's and fail without one.
    if (protocol_version == 1) {
        serial = protocol1_serial_number;
    } else if (kept.serial_number) {
        serial = *kept.serial_number;
    } else {
        return SorvalixError(SorvalixError::Kind::InvalidDeviceError);
    }

    Device device;
    device.serial_number = std::move(serial);
    device.firmware_version = std::move(firmware);
    // Both sides share one connection but have a mutex each, so a read waiting for input does not
    // hold up write_report.
    device.reader = std::make_shared<hid::ConnectionSide>(connection);
    device.writer = std::make_shared<hid::ConnectionSide>(connection);
    device.brightness_cell = std::make_shared<BrightnessCell>();
    device.protocol_version = protocol_version;
    device.key_count = key_count;
    device.encoder_count = encoder_count;
    // Payload bytes of one output report, without the report number in front: write_padded sends
    // 513 bytes for version 1 and 1025 for versions 2 and 3.
    device.packet_size = protocol_version >= 2 ? 1024 : 512;
    device.image_cache = std::make_unique<ImageCache>();
    device.keep_open = std::make_shared<hid::OpenLease>(connection);
    device.vendor_id = kept.vendor_id;
    device.product_id = kept.product_id;
    device.keys_report_releases = protocol_version >= 3;
    device.knobs_report_releases = protocol_version >= 3;
    device.display_woken = false;
    return device;
}

// Each call makes a reader with its own key and knob states, all starting as not pressed, while
// the input side and its lock are shared with the Device. The copied lease keeps the device open
// even after the Device itself is gone.
std::shared_ptr<state::InputStateReader> Device::get_reader(state::Decoder decoder) const {
    auto r = std::make_shared<state::InputStateReader>();
    r->states.key_states.assign(key_count, false);
    r->states.knob_states.assign(encoder_count, false);
    r->protocol_version = protocol_version;
    r->reader = reader;
    r->keep_open = keep_open;
    r->decoder = std::move(decoder);
    r->keys_report_releases = keys_report_releases;
    r->knobs_report_releases = knobs_report_releases;
    return r;
}

// Builds the unpadded packet: report number 0, "CRT", two zero bytes, the name, then the
// arguments. command("LIG", {0, 0, 50}) gives 6 + 3 + 3 = 12 bytes.
std::vector<uint8_t> command(std::string_view name, std::initializer_list<uint8_t> args) {
    std::vector<uint8_t> out;
    out.reserve(6 + name.size() + args.size());
    for (uint8_t b : {uint8_t(0x00), uint8_t('C'), uint8_t('R'), uint8_t('T'), uint8_t(0x00), uint8_t(0x00)}) out.push_back(b);
    for (char c : name) out.push_back(static_cast<uint8_t>(c));
    for (uint8_t b : args) out.push_back(b);
    return out;
}

// Sends the bytes as they are, so buffer must already start with the report number. Code that
// holds writer->mutex must not call this, as the mutex is taken here.
Status write_report(Device& device, std::span<const uint8_t> buffer) {
    std::lock_guard lock(device.writer->mutex);
    auto written = device.writer->connection->write_report(buffer);
    if (!written) return SorvalixError::hid(std::move(written).error());
    return {};
}

Status write_padded(Device& device, std::vector<uint8_t> buffer) {
    // Fills a short packet with zeros and would cut a longer one. The extra byte is for the report
    // number, which packet_size leaves out.
    buffer.resize(size_t(device.packet_size) + 1, 0x00);
    return write_report(device, buffer);
}

// Runs before each command below and sends its two packets on the first call only; later calls
// return at once.
Status wake_display(Device& device) {
    if (device.display_woken) return {};
    // Set before sending: a failed wake is not tried again on this Device.
    device.display_woken = true;
    if (auto s = write_padded(device, command("DIS")); !s) return s;
    // After padding this is the same report as a brightness of 0. brightness_cell is not touched.
    return write_padded(device, command("LIG", {0x00, 0x00, 0x00, 0x00}));
}

Status set_brightness(Device& device, uint8_t value) {
    if (auto s = wake_display(device); !s) return s;
    const uint8_t b = std::min<uint8_t>(value, 100);
    // Held across the write, so concurrent calls reach the device in the order in which they store
    // their values. The value is stored first and stays stored if the write fails. An input of 150
    // is stored and sent as 100.
    std::lock_guard lock(device.brightness_cell->mutex);
    device.brightness_cell->value = b;
    return write_padded(device, command("LIG", {0x00, 0x00, b}));
}

Status keep_alive(Device& device) {
    if (auto s = wake_display(device); !s) return s;
    return write_padded(device, command("CONNECT"));
}

Status clear_key_image(Device& device, uint8_t key) {
    if (auto s = wake_display(device); !s) return s;
    // The device counts keys from 1, so key 0 is sent as 1. 255 stands for all keys and must stay
    // 0xFF, since adding 1 would wrap to 0 in eight bits.
    const uint8_t k = key == 255 ? 0xFF : uint8_t(key + 1);
    if (auto s = write_padded(device, command("CLE", {0x00, 0x00, 0x00, k})); !s) return s;
    // Locked only after the clear was sent: if sending fails, an image queued for this key stays
    // queued.
    std::lock_guard lock(device.image_cache->mutex);
    device.image_cache->images.erase(key);
    return {};
}

Status clear_key_images(Device& device) {
    if (auto s = wake_display(device); !s) return s;
    if (auto s = clear_key_image(device, 255); !s) return s;
    if (device.protocol_version >= 2) {
        if (auto s = write_padded(device, command("STP")); !s) return s;
    }
    // Must come after clear_key_image, which takes the same mutex itself; locking earlier would
    // deadlock.
    std::lock_guard lock(device.image_cache->mutex);
    device.image_cache->images.clear();
    return {};
}

// Each packet is sent only if the one before it succeeded. Errors end the sequence silently, as
// there is no result to carry them.
void shutdown_device(Device& device) {
    if (!wake_display(device)) return;
    if (!write_padded(device, command("CLE", {0x00, 0x00, 'D', 'C'}))) return;
    (void)write_padded(device, command("HAN"));
}

// Sends no image data: the converted image waits in image_cache until flush_images, and a second
// image for the same key replaces the first. Conversion runs before the lock is taken, so it does
// not block other users of the cache.
Status queue_key_image(Device& device, uint8_t key, images::Image image, const images::KeyImageFormat& format) {
    if (auto s = wake_display(device); !s) return s;
    auto converted = images::convert_image_with_format_impl(format, std::move(image));
    if (!converted) return std::move(converted).error();
    // The header carries the length in 16 bits: a longer image would reach
    // the device with a wrong length.
    if (converted->size() > 0xFFFF) {
        return SorvalixError::image(ImageCodecError{
            ImageCodecError::Kind::Limits,
            "das Tastenbild ist mit " + std::to_string(converted->size()) +
                " Bytes zu groß für die Übertragung (höchstens 65535)"});
    }
    std::lock_guard lock(device.image_cache->mutex);
    device.image_cache->images[key] = std::move(converted).value();
    return {};
}

Status flush_images(Device& device) {
    // Held until the last report is out, so queue_key_image waits and its image goes into the next
    // flush. The order is image_cache->mutex first, then writer->mutex inside write_report.
    std::lock_guard lock(device.image_cache->mutex);
    if (auto s = wake_display(device); !s) return s;
    if (device.image_cache->images.empty()) return {};
    auto entries = std::move(device.image_cache->images);
    // A moved-from container has no specified content, so it is emptied explicitly.
    device.image_cache->images.clear();

    const size_t chunk = device.packet_size;
    std::vector<uint8_t> report(chunk + 1);
    for (const auto& [key, data] : entries) {
        const auto len = static_cast<uint16_t>(data.size());
        // The length goes high byte first: 2500 bytes is 0x09C4, sent as 0x09, 0xC4. With
        // 1024-byte packets the data then follows in reports of 1024, 1024 and 452 bytes.
        auto header = command("BAT", {0x00, 0x00, uint8_t(len >> 8), uint8_t(len & 0xFF), uint8_t(key + 1)});
        if (auto s = write_padded(device, std::move(header)); !s) return s;
        for (size_t off = 0; off < data.size(); off += chunk) {
            const size_t n = std::min(chunk, data.size() - off);
            // Wipes the previous chunk, whose tail would otherwise follow a shorter last one. Byte
            // 0 stays 0 as the report number, which is why the data starts at offset 1.
            std::fill(report.begin(), report.end(), 0x00);
            std::copy_n(data.begin() + std::ptrdiff_t(off), n, report.begin() + 1);
            if (auto s = write_report(device, report); !s) return s;
        }
    }
    return write_padded(device, command("STP"));
}

}  // namespace sorvalix::device
