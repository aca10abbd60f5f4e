// The HID access layer on hidapi.
#include "sorvalix/hidapi.hpp"

#include "../text.hpp"
#include "hidapi_connection.hpp"

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace sorvalix::hid {

std::string utf8_from_wide(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        const auto cp = static_cast<uint32_t>(*text);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            sorvalix::detail::append_utf8(out, 0xFFFD);
        } else {
            sorvalix::detail::append_utf8(out, static_cast<char32_t>(cp));
        }
    }
    return out;
}

int mark_close_on_exec(const std::string& path) {
#ifdef __linux__
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    int found = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(dir)) continue;
        char link[PATH_MAX];
        const std::string proc = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (std::strcmp(link, resolved) != 0) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        ++found;
    }
    ::closedir(dir);
    return found;
#else
    (void)path;
    return 0;
#endif
}

namespace {

using Clock = std::chrono::steady_clock;

// hidapi's process-wide calls (init, listing, opening and the error text
// without a device) are made one at a time.
std::mutex& api_mutex() {
    static std::mutex m;
    return m;
}

// hidapi's error text of the device, or without one the process-wide text;
// taken under the lock of the failed call, before another call replaces it.
HidLayerError error_text(hid_device* device, const char* fallback) {
    std::string text = utf8_from_wide(hid_error(device));
    if (text.empty() || text == "Success") text = fallback;
    return HidLayerError{std::move(text)};
}

HidLayerError global_error(const char* fallback) { return error_text(nullptr, fallback); }

HidLayerError closed_error() { return HidLayerError{"Device closed"}; }

// Reports kept while nobody reads; the oldest go first when more arrive.
constexpr size_t kMaxKeptReports = 1024;
// The I/O thread's time limit per read (ms): the longest a call waits for
// the device while no input comes, and the longest closing waits.
constexpr int kReadSliceMs = 20;
// After a call the I/O thread leaves the device free this long, so that a
// run of reports goes out without a read slice between two of them.
constexpr auto kCallLinger = std::chrono::milliseconds(5);
// Bytes read per report; longer reports are cut.
constexpr size_t kReadBufferSize = 1024;

class HidapiConnection final : public HidConnection {
public:
    explicit HidapiConnection(hid_device* device) : device_(device) {}

    ~HidapiConnection() override { close(); }

    void start(const detail::ThreadStart& start_thread) {
        reader_ = start_thread([this] { read_loop(); });
    }

    void close() override {
        {
            std::lock_guard lock(queue_mutex_);
            if (closed_) return;
            closed_ = true;
        }
        queue_cv_.notify_all();
        {
            auto lock = take_device();
            stop_ = true;
        }
        turn_cv_.notify_all();
        if (reader_.joinable()) reader_.join();
        auto lock = take_device();
        hid_close(device_);
        device_ = nullptr;
    }

    HidResult<size_t> get_feature_report(std::span<uint8_t> buffer) override {
        return with_device([&](hid_device* device) -> HidResult<size_t> {
            const int n = hid_get_feature_report(device, buffer.data(), buffer.size());
            if (n < 0) return error_text(device, "Failed to get feature report");
            return std::min(size_t(n), buffer.size());
        });
    }

    HidResult<void> write_report(std::span<const uint8_t> report) override {
        return with_device([&](hid_device* device) -> HidResult<void> {
            if (hid_write(device, report.data(), report.size()) < 0) {
                return error_text(device, "Failed to write output report");
            }
            return {};
        });
    }

    HidResult<size_t> read_report(std::span<uint8_t> buffer,
                                  std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(queue_mutex_);
        const auto ready = [this] { return closed_ || !queue_.empty() || read_error_.has_value(); };
        if (timeout) {
            queue_cv_.wait_for(lock, *timeout, ready);
        } else {
            queue_cv_.wait(lock, ready);
        }
        if (closed_) return closed_error();
        if (!queue_.empty()) {
            std::vector<uint8_t> report = std::move(queue_.front());
            queue_.pop_front();
            const size_t n = std::min(report.size(), buffer.size());
            std::memcpy(buffer.data(), report.data(), n);
            return n;
        }
        if (read_error_) return *read_error_;
        return size_t{0};
    }

private:
    // The device lock for a call from outside the I/O thread: the thread
    // sees the caller waiting and steps aside after its current slice.
    std::unique_lock<std::mutex> take_device() {
        ++callers_waiting_;
        std::unique_lock lock(device_mutex_);
        --callers_waiting_;
        return lock;
    }

    template <class Call, class R = std::invoke_result_t<Call, hid_device*>>
    R with_device(Call call) {
        auto lock = take_device();
        if (!device_) return R(closed_error());
        R result = call(device_);
        next_read_ = Clock::now() + kCallLinger;
        lock.unlock();
        turn_cv_.notify_all();
        return result;
    }

