// QuicConnection: the thread-safe handle of one QUIC connection of an endpoint. The endpoint's
// driver feeds the QuicCore inside it; the link's tasks call it from any thread and wait on
// it in coroutines: a change of the connection wakes the waiters interested in that kind of
// change (change::…, the end always), who look again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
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
    // `kick` asks the endpoint's driver for a turn (the connection has packets to send).
    QuicConnection(std::unique_ptr<QuicCore> core, std::function<void()> kick);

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

    // The same without waiting, for readers that the connection calls back.
    std::optional<std::int64_t> try_accept_stream();
    // At most `max` bytes of the stream; `pending` when nothing is there yet.
    StreamChunk try_read(std::int64_t stream, std::size_t max);
    // True once the peer's FIN of the incoming stream has come, from the datagram that brought it
    // on, before its bytes are read.
    bool peer_finished(std::int64_t stream) const;
    // Hands the bytes to the stream when the send window has room (and wakes the driver to
    // send them); false when it has none or the stream cannot take them, and nothing was done.
    bool try_write(std::int64_t stream, const SharedBytes& bytes);
    // Called after each change that brings stream data, a stream's end or a new stream, on the
    // thread that made the change (mostly the endpoint's driver, right after it read the
    // datagrams): the reader takes the data at once instead of waking a coroutine that would.
    // It must not wait or block.
    void set_reader(std::function<void()> reader);

    std::optional<ConnectionEnd> end() const;
    bool handshake_completed() const;
    Delivery delivery() const;
    void close(std::uint16_t code, std::span<const std::uint8_t> reason);
    LinkStats stats() const;
    void set_send_window(std::uint64_t bytes);
    // The session authenticated the peer: its full receive limits hold from now on
    // (QuicCore::lift_receive_limits), and the driver announces them.
    void lift_receive_limits();
    Result<void, std::string> export_keying_material(std::span<std::uint8_t> out, std::span<const std::uint8_t> label,
                                                     std::span<const std::uint8_t> context) const;
    UdpEndpoint remote_address() const;

    // Notifies a handle at every change of a kind in its interest, and at the end, until the
    // subscription goes.
    class Subscription {
    public:
        Subscription(QuicConnection& conn, std::uint64_t id) : conn_(conn), id_(id) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { conn_.unsubscribe(id_); }

    private:
        QuicConnection& conn_;
        std::uint64_t id_;
    };
    [[nodiscard]] Subscription subscribe(const WakeHandle& handle, unsigned interest);

private:
    friend class EndpointDriver;

    struct Waiter {
        unsigned interest;
        WakeHandle handle;
        std::uint64_t subscription = 0;  // 0: woken once, then forgotten
    };
    void unsubscribe(std::uint64_t id);

    // Runs `poll` under the lock until it gives a value, waiting for changes of the kinds in
    // `interest` in between. With `kick`, a value wakes the driver (the caller gave it work).
    template <class Poll>
    auto wait_until(Poll poll, unsigned interest, bool kick)
        -> boost::asio::awaitable<typename std::invoke_result_t<Poll>::value_type> {
        {
            // Most calls find their value at once: no waker is made for them.
            std::lock_guard g(mutex_);
            if (auto r = poll()) {
                if (kick) kick_locked();
                co_return std::move(*r);
            }
        }
        Waker waker(co_await boost::asio::this_coro::executor);
        for (;;) {
            {
                std::lock_guard g(mutex_);
                auto r = poll();
                if (r) {
                    if (kick) kick_locked();
                    co_return std::move(*r);
                }
                waiters_.push_back(Waiter{interest | change::ended, waker.handle()});
            }
            co_await waker.wait();
        }
    }
    // The driver services this connection in its next turn.
    void kick_locked() const {
        service_due_.store(true, std::memory_order_release);
        kick_();
    }
    // Wakes the waiters interested in `what`; called by the driver after it fed the core.
    void changed(unsigned what);

    mutable std::mutex mutex_;
    std::unique_ptr<QuicCore> core_;
    std::shared_ptr<const std::function<void()>> reader_;
    std::vector<Waiter> waiters_;
    std::uint64_t last_subscription_ = 0;
    std::function<void()> kick_;
    // The link thread only: the address whose handshake start this server connection still owes
    // to the endpoint's admission, until its session proves the password.
    std::optional<boost::asio::ip::address> owed_start_;
    // The driver services a connection only when something happened to it: a datagram, a kick
    // (its application gave it work) or its timer. With many connections, most are idle in a
    // given turn. `next_expiry_` and `finished_` are the link thread's copies from the last service.
    mutable std::atomic<bool> service_due_{true};
    Timestamp next_expiry_ = 0;
    bool finished_ = false;
};

}  // namespace zanur::link
