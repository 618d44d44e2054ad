// A delivery lane: one task hands byte items to another task that places them as room allows,
// and the sender can always read how many bytes still wait in the lane. Sending never waits
// (one unbounded channel) and counts the item's bytes into a shared counter; the taker takes
// items in order, may set aside the one item that does not fit yet (the pending slot, taken
// first next time) and counts out the bytes it placed, adding them to its total. The caller's
// callback runs after every send (a wake-up of the taker, or nothing).
//
//   auto lane = new_shared_buffer([] {});
//   lane.in.send(piece);                         // producer, from any thread
//   lane.in.waiting();                           // bytes sent and not yet placed
//   while (auto item = lane.out.take()) {        // consumer
//       if (!room_for(*item)) { lane.out.put_back(std::move(*item)); break; }
//       place(*item);
//       lane.out.placed(item->size());
//   }
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/mpsc.hpp"

namespace zanur {

using LaneItem = std::vector<std::uint8_t>;

// The sending half.
class LaneSender {
public:
    LaneSender(mpsc<LaneItem>::Sender sender, std::shared_ptr<std::atomic<std::uint64_t>> waiting,
               std::function<void()> callback)
        : sender_(std::move(sender)), waiting_(std::move(waiting)), callback_(std::move(callback)) {}

    // False when the taker is gone (the item is dropped and not counted).
    bool send(LaneItem item) {
        const std::uint64_t size = item.size();
        waiting_->fetch_add(size);
        if (!sender_.try_send(std::move(item))) {
            waiting_->fetch_sub(size);
            return false;
        }
        if (callback_) callback_();
        return true;
    }
    std::uint64_t waiting() const { return waiting_->load(); }

private:
    mpsc<LaneItem>::Sender sender_;
    std::shared_ptr<std::atomic<std::uint64_t>> waiting_;
    std::function<void()> callback_;
};

// The taking half, owned by the task that places the items.
class LaneReceiver {
public:
    LaneReceiver(mpsc<LaneItem>::Receiver receiver, std::shared_ptr<std::atomic<std::uint64_t>> waiting)
        : receiver_(std::move(receiver)), waiting_(std::move(waiting)) {}

    // The item set aside, else the next one sent; none when the lane is empty.
    std::optional<LaneItem> take() {
        if (pending_) return std::exchange(pending_, std::nullopt);
        auto r = receiver_.try_recv();
        if (!r) return std::nullopt;
        return std::move(r).value();
    }
    // Sets an item taken aside until the next `take` (at most one).
    void put_back(LaneItem item) { pending_ = std::move(item); }
    // `bytes` of what was taken have been placed: they no longer wait.
    void placed(std::uint64_t bytes) {
        waiting_->fetch_sub(std::min(bytes, waiting_->load()));
        total_placed_ += bytes;
    }
    // The taker's task is woken when an item arrives.
    void set_waker(const WakeHandle& wake) { receiver_.set_waker(wake); }
    std::uint64_t waiting() const { return waiting_->load(); }
    std::uint64_t total_placed() const { return total_placed_; }

private:
    mpsc<LaneItem>::Receiver receiver_;
    std::optional<LaneItem> pending_;
    std::shared_ptr<std::atomic<std::uint64_t>> waiting_;
    std::uint64_t total_placed_ = 0;
};

struct DeliveryLane {
    LaneSender in;
    LaneReceiver out;
};

// A new, empty lane; `callback` runs after every send.
inline DeliveryLane new_shared_buffer(std::function<void()> callback) {
    auto [tx, rx] = mpsc<LaneItem>::unbounded();
    auto waiting = std::make_shared<std::atomic<std::uint64_t>>(0);
    return DeliveryLane{LaneSender(std::move(tx), waiting, std::move(callback)), LaneReceiver(std::move(rx), waiting)};
}

}  // namespace zanur
