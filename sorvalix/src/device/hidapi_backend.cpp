// The HID access layer on hidapi.
#include "sorvalix/hidapi.hpp"

#include "../text.hpp"

#include <hidapi.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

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
            detail::append_utf8(out, 0xFFFD);
        } else {
            detail::append_utf8(out, static_cast<char32_t>(cp));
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

// hidapi's process-wide calls (init, listing, opening and the error text
// without a device) are made one at a time.
std::mutex& api_mutex() {
    static std::mutex m;
    return m;
}

HidLayerError global_error(const char* fallback) {
    std::string text = utf8_from_wide(hid_error(nullptr));
    if (text.empty() || text == "Success") text = fallback;
    return HidLayerError{std::move(text)};
}

// Reports kept while nobody reads; the oldest go first when more arrive.
constexpr size_t max_kept_reports = 1024;
// The reader thread's time limit per read: how long closing may wait.
constexpr int read_slice_ms = 50;
// Bytes read per report; longer reports are cut.
constexpr size_t read_buffer_size = 1024;

class HidapiConnection final : public HidConnection {
public:
    explicit HidapiConnection(hid_device* dev) : dev_(dev) { reader_ = std::thread([this] { read_loop(); }); }

    ~HidapiConnection() override {
        // hidapi must not close a handle while a read runs on it.
        stop_ = true;
        reader_.join();
        hid_close(dev_);
    }

    HidResult<size_t> get_feature_report(std::span<uint8_t> buffer) override {
        std::lock_guard lock(call_mutex_);
        const int n = hid_get_feature_report(dev_, buffer.data(), buffer.size());
        if (n < 0) return device_error("Failed to get feature report");
        return std::min(size_t(n), buffer.size());
    }

    HidResult<void> write_report(std::span<const uint8_t> report) override {
        std::lock_guard lock(call_mutex_);
        const int n = hid_write(dev_, report.data(), report.size());
        if (n < 0) return device_error("Failed to write output report");
        return {};
    }

    HidResult<size_t> read_report(std::span<uint8_t> buffer,
                                  std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(queue_mutex_);
        const auto ready = [this] { return !queue_.empty() || read_error_.has_value(); };
        if (timeout) {
            cv_.wait_for(lock, *timeout, ready);
        } else {
            cv_.wait(lock, ready);
        }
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
    HidLayerError device_error(const char* fallback) {
        std::string text = utf8_from_wide(hid_error(dev_));
        if (text.empty() || text == "Success") text = fallback;
        return HidLayerError{std::move(text)};
    }

    void read_loop() {
        std::vector<uint8_t> buffer(read_buffer_size);
        while (!stop_) {
            const int n = hid_read_timeout(dev_, buffer.data(), buffer.size(), read_slice_ms);
            if (n == 0) continue;
            if (n < 0) {
                HidLayerError error = [&] {
                    std::lock_guard lock(call_mutex_);
                    return device_error("Failed to read input report");
                }();
                std::lock_guard lock(queue_mutex_);
                read_error_ = std::move(error);
                cv_.notify_all();
                return;
            }
            std::lock_guard lock(queue_mutex_);
            if (queue_.size() >= max_kept_reports) queue_.pop_front();
            queue_.emplace_back(buffer.begin(), buffer.begin() + n);
            cv_.notify_all();
        }
    }

    hid_device* dev_;
    std::mutex call_mutex_;  // every call but the reads
    std::mutex queue_mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> queue_;
    std::optional<HidLayerError> read_error_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class HidapiBackend final : public HidBackend {
public:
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
        hid_device* dev = nullptr;
        {
            std::lock_guard lock(api_mutex());
            if (hid_init() != 0) return global_error("Failed to open device");
            dev = hid_open_path(device.identity.c_str());
            if (!dev) return global_error("Failed to open device");
        }
        // Started programs must never inherit the device.
        mark_close_on_exec(device.identity);
        return std::shared_ptr<HidConnection>(std::make_shared<HidapiConnection>(dev));
    }

private:
    HidDeviceInfo describe(const hid_device_info& d) {
        HidDeviceInfo info;
        info.name = utf8_from_wide(d.product_string);
        // hidapi gives an empty text for a device without serial number.
        std::string serial = utf8_from_wide(d.serial_number);
        if (!serial.empty()) info.serial_number = std::move(serial);
        info.vendor_id = d.vendor_id;
        info.product_id = d.product_id;
        info.usage_page = d.usage_page;
        info.usage = d.usage;
        info.identity = d.path ? d.path : "";
        info.backend = shared_from_this();
        return info;
    }
};

}  // namespace

std::shared_ptr<HidBackend> hidapi_backend() {
    static const std::shared_ptr<HidBackend> backend = std::make_shared<HidapiBackend>();
    return backend;
}

}  // namespace sorvalix::hid