    void read_loop() {
        std::vector<uint8_t> buffer(kReadBufferSize);
        std::unique_lock lock(device_mutex_);
        while (!stop_) {
            if (callers_waiting_ > 0) {
                turn_cv_.wait(lock);
                continue;
            }
            if (Clock::now() < next_read_) {
                turn_cv_.wait_until(lock, next_read_);
                continue;
            }
            const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), kReadSliceMs);
            if (n == 0) continue;
            std::lock_guard queue_lock(queue_mutex_);
            if (n < 0) {
                read_error_ = error_text(device_, "Failed to read input report");
                queue_cv_.notify_all();
                return;
            }
            if (queue_.size() >= kMaxKeptReports) queue_.pop_front();
            queue_.emplace_back(buffer.begin(), buffer.begin() + n);
            queue_cv_.notify_all();
        }
    }

    // Every hidapi call on the device is made under device_mutex_.
    std::mutex device_mutex_;
    hid_device* device_;                   // nullptr once closed
    bool stop_ = false;                    // the I/O thread ends
    Clock::time_point next_read_;          // the I/O thread reads again from then on
    std::atomic<int> callers_waiting_{0};  // calls waiting for device_mutex_
    std::condition_variable turn_cv_;      // a call ended, or stop_

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::vector<uint8_t>> queue_;
    std::optional<HidLayerError> read_error_;
    bool closed_ = false;

    std::thread reader_;
};

class HidapiBackend final : public HidBackend {
public:
    explicit HidapiBackend(std::shared_mutex& exec_lock) : exec_lock_(exec_lock) {}

    HidResult<std::vector<HidListEntry>> list_devices() override {
        std::lock_guard lock(api_mutex());
        if (hid_init() != 0) return HidLayerError{"Failed to get devices"};
        std::vector<HidListEntry> entries;
        // An empty list is no devices: hidapi gives NULL for both.
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next) entries.emplace_back(describe(*d));
        hid_free_enumeration(list);
        return entries;
    }

    HidResult<std::vector<HidDeviceInfo>> lookup(const HidDeviceInfo& device) override {
        std::lock_guard lock(api_mutex());
        if (hid_init() != 0) return global_error("Failed to get devices");
        std::vector<HidDeviceInfo> found;
        hid_device_info* list = hid_enumerate(device.vendor_id, device.product_id);
        for (hid_device_info* d = list; d; d = d->next) {
            if (d->path && device.identity == d->path) found.push_back(describe(*d));
        }
        hid_free_enumeration(list);
        return found;
    }

    HidResult<std::shared_ptr<HidConnection>> open(const HidDeviceInfo& device) override {
        hid_device* opened = nullptr;
        {
            // No program starts between the open and the mark.
            std::lock_guard no_starts(exec_lock_);
            std::lock_guard lock(api_mutex());
            if (hid_init() != 0) return global_error("Failed to open device");
            opened = hid_open_path(device.identity.c_str());
            if (!opened) return global_error("Failed to open device");
            mark_close_on_exec(device.identity);
        }
        return detail::start_hidapi_connection(
            opened, [](std::function<void()> body) { return std::thread(std::move(body)); });
    }

private:
    HidDeviceInfo describe(const hid_device_info& d) {
        HidDeviceInfo info;
        info.name = utf8_from_wide(d.product_string);
        if (d.serial_number) info.serial_number = utf8_from_wide(d.serial_number);
        info.vendor_id = d.vendor_id;
        info.product_id = d.product_id;
        info.usage_page = d.usage_page;
        info.usage = d.usage;
        info.identity = d.path ? d.path : "";
        info.backend = shared_from_this();
        return info;
    }

    std::shared_mutex& exec_lock_;
};

}  // namespace

namespace detail {

HidResult<std::shared_ptr<HidConnection>> start_hidapi_connection(hid_device* device,
                                                                  const ThreadStart& start_thread) {
    std::shared_ptr<HidapiConnection> connection;
    try {
        connection = std::make_shared<HidapiConnection>(device);
    } catch (const std::exception& e) {
        hid_close(device);
        return HidLayerError{std::string("Failed to open device: ") + e.what()};
    }
    try {
        connection->start(start_thread);
    } catch (const std::exception& e) {
        connection->close();
        return HidLayerError{std::string("Failed to start the input reader: ") + e.what()};
    }
    return std::shared_ptr<HidConnection>(std::move(connection));
}

}  // namespace detail

std::shared_ptr<HidBackend> hidapi_backend(std::shared_mutex& exec_lock) {
    return std::make_shared<HidapiBackend>(exec_lock);
}

}  // namespace sorvalix::hid
