// What a channel operation reports when it cannot hand over an item.
//
//   if (auto r = rx.try_recv()) use(std::move(*r));
//   else if (r.error() == zanur::RecvError::closed) stop();
//
//   if (auto s = tx.try_send(std::move(item)); !s) drop(s.take());   // full or closed
#pragma once

#include <cassert>
#include <optional>
#include <string_view>
#include <utility>

namespace zanur {

// Why a receive produced no item.
enum class RecvError {
    empty,      // nothing queued yet; try again after a wake-up
    timed_out,  // a blocking receive's time limit passed
    lagged,     // a broadcast receiver fell behind and skipped the oldest items
    closed,     // nothing will ever come: every sender is gone and the queue is drained
};

// Why a send handed its item back.
enum class SendError {
    full,    // a bounded channel has no free place
    closed,  // the receiving side is gone (or, for a broadcast, there is no receiver)
};

std::string_view display_text(RecvError e);
std::string_view display_text(SendError e);

// The outcome of a send: success, or the reason and the item handed back to the caller.
template <class T>
class SendResult {
public:
    // A success.
    SendResult() = default;
    // g++ 12 at -O1 warns here that returning the empty optional copies its unset payload: an
    // optional of a trivially copyable item is copied byte for byte, set or not. The unset bytes
    // are never read as an item.
#if !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    static SendResult sent() { return SendResult(); }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    static SendResult rejected(SendError why, T item) { return SendResult(why, std::move(item)); }

    bool ok() const { return !item_.has_value(); }
    explicit operator bool() const { return ok(); }
    SendError error() const { assert(!ok()); return error_; }
    // The item that was not sent; only after a failure, and only once.
    T take() { assert(!ok()); return std::move(*item_); }

private:
    SendResult(SendError why, T item) : error_(why), item_(std::move(item)) {}

    SendError error_ = SendError::closed;
    std::optional<T> item_;
};

}  // namespace zanur
