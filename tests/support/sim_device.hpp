// A simulated AJAZZ AKP03E (and its relatives) behind the HID access layer,
// for tests of the device link, the engine and the command line.
//
// SimBackend lists the devices added to it (and error entries), finds them
// again by identity, answers the feature report, records every output report
// that reached the device, fails writes or reads on request, plays scripted
// input reports, and can acknowledge a boot image the way some firmware
// does. decode_wire turns recorded reports back into commands and images.
#pragma once

#include <sorvalix/hid.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::sim {

// How a device answers when it is looked up again by its identity.
enum class Lookup {
    Normal,  // its description
    Gone,    // nothing: unplugged since the search
    Fails,   // the layer's lookup fails
    Twice,   // two descriptions: first a stale one (serial "STALE"), then the current one
};

// One simulated HID device (or one interface of a device).
struct SimDevice {
    std::string name = "AKP03E";
    std::optional<std::string> serial_number = "SIM0001";
    uint16_t vendor_id = 0x0300;
    uint16_t product_id = 0x1002;
    uint16_t usage_page = 0xFFA0;
    uint16_t usage = 0x0001;
    std::string identity;  // given by SimBackend::add when empty
    // What the feature report fills from byte 0 on (cut to the buffer).
    std::vector<uint8_t> feature_report = firmware_report("SIM-FW 1.0");
    std::optional<std::string> feature_error;
    std::optional<std::string> open_error;
    Lookup lookup = Lookup::Normal;

    // 0x01 followed by the text.
    static std::vector<uint8_t> firmware_report(std::string_view text);
};

// Presets.
SimDevice akp03e();           // "AJAZZ AKP03E", 0300:1002, protocol 2
SimDevice akp03e_rev2();      // "AJAZZ AKP03E (Rev. 2)", 0300:3002, protocol 3
SimDevice mirabox_n3();       // 6602:1002, protocol 2, raw boot image
SimDevice other_interface();  // 0300:1002 on usage page 0x0001, usage 0x0006
SimDevice foreign_device();   // FFA0/0001 with ids outside the model table (1234:5678)

// An input report of 512 bytes: "ACK", the code at byte 9, the state at 10.
std::vector<uint8_t> input_report(uint8_t code, uint8_t state = 1);

// The acknowledgement some firmware sends after a boot image.
std::vector<uint8_t> boot_ack_report();

// --- Decoding the wire ---------------------------------------------------

// One thing the host sent: a command, or a whole key or boot image transfer
// (its header command with the data reassembled from the data reports).
struct WireEvent {
    enum class Kind { Command, KeyImage, BootImage };
    Kind kind = Kind::Command;
    std::string text;           // e.g. "DIS", "LIG 00 00 64 00", "BAT 00 00 09 c4 03"
    std::string name;           // the command name
    std::vector<uint8_t> args;  // the bytes after the name, by the command's known length
    std::vector<uint8_t> data;  // image transfers: the data as announced by the header
    size_t data_reports = 0;    // image transfers: the data reports they took
    uint8_t key_byte = 0;       // BAT: key index + 1

    bool operator==(const WireEvent&) const = default;
};

struct WireLog {
    std::vector<WireEvent> events;
    // Everything that does not fit the protocol: wrong report sizes, bad
    // frames, bytes where zeros belong, unknown commands, missing data.
    std::vector<std::string> problems;

    // The texts of all events, in order.
    std::vector<std::string> texts() const;
};

// Decodes a stream of output reports. With a packet size every command and
// key image report must be packet_size + 1 bytes (boot image data always
// 1025); without one the size is taken from each command report.
class WireDecoder {
public:
    explicit WireDecoder(std::optional<unsigned> packet_size = std::nullopt) : packet_size_(packet_size) {}

    // Takes the next report; gives the event it completes, if any.
    std::optional<WireEvent> feed(const std::vector<uint8_t>& report);
    // After the last report: an image transfer still waiting for data.
    void finish();

    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::optional<unsigned> packet_size_;
    unsigned current_packet_size_ = 1024;
    std::optional<WireEvent> pending_;  // an image transfer waiting for data reports
    size_t remaining_ = 0;
    std::vector<std::string> problems_;
    size_t index_ = 0;
};

WireLog decode_wire(const std::vector<std::vector<uint8_t>>& reports, std::optional<unsigned> packet_size);

// --- The simulated HID layer -------------------------------------------

struct SimState;

class SimBackend : public sorvalix::hid::HidBackend {
public:
    static std::shared_ptr<SimBackend> create();
    explicit SimBackend(std::shared_ptr<SimState> state);
    ~SimBackend() override;

    // Adds a device to the listing; gives its identity.
    std::string add(SimDevice device);
    // Adds a listing entry for a device that the layer cannot describe.
    void add_error_entry(std::string text);
    // The listing as a whole fails.
    void fail_listing(std::string text = "Failed to get devices");
    // Changes how a device answers a lookup.
    void set_lookup(const std::string& identity, Lookup lookup);
    // Takes the device away: no longer listed or found, and every later
    // write and read on its connections fails.
    void unplug(const std::string& identity);
    // Plugs an unplugged device in again: listed and found as before; the
    // connections opened before the unplug stay dead.
    void replug(const std::string& identity);
    // The n-th write from now on (1 = the next) finds the device unplugged:
    // it fails, and so does everything after it.
    void unplug_at_write(const std::string& identity, size_t n);
    // The description the listing gives for a device.
    sorvalix::hid::HidDeviceInfo info(const std::string& identity);

    // Output reports that reached the device, in order.
    std::vector<std::vector<uint8_t>> writes() const;
    WireLog wire(std::optional<unsigned> packet_size = std::nullopt) const;
    size_t write_attempts() const;
    void clear_writes();
    // The n-th write from now on (1 = the next) fails; with and_after every
    // later write fails too.
    void fail_write_at(size_t n, bool and_after = false, std::string text = "sim: write failed");
    // Called with every output report that reaches the device, in order, on
    // the writing thread while the layer's lock is held; it must not call
    // back into the backend.
    void set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer);

    // Input reports, read in order by the connections.
    void push_input(std::vector<uint8_t> report);
    void push_code(uint8_t code, uint8_t state = 1) { push_input(input_report(code, state)); }
    // Reads fail once the queued reports are read.
    void fail_reads(std::string text = "sim: device disconnected");
    size_t pending_input() const;
    // The time limit of the last read (nothing: waited without limit).
    std::optional<std::chrono::milliseconds> last_read_timeout() const;
    size_t reads() const;

    // Answer a finished boot image with the acknowledgement report.
    void set_boot_ack(bool on);

    // Connections open now, and the descriptions opened so far (without
    // their backend).
    size_t open_connections() const;
    std::vector<sorvalix::hid::HidDeviceInfo> opened() const;

    // HidBackend
    sorvalix::hid::HidResult<std::vector<sorvalix::hid::HidListEntry>> list_devices() override;
    sorvalix::hid::HidResult<std::vector<sorvalix::hid::HidDeviceInfo>> lookup(
        const sorvalix::hid::HidDeviceInfo& device) override;
    sorvalix::hid::HidResult<std::shared_ptr<sorvalix::hid::HidConnection>> open(
        const sorvalix::hid::HidDeviceInfo& device) override;

private:
    sorvalix::hid::HidDeviceInfo describe(const SimDevice& d);
    std::shared_ptr<SimState> state_;
};

}  // namespace vestrel::sim
