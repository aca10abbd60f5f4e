// The stand-in hidapi: hidapi's C functions over declared devices.
#include "hidapi_stand_in.hpp"

#include <hidapi.h>
#if defined(__APPLE__)
#include <hidapi_darwin.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

// Answers hidapi's C calls from devices held in memory and gives a test the controls to add, feed,
// hold, unplug and inspect them. add() puts a device in the registry, hid_open_path finds it by
// path and links a new handle to it, push_input queues a report on the open handles for
// hid_read_timeout to take, and hid_write records buffers that writes() returns. Handles share
// ownership of the device state, so they outlive the clearing of the registry in reset(). The
// registry's mutex and a device's mutexes are taken one after the other here, not nested.
struct hid_device_;

namespace {

// One declared device. The input side and the output side have locks of
// their own, so that the stand-in puts no order between a read and a write
// on one handle: only the layer's own locking may do that.
struct DeviceState {
    // Filled in by add() before the state enters the registry and not changed afterwards, so it is
    // read under whichever lock is at hand.
    hidapi_stand_in::Device declared;
    bool listed = true;  // guarded by the registry's mutex

    std::mutex input_mutex;
    std::condition_variable input_cv;
    // hid_close erases a handle here before deleting it, so under input_mutex these pointers are
    // all live.
    std::vector<hid_device_*> handles;  // open on the device, in the order opened
    bool input_gone = false;
    size_t waiting_reads = 0;

    std::mutex output_mutex;
    std::vector<std::vector<uint8_t>> writes;
    // Kept apart from input_gone so that each side checks a flag under its own lock.
    bool output_gone = false;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<DeviceState>> devices;

    // Also finds unplugged devices, so their writes can still be read; callers that care must
    // check listed. When two devices share a path, the one added first is returned.
    std::shared_ptr<DeviceState> find(const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& d : devices) {
            if (d->declared.path == path) return d;
        }
        return nullptr;
    }
};

// Never destroyed: a layer's reader may close its handle while the process
// ends.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Counters of the test's checks; relaxed, so that they order nothing.
std::atomic<bool> init_fails{false};
#if defined(__APPLE__)
// As hidapi on macOS: the first hid_init after start or hid_exit asks for
// exclusive opens, and a device opened exclusively (seized) cannot be
// opened again until that handle is closed.
std::atomic<bool> initialised{false};
std::atomic<int> open_exclusive{1};
#endif
// Goes up for each call that starts while another runs on the same handle, so three at once add 2,
// and for a close during a call.
std::atomic<size_t> overlaps{0};

// The number of open handles, with a wait for it to drop.
struct HandleCount {
    std::mutex mutex;
    std::condition_variable cv;
    // Counts handles over all devices; reset() leaves it alone, since handles may still be open
    // then.
    size_t open = 0;
};

HandleCount& handle_count() {
    static HandleCount* c = new HandleCount;
    return *c;
}

// hidapi's global error text, as unguarded as hidapi's own.
wchar_t* global_error = nullptr;

// Stops opens just before they return. hold_opens() sets hold, the open that arrives sets held for
// wait_for_held_open(), and clearing hold with a signal lets it go on.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    bool held = false;
};

Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

// Set before the first write and kept.
std::function<void(const std::vector<uint8_t>&)> write_observer;

// Whether reads wait past their time limit.
std::atomic<bool> reads_held{false};

// Frees the old text and keeps a copy of the new one, as hidapi does.
void set_error(wchar_t*& slot, const wchar_t* text) {
    // A pointer that hid_error returned from this slot is invalid from here on.
    std::free(slot);
    slot = text ? ::wcsdup(text) : nullptr;
}

}  // namespace

// Stands outside the unnamed namespace because it completes the type that hidapi.h declares.
struct hid_device_ {
    std::shared_ptr<DeviceState> state;
    bool exclusive = false;  // guarded by the device's input_mutex
    wchar_t* last_error = nullptr;
    std::atomic<int> calls{0};
    // The descriptor this handle owns, or -1 when the device declares no node or opening it
    // failed.
    int node = -1;
    // Each handle has its own queue, so one handle's read takes nothing from another.
    std::deque<std::vector<uint8_t>> input;  // guarded by the device's input_mutex
};

