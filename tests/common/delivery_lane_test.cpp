#include "common/delivery_lane.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zanur {
namespace {

LaneItem bytes(std::size_t n, std::uint8_t v = 1) { return LaneItem(n, v); }

// The taker places what fits, sets the rest aside and takes it first next time; the sender
// reads what still waits all along, and the callback hears every send.
TEST(DeliveryLane, ItemsWaitUntilPlacedAndTheOneSetAsideComesFirst) {
    int sends = 0;
    auto lane = new_shared_buffer([&] { ++sends; });
    EXPECT_EQ(lane.in.waiting(), 0u);
    EXPECT_FALSE(lane.out.take());
    ASSERT_TRUE(lane.in.send(bytes(100, 1)));
    ASSERT_TRUE(lane.in.send(bytes(300, 2)));
    ASSERT_TRUE(lane.in.send(bytes(50, 3)));
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(lane.in.waiting(), 450u);

    // Room for 200 bytes: the first goes, the second is set aside.
    std::uint64_t room = 200;
    std::vector<std::uint8_t> order;
    while (auto item = lane.out.take()) {
        if (item->size() > room) {
            lane.out.put_back(std::move(*item));
            break;
        }
        room -= item->size();
        order.push_back(item->front());
        lane.out.placed(item->size());
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(lane.in.waiting(), 350u);
    EXPECT_EQ(lane.out.total_placed(), 100u);

    // Later, with room again: the one set aside, then the rest, in order.
    while (auto item = lane.out.take()) {
        order.push_back(item->front());
        lane.out.placed(item->size());
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(lane.in.waiting(), 0u);
    EXPECT_EQ(lane.out.total_placed(), 450u);
}

TEST(DeliveryLane, ASendToAGoneTakerIsNotCounted) {
    auto lane = new_shared_buffer({});
    LaneSender in = std::move(lane.in);
    { LaneReceiver gone = std::move(lane.out); }
    EXPECT_FALSE(in.send(bytes(10)));
    EXPECT_EQ(in.waiting(), 0u);
}

// Sender and taker on two threads: everything arrives once, in order, and nothing is left
// counted.
TEST(DeliveryLane, TwoThreads) {
    auto lane = new_shared_buffer({});
    constexpr int N = 2000;
    std::thread producer([in = std::move(lane.in)]() mutable {
        for (int i = 0; i < N; ++i) in.send(bytes(std::size_t(i % 7 + 1), std::uint8_t(i)));
    });
    int next = 0;
    while (next < N) {
        if (auto item = lane.out.take()) {
            ASSERT_EQ(item->front(), std::uint8_t(next));
            lane.out.placed(item->size());
            ++next;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(lane.out.waiting(), 0u);
}

}  // namespace
}  // namespace zanur
