// The input thread: it waits for reports as long as its time limit allows,
// and still stops at once when the device is dropped while it waits.
#include "engine/input_pump.hpp"

#include "deck/deck.hpp"
#include "deck/input.hpp"
#include "deck/models.hpp"
#include "sim_device.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vestrel::engine {
namespace {

using namespace std::chrono_literals;

TEST(InputPump, StopsAtOnceWhenTheDeviceIsDroppedWhileAReadWaits) {
    auto sim = sim::SimBackend::create();
    sim->add(sim::akp03e_rev2());
    auto found = deck::find_supported_device(sim);
    ASSERT_TRUE(found.ok() && found->has_value());
    auto deck = std::make_optional(deck::connect_device(**found).value());
    auto reader = deck->connection.get_reader(deck::decode_input_report);
    auto pump = InputPump::start(reader, nullptr, nullptr, std::chrono::hours(1)).value();

    // A report is handed over; then the thread waits on the next read.
    sim->push_code(0x01, 1);
    for (int i = 0; i < 500 && !pump->has_item(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(pump->has_item());
    auto item = pump->try_take();
    ASSERT_TRUE(item && item->ok() && !(*item)->empty());
    for (int i = 0; i < 500 && sim->reads() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sim->last_read_timeout(), std::optional<std::chrono::milliseconds>(std::chrono::hours(1)));

    // Dropping the reader and the device ends that read, so the stop does
    // not wait for the hour.
    reader.reset();
    deck.reset();
    auto stopped = std::async(std::launch::async, [&] { pump.reset(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vestrel::engine
