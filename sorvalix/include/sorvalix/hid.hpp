// The USB HID access layer the device library works through: HidBackend
// lists the attached HID devices, finds one again by its platform identity
// and opens it; HidConnection is one opened device with its feature, output
// and input reports. Implementations: hidapi (sorvalix/hidapi.hpp) and the
// simulated controller of the tests.
#pragma once

#include "sorvalix/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sorvalix::hid {

class HidBackend;

template <class T>
using HidResult = Result<T, HidLayerError>;

// The layer's description of one attached HID device (or one interface of
// it). It carries the layer that listed it, which is needed to reach the
// device again.
struct HidDeviceInfo {
    std::string name;
    std::optional<std::string> serial_number;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    // The platform identity by which the device is found and opened again
    // (hidapi's device path).
    std::string identity;
    std::shared_ptr<HidBackend> backend;

    bool operator==(const HidDeviceInfo&) const = default;
};

// One entry of a listing: a description, or an error for a device that the
// layer could not describe.
using HidListEntry = std::variant<HidDeviceInfo, HidLayerError>;

// One opened HID device; serves input and output at once. Its calls may be
// made from several threads. Closed by close() or when the last reference
// goes.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // Closes the device without waiting: calls waiting on it end at once
    // with an error, and every later call fails. A layer may let go of the
    // last of the platform's handles a little later (the hidapi layer: when
    // its reader's current read ends). Closing twice does nothing.
    virtual void close() = 0;

    // Reads a feature report into buffer, whose byte 0 holds the report id;
    // gives the number of bytes filled (at most the buffer's length).
    virtual HidResult<size_t> get_feature_report(std::span<uint8_t> buffer) = 0;

    // Writes one output report: byte 0 is the report id, the rest its data.
    virtual HidResult<void> write_report(std::span<const uint8_t> report) = 0;

    // Reads one input report into buffer, cut to the buffer's length; gives
    // the number of bytes copied. Waits at most timeout (without one, until
    // a report arrives or the device is closed) and gives 0 when none came.
    // Reports that arrive while no read waits are kept for the following
    // reads, in order.
    virtual HidResult<size_t> read_report(std::span<uint8_t> buffer,
                                          std::optional<std::chrono::milliseconds> timeout) = 0;
};

// The access layer itself. Descriptions it gives out carry a reference to it.
class HidBackend : public std::enable_shared_from_this<HidBackend> {
public:
    virtual ~HidBackend() = default;

    // Every attached HID device. No devices is an empty list, not an error;
    // an error means the set of devices could not be had at all.
    virtual HidResult<std::vector<HidListEntry>> list_devices() = 0;

    // The attached devices whose platform identity equals device's, as
    // described now (none when it has gone).
    virtual HidResult<std::vector<HidDeviceInfo>> lookup(const HidDeviceInfo& device) = 0;

    // Opens the device for input and output.
    virtual HidResult<std::shared_ptr<HidConnection>> open(const HidDeviceInfo& device) = 0;
};

// Keeps an opened device open. The device is closed when the last lease
// goes, also while calls on it still wait on other threads: these calls keep
// the connection object alive, not the device open, and end with an error.
class OpenLease {
public:
    explicit OpenLease(std::shared_ptr<HidConnection> connection) : connection_(std::move(connection)) {}
    ~OpenLease() { connection_->close(); }
    OpenLease(const OpenLease&) = delete;
    OpenLease& operator=(const OpenLease&) = delete;

private:
    std::shared_ptr<HidConnection> connection_;
};

// One side (input or output) of an opened device: the connection behind the
// mutex that every use of that side holds.
struct ConnectionSide {
    explicit ConnectionSide(std::shared_ptr<HidConnection> c) : connection(std::move(c)) {}
    std::mutex mutex;
    std::shared_ptr<HidConnection> connection;
};

}  // namespace sorvalix::hid
