/*
 * Reads state changes in a loop on a separate thread and passes them on through a channel. start
 * sets up the receiver and its waker before the thread exists, so the first item already wakes the
 * engine.
 */
#include "engine/input_pump.hpp"

#include <sorvalix/error.hpp>

namespace vestrel::engine {

Result<std::unique_ptr<InputPump>> InputPump::start(std::weak_ptr<sorvalix::state::InputStateReader> reader,
                                                    std::function<void()> waker,
                                                    std::shared_ptr<std::atomic<uint64_t>> delivered,
                                                    std::optional<std::chrono::milliseconds> limit) {
    std::unique_ptr<InputPump> pump(new InputPump());
    auto [tx, rx] = make_channel<InputItem>();
    pump->items_ = std::move(rx);
    if (waker) pump->items_.set_waker(std::move(waker));
    // A raw pointer is enough: the destructor joins the thread before stop_ ceases to exist.
    std::atomic<bool>* stop = &pump->stop_;
    auto thread = Thread::start([reader = std::move(reader), tx = std::move(tx), stop, delivered, limit] {
        set_current_thread_name("vestrel-input");
        while (!stop->load(std::memory_order_relaxed)) {
            InputItem item = sorvalix::state::read_state_changes(reader, limit);
            const bool failed = !item.ok();
            // Worked out before the send, which moves the item away.
            const bool ends = failed && item.error().kind() != sorvalix::SorvalixError::Kind::BadData;
            if (failed || !item->empty()) {
                tx.send(std::move(item));
                if (delivered) delivered->fetch_add(1);
            }
            if (ends) return;
        }
    });
    if (!thread) return std::move(thread).error();
    pump->thread_ = std::move(thread).value();
    return pump;
}

InputPump::~InputPump() {
    // The flag comes before the join, or the loop would keep reading; the receiver closes once the
    // sending thread has ended.
    stop_ = true;
    thread_.join();
    items_.close();
}

}  // namespace vestrel::engine