namespace {

// Marks one call on a handle; counts it when another one runs.
class Call {
public:
    explicit Call(hid_device* device) : device_(device) {
        // fetch_add gives the count before the call: the first of two sees 0, the second sees 1
        // and is counted.
        if (device_->calls.fetch_add(1, std::memory_order_relaxed) != 0) {
            overlaps.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~Call() { device_->calls.fetch_sub(1, std::memory_order_relaxed); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    hid_device* device_;
};

wchar_t* copy_text(const std::wstring& text) { return ::wcsdup(text.c_str()); }

void count_handles(int change) {
    HandleCount& c = handle_count();
    std::lock_guard lock(c.mutex);
    c.open = size_t(std::ptrdiff_t(c.open) + change);
    c.cv.notify_all();
}

}  // namespace

int hid_init(void) {
    if (init_fails.load(std::memory_order_relaxed)) {
        set_error(global_error, L"hid_init: failed");
        return -1;
    }
#if defined(__APPLE__)
    // exchange returns the old value, so only the first successful init resets the choice. A call
    // to hid_darwin_set_open_exclusive before that init is overwritten; one after it lasts through
    // later inits.
    if (!initialised.exchange(true)) open_exclusive = 1;
#endif
    return 0;
}

int hid_exit(void) {
#if defined(__APPLE__)
    initialised = false;
#endif
    return 0;
}

#if defined(__APPLE__)
void hid_darwin_set_open_exclusive(int exclusive) { open_exclusive = exclusive; }

int hid_darwin_get_open_exclusive(void) { return open_exclusive; }

int hid_darwin_is_device_open_exclusive(hid_device* device) {
    if (!device) return -1;
    std::lock_guard lock(device->state->input_mutex);
    return device->exclusive ? 1 : 0;
}
#endif

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    set_error(global_error, nullptr);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    hid_device_info* head = nullptr;
    // Points at the link to fill next, so entries keep the registry's order and the first needs no
    // special case.
    hid_device_info** tail = &head;
    for (const auto& d : r.devices) {
        const auto& s = d->declared;
        // An id of 0 matches any device, as in hidapi.
        if (!d->listed || (vendor_id && vendor_id != s.vendor_id) || (product_id && product_id != s.product_id)) {
            continue;
        }
        // The zeroed memory ends the list with a null next and leaves manufacturer_string null,
        // which free accepts.
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = ::strdup(s.path.c_str());
        info->vendor_id = s.vendor_id;
        info->product_id = s.product_id;
        info->serial_number = s.serial ? copy_text(*s.serial) : nullptr;
        info->product_string = copy_text(s.product);
        info->usage_page = s.usage_page;
        info->usage = s.usage;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void hid_free_enumeration(hid_device_info* devices) {
    while (devices) {
        hid_device_info* next = devices->next;
        std::free(devices->path);
        std::free(devices->serial_number);
        std::free(devices->manufacturer_string);
        std::free(devices->product_string);
        std::free(devices);
        devices = next;
    }
}

hid_device* hid_open_path(const char* path) {
    set_error(global_error, nullptr);
    auto state = registry().find(path);
    {
        // find() has let go of the mutex, so listed is read under it here; a device unplugged by
        // now counts as not found.
        std::lock_guard lock(registry().mutex);
        if (!state || !state->listed) state = nullptr;
    }
    if (!state) {
        set_error(global_error, L"hid_open_path: device not found");
        return nullptr;
    }
    auto* device = new hid_device_;
    device->state = state;
    {
        // Held from the check until the handle is on the list, so two opens cannot both take the
        // last place. With a limit of 1, the second sees size 1 and fails as busy.
        std::lock_guard lock(state->input_mutex);
        bool seized = false;
#if defined(__APPLE__)
        for (const hid_device_* open : state->handles) seized = seized || open->exclusive;
        device->exclusive = open_exclusive != 0;
#endif
        if (seized || state->handles.size() >= state->declared.max_open_handles) {
            delete device;
            set_error(global_error, L"hid_open_path: device busy");
            return nullptr;
        }
        if (state->declared.open_node) {
            // As an hidapi that does not ask for close-on-exec.
            device->node = ::open(path, O_RDWR);
        }
        state->handles.push_back(device);
    }
    // Comes before the gate: an open held there is already counted and already receives input.
    count_handles(+1);

    Gate& g = gate();
    // The device's lock is free by now, so a held open does not block other calls on the device.
    std::unique_lock lock(g.mutex);
    if (g.hold) {
        g.held = true;
        g.cv.notify_all();
        g.cv.wait(lock, [&] { return !g.hold; });
    }
    return device;
}

void hid_close(hid_device* device) {
    if (!device) return;
    if (device->calls.load(std::memory_order_relaxed) != 0) overlaps.fetch_add(1, std::memory_order_relaxed);
    {
        DeviceState& s = *device->state;
        std::lock_guard lock(s.input_mutex);
        // The lock must end with this block: deleting the handle may drop the last share of the
        // state, and the mutex with it.
        std::erase(s.handles, device);
    }
    if (device->node >= 0) ::close(device->node);
    std::free(device->last_error);
    delete device;
    // Comes last, so whoever waits for the count to drop finds the node closed as well.
    count_handles(-1);
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    Call call(device);
    set_error(device->last_error, nullptr);
    DeviceState& s = *device->state;
    std::unique_lock lock(s.input_mutex);
    const auto ready = [&] { return !device->input.empty() || s.input_gone; };
    ++s.waiting_reads;
    // Wakes wait_for_waiting_read, which shares this condition variable with the reads.
    s.input_cv.notify_all();
    if (milliseconds < 0) {
        s.input_cv.wait(lock, ready);
    } else {
        s.input_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
        // Passes at once unless reads are held. With a limit of 10 ms and reads held, the read
        // stays here after the 10 ms until input, an unplug or release_reads(), and then returns 0
        // if nothing came.
        s.input_cv.wait(lock, [&] { return ready() || !reads_held.load(std::memory_order_relaxed); });
    }
    --s.waiting_reads;
    // Queued input goes before the disconnect: with two reports queued at the unplug, two reads
    // succeed and the third returns -1.
    if (!device->input.empty()) {
        const std::vector<uint8_t> report = std::move(device->input.front());
        device->input.pop_front();
        // The rest of a longer report is lost: of 64 bytes read into a buffer of 8, 56 are dropped
        // with the report.
        const size_t n = std::min(report.size(), length);
        std::copy_n(report.begin(), n, data);
        return static_cast<int>(n);
    }
    if (!s.input_gone) return 0;
    lock.unlock();
    set_error(device->last_error, L"hid_read_timeout: device disconnected");
    return -1;
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    Call call(device);
    set_error(device->last_error, nullptr);
    DeviceState& s = *device->state;
    {
        std::lock_guard lock(s.output_mutex);
        if (!s.output_gone) {
            s.writes.emplace_back(data, data + length);
            // Runs with output_mutex held, so the observer must not call writes(), unplug() or
            // hid_write for this device: it would deadlock.
            if (write_observer) write_observer(s.writes.back());
            return static_cast<int>(length);
        }
    }
    set_error(device->last_error, L"hid_write: device disconnected");
    return -1;
}

int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length) {
    Call call(device);
    set_error(device->last_error, nullptr);
    DeviceState& s = *device->state;
    {
        std::lock_guard lock(s.output_mutex);
        if (!s.output_gone) {
            // Gives the declared bytes from the start, whatever report number data holds on entry,
            // and cuts them to length.
            const size_t n = std::min(length, s.declared.feature_report.size());
            std::copy_n(s.declared.feature_report.begin(), n, data);
            return static_cast<int>(n);
        }
    }
    set_error(device->last_error, L"hid_get_feature_report: device disconnected");
    return -1;
}

const wchar_t* hid_error(hid_device* device) {
    const wchar_t* text = device ? device->last_error : global_error;
    return text ? text : L"Success";
}

namespace hidapi_stand_in {

namespace {

// Changes whether reads are held and wakes the reads that wait.
void set_reads_held(bool held) {
    reads_held.store(held, std::memory_order_relaxed);
    std::vector<std::shared_ptr<DeviceState>> devices;
    {
        std::lock_guard lock(registry().mutex);
        devices = registry().devices;
    }
    // A read looks at the flag under its device's mutex: once that was
    // taken here, the read either saw the change or waits for this signal.
    for (const auto& d : devices) {
        std::lock_guard lock(d->input_mutex);
        d->input_cv.notify_all();
    }
}

}  // namespace

void reset() {
    // Must come before the list is cleared, as the wake-up reaches only devices still in the
    // registry.
    set_reads_held(false);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.devices.clear();
    }
    init_fails = false;
#if defined(__APPLE__)
    initialised = false;
    open_exclusive = 1;
#endif
    overlaps = 0;
    set_error(global_error, nullptr);
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.hold = false;
    g.held = false;
}

void add(Device device) {
    auto state = std::make_shared<DeviceState>();
    state->declared = std::move(device);
    std::lock_guard lock(registry().mutex);
    registry().devices.push_back(std::move(state));
}

// Lasts for every hid_init until reset().
void fail_init() { init_fails = true; }

// Goes in steps: new opens fail first, then writes, then reads. The state stays in the registry,
// and reads held by hold_reads() wake too, since input_gone makes them ready.
void unplug(const std::string& path) {
    auto state = registry().find(path);
    if (!state) return;
    {
        std::lock_guard lock(registry().mutex);
        state->listed = false;
    }
    {
        std::lock_guard lock(state->output_mutex);
        state->output_gone = true;
    }
    std::lock_guard lock(state->input_mutex);
    state->input_gone = true;
    state->input_cv.notify_all();
}

void push_input(const std::string& path, std::vector<uint8_t> report) {
    auto state = registry().find(path);
    if (!state) return;
    std::lock_guard lock(state->input_mutex);
    // Only handles open now get a copy; with none open the report is lost, and a later open does
    // not see it.
    for (hid_device* handle : state->handles) handle->input.push_back(report);
    state->input_cv.notify_all();
}

void set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer) {
    write_observer = std::move(observer);
}

std::vector<std::vector<uint8_t>> writes(const std::string& path) {
    auto state = registry().find(path);
    if (!state) return {};
    std::lock_guard lock(state->output_mutex);
    return state->writes;
}

size_t open_handles() {
    HandleCount& c = handle_count();
    std::lock_guard lock(c.mutex);
    return c.open;
}

bool wait_for_open_handles(size_t n, std::chrono::milliseconds limit) {
    HandleCount& c = handle_count();
    std::unique_lock lock(c.mutex);
    // Fewer than n also counts as reached; false means the limit passed with more still open.
    return c.cv.wait_for(lock, limit, [&] { return c.open <= n; });
}

size_t overlapping_calls() { return overlaps.load(); }

std::vector<int> node_descriptors() {
    std::vector<std::shared_ptr<DeviceState>> devices;
    {
        std::lock_guard lock(registry().mutex);
        devices = registry().devices;
    }
    std::vector<int> nodes;
    for (const auto& d : devices) {
        std::lock_guard lock(d->input_mutex);
        for (hid_device* handle : d->handles) {
            if (handle->node >= 0) nodes.push_back(handle->node);
        }
    }
    return nodes;
}

void hold_opens() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.hold = true;
    // Cleared so that wait_for_held_open() does not return for an open held earlier.
    g.held = false;
}

void wait_for_held_open() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.cv.wait(lock, [&] { return g.held; });
}

void release_opens() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.hold = false;
    g.cv.notify_all();
}

// Affects only reads with a time limit; those with a negative one wait for input or an unplug
// anyway.
void hold_reads() { set_reads_held(true); }
void release_reads() { set_reads_held(false); }

void wait_for_waiting_read(const std::string& path) {
    auto state = registry().find(path);
    if (!state) return;
    std::unique_lock lock(state->input_mutex);
    // Has no time limit. The read may time out right after this returns, unless hold_reads() keeps
    // it waiting.
    state->input_cv.wait(lock, [&] { return state->waiting_reads > 0; });
}

}  // namespace hidapi_stand_in
