// The connection on one opened hidapi device, as the layer makes it; its
// tests start it with a thread starter and a read slice of their own.
#pragma once

#include "sorvalix/hid.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>

struct hid_device_;

namespace sorvalix::hid::detail {

// Time limit of one read of the I/O thread on the input handle. It bounds
// how long that handle stays open after the connection was closed (the
// thread closes it when its read ends) and sets how often an idle
// connection wakes: once per slice.
inline constexpr std::chrono::milliseconds kReadSlice{1000};

// Starts a thread running body; throws std::system_error when it cannot,
// as std::thread does.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// Takes over two handles of one opened device: `output` serves writes and
// feature reports, `input` is read by the connection's I/O thread alone, in
// reads of at most read_slice. When the thread cannot be started, both
// handles are closed and the error given.
HidResult<std::shared_ptr<HidConnection>> start_hidapi_connection(hid_device_* output, hid_device_* input,
                                                                  const ThreadStart& start_thread,
                                                                  std::chrono::milliseconds read_slice = kReadSlice);

// The hidapi layer with the I/O threads' read slice given.
std::shared_ptr<HidBackend> hidapi_backend(std::shared_mutex& exec_lock, std::chrono::milliseconds read_slice);

}  // namespace sorvalix::hid::detail
