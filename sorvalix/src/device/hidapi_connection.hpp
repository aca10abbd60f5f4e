// The connection on one opened hidapi device, as the layer makes it; its
// tests start it with a thread starter of their own.
#pragma once

#include "sorvalix/hid.hpp"

#include <functional>
#include <memory>
#include <thread>

struct hid_device_;

namespace sorvalix::hid::detail {

// Starts a thread running body; throws std::system_error when it cannot,
// as std::thread does.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// Takes over the opened device and starts its I/O thread. When the thread
// cannot be started, the device is closed and the error given.
HidResult<std::shared_ptr<HidConnection>> start_hidapi_connection(hid_device_* device,
                                                                  const ThreadStart& start_thread);

}  // namespace sorvalix::hid::detail
