// The device's input reader on a thread of its own: it hands every
// non-empty list of state changes, and every read error, to a mailbox that
// the engine task polls. A read is never abandoned half-way, so no report is
// lost while the engine waits on its other sources. After a read error other
// than an unknown input code the thread ends. The thread holds the reader
// weakly: when its owner drops the reader and the device, the device closes
// and a waiting read ends at once, so the thread sleeps while nothing
// happens and still stops without delay.
#pragma once

#include "core/error.hpp"
#include "core/mailbox.hpp"
#include "core/thread.hpp"

#include <sorvalix/state.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vestrel::engine {

using InputItem = sorvalix::Result<std::vector<sorvalix::state::StateChange>>;

class InputPump {
public:
    // Starts the thread; `waker` is called (on the thread) after every item.
    // `delivered` counts the items handed over (shared with the caller).
    // `limit` bounds one read; without one a read waits until a report
    // comes or the device closes, so an idle controller never wakes it.
    static Result<std::unique_ptr<InputPump>> start(std::weak_ptr<sorvalix::state::InputStateReader> reader,
                                                    std::function<void()> waker,
                                                    std::shared_ptr<std::atomic<uint64_t>> delivered,
                                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Stops and joins the thread; queued items are dropped. Drop the reader
    // and the device first (the read under way then ends at once), or this
    // waits for that read.
    ~InputPump();
    InputPump(const InputPump&) = delete;
    InputPump& operator=(const InputPump&) = delete;

    std::optional<InputItem> try_take() { return items_.try_receive(); }
    bool has_item() const { return items_.has_value(); }

private:
    InputPump() = default;

    Receiver<InputItem> items_;
    std::atomic<bool> stop_{false};
    Thread thread_;
};

}  // namespace vestrel::engine
