// A stand-in for libhidapi, linked into the tests of the hidapi layer in its
// place: the same C functions over devices that the test declares.
//
// Like hidapi 0.13 it keeps an error text per device handle that every call
// on the handle frees or replaces, and one global error text for the calls
// without a handle; two calls on one handle at once are therefore a data race
// that the sanitizers report. It also counts such overlapping calls itself,
// so that the plain test run sees them too. As hidraw does, a device may be
// open on several handles at once: every input report reaches each handle
// open when it comes, reads on one handle take only that handle's reports,
// and unplugging ends the reads on all of them. A read waits at most its time
// limit, as hidapi's does. A device may be backed by a real file that
// opening opens without close-on-exec, as an hidraw node.
// On macOS it also has hidapi's hid_darwin_set_open_exclusive: as there, the
// first hid_init asks for exclusive opens, and a device opened exclusively
// cannot be opened again while that handle is open.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hidapi_stand_in {

struct Device {
    std::string path;  // the identity; with open_node the file opened
    std::wstring product = L"AJAZZ AKP03E";
    std::optional<std::wstring> serial = L"SIM0001";  // nothing: hidapi gives NULL
    uint16_t vendor_id = 0x0300;
    uint16_t product_id = 0x1002;
    uint16_t usage_page = 0xFFA0;
    uint16_t usage = 0x0001;
    std::vector<uint8_t> feature_report = {0x01, 'F', 'W', ' ', '1'};
    bool open_node = false;
    // How many handles may be open on the device at once; opening one more
    // fails with "hid_open_path: device busy".
    size_t max_open_handles = SIZE_MAX;
};

// No devices, no failures, nothing held, no overlaps counted. Every handle
// must be closed before.
void reset();
void add(Device device);
// hid_init fails from now on.
void fail_init();
// Takes the device away: no longer listed or opened; reads, writes and
// feature reports on its handles fail.
void unplug(const std::string& path);
// An input report from the device: each handle open on it gets a copy.
void push_input(const std::string& path, std::vector<uint8_t> report);
// Output reports that reached the device, in order.
std::vector<std::vector<uint8_t>> writes(const std::string& path);
// Called with every output report that reaches a device, on the writing
// thread, in order per device; it must not call back into the stand-in. Set
// it before any device is opened.
void set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer);

size_t open_handles();
// Waits until no more than n handles are open, at most limit; gives whether
// it came to that.
bool wait_for_open_handles(size_t n, std::chrono::milliseconds limit);
// Calls on a handle that began while another call on the same handle ran,
// closing included.
size_t overlapping_calls();
// The descriptors of the nodes that open handles hold, in the order opened.
std::vector<int> node_descriptors();

// From hold_opens() on, hid_open_path waits after opening the device until
// release_opens(); wait_for_held_open() returns once one waits.
void hold_opens();
void wait_for_held_open();
void release_opens();

// From hold_reads() on, a read waits past its time limit, until a report
// comes, the device is unplugged or release_reads() is called.
void hold_reads();
void release_reads();
// Returns once a read waits for a report of the device; reads that waited
// before this call count too while they still wait.
void wait_for_waiting_read(const std::string& path);

}  // namespace hidapi_stand_in
