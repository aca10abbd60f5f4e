/*
 * Checks a channel whose sending end can be copied and whose receiving end takes values in the
 * order sent. The cases cover how each end learns that the other is gone, the waker that runs on a
 * send, and waiting for values from other threads. Ends are dropped by moving them into a local of
 * a small block, which destroys them at its brace.
 */
#include "core/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vestrel {
namespace {

TEST(Mailbox, ValuesArriveInOrderFromOneSender) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.try_receive(), i);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Mailbox, SendAfterTheReceiverWentIsDroppedQuietly) {
    auto [tx, rx] = make_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("late"));
}

TEST(Mailbox, EndsWhenTheLastSenderGoesAndTheQueueIsEmpty) {
    auto [tx, rx] = make_channel<int>();
    // A copy is a sender in its own right, so both must go before the channel can end.
    auto copy = tx;
    tx.send(1);
    { auto a = std::move(tx); }
    EXPECT_FALSE(rx.is_ended());
    { auto b = std::move(copy); }
    EXPECT_FALSE(rx.is_ended());  // one value still queued
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_TRUE(rx.is_ended());
    EXPECT_EQ(rx.receive_for(std::chrono::seconds(5)), std::nullopt);  // returns at once
}

TEST(Mailbox, WakerRunsOnEverySendAndNeverAfterClose) {
    auto [tx, rx] = make_channel<int>();
    std::atomic<int> wakes{0};
    rx.set_waker([&] { ++wakes; });
    tx.send(1);
    tx.send(2);
    EXPECT_EQ(wakes.load(), 2);
    rx.close();
    EXPECT_FALSE(tx.send(3));
    EXPECT_EQ(wakes.load(), 2);
}

TEST(Mailbox, ManyThreadsLoseNothing) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> threads;
    // Each thread captures its own copy of tx. With the original dropped below, the receiving loop
    // ends when the last thread's copy goes.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([tx = tx] {
            for (int i = 0; i < 1000; ++i) tx.send(i);
        });
    { auto drop = std::move(tx); }
    int got = 0;
    while (auto v = rx.receive_for(std::chrono::seconds(5))) ++got;
    for (auto& t : threads) t.join();
    while (rx.try_receive()) ++got;
    EXPECT_EQ(got, 4000);
}

TEST(Mailbox, ReceiveForWaitsForALateValue) {
    auto [tx, rx] = make_channel<int>();
    std::thread later([tx = tx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tx.send(7);
    });
    // tx is still held here, so the wait is ended by the value itself.
    EXPECT_EQ(rx.receive_for(std::chrono::seconds(5)), 7);
    later.join();
}

}  // namespace
}  // namespace vestrel
