// QuicConnection: the thread-safe handle of one QUIC connection of an endpoint. The endpoint's
// driver feeds the QuicCore inside it; the link's tasks call it from any thread and wait on
// it in coroutines (each change of the connection wakes its waiters, who look again).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/result.hpp"
#include "common/wake_handle.hpp"
#include "common/waker.hpp"
#include "link/link_error.hpp"
#include "link/link_stats.hpp"
#include "link/quic_core.hpp"

namespace zanur::link {

// What one read of a stream gives.
struct StreamChunk {
    ReadStatus status = ReadStatus::failed;  // data, fin or failed (never pending)
    Bytes bytes;
};

class QuicConnection {
public:
    QuicConnection(std::unique_ptr<QuicCore> core, WakeHandle driver);

    // The next unidirectional stream the peer opens; nothing once the connection has ended.
    boost::asio::awaitable<std::optional<std::int64_t>> accept_stream();
    Result<std::int64_t, LinkError> open_stream();
    // Hands the bytes to the stream, waiting while the unacknowledged data fills the send window.
    boost::asio::awaitable<Result<void, LinkError>> write(std::int64_t stream, SharedBytes bytes);
    Result<void, LinkError> finish(std::int64_t stream);
    // At most `max` bytes of the stream in order, its end, or a failure (reset, connection end).
    boost::asio::awaitable<StreamChunk> read(std::int64_t stream, std::size_t max);
    // Waits for the end of the connection; at once when it has ended.
    boost::asio::awaitable<ConnectionEnd> wait_closed();

    std::optional<ConnectionEnd> end() const;
    bool handshake_completed() const;
    Delivery delivery() const;
    void close(std::uint16_t code, std::span<const std::uint8_t> reason);
    LinkStats stats() const;
    void set_send_window(std::uint64_t bytes);
    Result<void, std::string> export_keying_material(std::span<std::uint8_t> out, std::span<const std::uint8_t> label,
                                                     std::span<const std::uint8_t> context) const;
    UdpEndpoint remote_address() const;

    // Notifies `handle` at the next change of the connection (once).
    void notify_on_change(const WakeHandle& handle);

private:
    friend class EndpointDriver;

    // Runs `poll` under the lock until it gives a value, waiting for changes in between.
    template <class Poll>
    auto wait_until(Poll poll) -> boost::asio::awaitable<typename std::invoke_result_t<Poll>::value_type> {
        Waker waker(co_await boost::asio::this_coro::executor);
        for (;;) {
            {
                std::lock_guard g(mutex_);
                auto r = poll();
                if (r) {
                    kick_locked();
                    co_return std::move(*r);
                }
                waiters_.push_back(waker.handle());
            }
            co_await waker.wait();
        }
    }
    void kick_locked() const { driver_.notify(); }
    // Wakes everyone waiting on a change; called by the driver after it fed the core.
    void changed();

    mutable std::mutex mutex_;
    std::unique_ptr<QuicCore> core_;
    std::vector<WakeHandle> waiters_;
    WakeHandle driver_;
};

}  // namespace zanur::link
