// WakeHandle: how a channel tells the select loop that owns a Waker that something changed.
// Channels keep one per receiver; `notify()` is safe from any thread, including threads
// outside the runtime, and does nothing once the Waker is gone.
#pragma once

#include <memory>

namespace zanur {

namespace detail {
struct WakerState;
}

class WakeHandle {
public:
    WakeHandle() = default;

    // Marks the Waker notified and ends its current wait, if any.
    void notify() const;

private:
    friend class Waker;
    explicit WakeHandle(std::weak_ptr<detail::WakerState> s) : state_(std::move(s)) {}

    std::weak_ptr<detail::WakerState> state_;
};

}  // namespace zanur
