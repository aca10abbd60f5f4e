// The HID access layer on hidapi.
#include "sorvalix/hidapi.hpp"

#include "../text.hpp"
#include "hidapi_connection.hpp"

#include <hidapi.h>
#ifdef __APPLE__
#include <hidapi_darwin.h>
#endif
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// hidapi's process-wide calls (init, listing, opening and the error text
// without a device) are made one at a time.
std::mutex& api_mutex() {
    static std::mutex m;
    return m;
}

// hidapi's error text of the device, or without one the process-wide text;
// taken by the thread that made the failed call, before another call on the
// same handle replaces it.
HidLayerError error_text(hid_device* device, const char* fallback) {
    std::string text = utf8_from_wide(hid_error(device));
    if (text.empty() || text == "Success") text = fallback;
    return HidLayerError{std::move(text)};
}

HidLayerError global_error(const char* fallback) { return error_text(nullptr, fallback); }

HidLayerError closed_error() { return HidLayerError{"Device closed"}; }

// Reports kept while nobody reads; the oldest go first when more arrive.
constexpr size_t kMaxKeptReports = 1024;
// Bytes read per report; longer reports are cut.
constexpr size_t kReadBufferSize = 1024;

// The reports the I/O thread has read and nobody has taken yet. Shared by
// the connection and its I/O thread, which outlives a closed connection
// until its read under way ends.
struct InputQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> reports;
    std::optional<HidLayerError> error;  // the failed read that ended the thread
    bool closed = false;
};

void name_this_thread() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "sorvalix-hid");
#elif defined(__APPLE__)
    pthread_setname_np("sorvalix-hid");
#endif
}

// The I/O thread. It alone calls hidapi on the input handle: it reads until
// the connection is closed or a read fails, then closes the handle. Nothing
// can end a read under way from outside but a report or the device going
// away, so a close is noticed when the current read ends, at most one
// slice later; nobody waits for that.
void read_input(hid_device* input, const std::shared_ptr<InputQueue>& queue, int slice_ms) {
    name_this_thread();
    std::vector<uint8_t> buffer(kReadBufferSize);
    for (;;) {
        {
            std::lock_guard lock(queue->mutex);
            if (queue->closed) break;
        }
        const int n = hid_read_timeout(input, buffer.data(), buffer.size(), slice_ms);
        std::lock_guard lock(queue->mutex);
        if (queue->closed) break;
        if (n == 0) continue;
        if (n < 0) {
            queue->error = error_text(input, "Failed to read input report");
            queue->cv.notify_all();
            break;
        }
        if (queue->reports.size() >= kMaxKeptReports) queue->reports.pop_front();
        queue->reports.emplace_back(buffer.begin(), buffer.begin() + n);
        queue->cv.notify_all();
    }
    hid_close(input);
}

// One opened device on two hidapi handles, since hidapi's calls on one
// handle must never run at once (each replaces the handle's error text) and
// a read that waits cannot be ended from outside. Writes and feature
// reports go through the output handle, one at a time under its lock, and
// never wait for a read; the input handle belongs to the I/O thread. Both
// see every input report of the device; the output handle's copies are
// never read and are dropped by the platform once its small store is full.
class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(hid_device* output, std::shared_ptr<InputQueue> input)
        : output_(output), input_(std::move(input)) {}

    ~HidapiConnection() override { close(); }

    // Ends every waiting read and closes the output handle at once; the I/O
    // thread closes the input handle when its read ends.
    void close() override {
        {
            std::lock_guard lock(input_->mutex);
            input_->closed = true;
        }
        input_->cv.notify_all();
        std::lock_guard lock(output_mutex_);
        if (output_) hid_close(output_);
        output_ = nullptr;
    }

    HidResult<size_t> get_feature_report(std::span<uint8_t> buffer) override {
        std::lock_guard lock(output_mutex_);
        if (!output_) return closed_error();
        const int n = hid_get_feature_report(output_, buffer.data(), buffer.size());
        if (n < 0) return error_text(output_, "Failed to get feature report");
        return std::min(size_t(n), buffer.size());
    }

    HidResult<void> write_report(std::span<const uint8_t> report) override {
        std::lock_guard lock(output_mutex_);
        if (!output_) return closed_error();
        if (hid_write(output_, report.data(), report.size()) < 0) {
            return error_text(output_, "Failed to write output report");
        }
        return {};
    }

    HidResult<size_t> read_report(std::span<uint8_t> buffer,
                                  std::optional<std::chrono::milliseconds> timeout) override {
        InputQueue& q = *input_;
        std::unique_lock lock(q.mutex);
        const auto ready = [&q] { return q.closed || !q.reports.empty() || q.error.has_value(); };
        if (timeout) {
            q.cv.wait_for(lock, *timeout, ready);
        } else {
            q.cv.wait(lock, ready);
        }
        if (q.closed) return closed_error();
        if (!q.reports.empty()) {
            std::vector<uint8_t> report = std::move(q.reports.front());
            q.reports.pop_front();
            const size_t n = std::min(report.size(), buffer.size());
            std::memcpy(buffer.data(), report.data(), n);
            return n;
        }
        if (q.error) return *q.error;
        return size_t{0};
    }

private:
    std::mutex output_mutex_;  // every call on the output handle
    hid_device* output_;       // nullptr once closed
    std::shared_ptr<InputQueue> input_;
};

class HidapiBackend final : public HidBackend {
public:
    HidapiBackend(std::shared_mutex& exec_lock, std::chrono::milliseconds read_slice)
        : exec_lock_(exec_lock), read_slice_(read_slice) {}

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

    // Opens the device twice: one handle for output and feature reports,
    // one for the I/O thread's reads.
    HidResult<std::shared_ptr<HidConnection>> open(const HidDeviceInfo& device) override {
        hid_device* output = nullptr;
        hid_device* input = nullptr;
        {
            // No program starts between the opens and the mark.
            std::lock_guard no_starts(exec_lock_);
            std::lock_guard lock(api_mutex());
            if (hid_init() != 0) return global_error("Failed to open device");
#ifdef __APPLE__
            // A device opened with seizing cannot be opened a second time.
            // The first hid_init asks for seizing, so this comes after it.
            hid_darwin_set_open_exclusive(0);
#endif
            output = hid_open_path(device.identity.c_str());
            if (!output) return global_error("Failed to open device");
            input = hid_open_path(device.identity.c_str());
            if (!input) {
                HidLayerError error = global_error("Failed to open device");
                error.message = "Failed to open device for input: " + error.message;
                hid_close(output);
                return error;
            }
            mark_close_on_exec(device.identity);
        }
        return detail::start_hidapi_connection(
            output, input, [](std::function<void()> body) { return std::thread(std::move(body)); }, read_slice_);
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
    std::chrono::milliseconds read_slice_;
};

}  // namespace

namespace detail {

HidResult<std::shared_ptr<HidConnection>> start_hidapi_connection(hid_device* output, hid_device* input,
                                                                  const ThreadStart& start_thread,
                                                                  std::chrono::milliseconds read_slice) {
    std::shared_ptr<InputQueue> queue;
    std::shared_ptr<HidapiConnection> connection;
    try {
        queue = std::make_shared<InputQueue>();
        connection = std::make_shared<HidapiConnection>(output, queue);
    } catch (const std::exception& e) {
        hid_close(input);
        hid_close(output);
        return HidLayerError{std::string("Failed to open device: ") + e.what()};
    }
    using Rep = std::chrono::milliseconds::rep;
    const int slice_ms = int(std::clamp<Rep>(read_slice.count(), 1, std::numeric_limits<int>::max()));
    try {
        std::thread thread = start_thread([input, queue, slice_ms] { read_input(input, queue, slice_ms); });
        // The thread owns the input handle and what it reads into; nobody
        // waits for it.
        if (thread.joinable()) thread.detach();
    } catch (const std::exception& e) {
        hid_close(input);
        connection->close();
        return HidLayerError{std::string("Failed to start the input reader: ") + e.what()};
    }
    return std::shared_ptr<HidConnection>(std::move(connection));
}

std::shared_ptr<HidBackend> hidapi_backend(std::shared_mutex& exec_lock, std::chrono::milliseconds read_slice) {
    return std::make_shared<HidapiBackend>(exec_lock, read_slice);
}

}  // namespace detail

std::shared_ptr<HidBackend> hidapi_backend(std::shared_mutex& exec_lock) {
    return detail::hidapi_backend(exec_lock, detail::kReadSlice);
}

}  // namespace sorvalix::hid
