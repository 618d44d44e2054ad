// The direct QUIC endpoint: the same port number as the TCP listener, over UDP. Each accepted
// connection becomes a link with a byte stream on its channel 0 and goes to the engine's inbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/net/incoming_connection.hpp"
#include "link/link_connection.hpp"

namespace zanur::host::net {

// How far a direct QUIC connection may grow its send window.
inline constexpr std::uint64_t direct_quic_send_window = 1'048'576;
// How long the endpoint outlives the listeners task, so that closing connections finish.
inline constexpr std::chrono::seconds quic_close_delay{3};

// Binds the endpoint on 127.0.0.1 or 0.0.0.0 and `port`; none when that fails.
std::optional<link::QuicListener> bind_direct_quic(const boost::asio::any_io_executor& executor, std::uint16_t port,
                                                   bool loopback_only);

// Accepts connections until the endpoint is closed or the engine's inbox is; each connection's
// tasks run on `runtime`. A connection goes to the engine once its session's first bytes have
// come (or the stream's end, or the connection's), or after `first_bytes_wait` all the same: the
// engine looks whether a client has left before it starts its session, and must see a stream end
// that came with the first bytes. A client sends them with or right after its handshake's end,
// and the QUIC handshakes' budget bounds how many wait (its burst and that long's worth).
boost::asio::awaitable<void> serve_direct(boost::asio::any_io_executor runtime, link::QuicListener listener,
                                          InboxSender inbox, std::chrono::milliseconds first_bytes_wait);

// The endpoint while it is still owed its close with code 0. Dropped with the close owed, it
// closes the endpoint at once: through the runtime while that runs, and otherwise (the runtime
// stopped before the delayed close ran) by sending the closes from the dropping thread, so that
// controllers learn of the end instead of waiting out their idle time.
class EndpointCloser {
public:
    EndpointCloser(boost::asio::any_io_executor runtime, link::QuicListener listener)
        : runtime_(std::move(runtime)), listener_(std::move(listener)) {}
    EndpointCloser(EndpointCloser&& o) noexcept
        : runtime_(std::move(o.runtime_)), listener_(std::exchange(o.listener_, std::nullopt)) {}
    EndpointCloser& operator=(EndpointCloser&&) = delete;
    ~EndpointCloser() { close(); }

    const boost::asio::any_io_executor& runtime() const { return runtime_; }
    // Closes now, once.
    void close();

private:
    boost::asio::any_io_executor runtime_;
    std::optional<link::QuicListener> listener_;
};

// True once the executor's I/O context has stopped and the caller is none of its threads.
bool runtime_stopped(const boost::asio::any_io_executor& executor);

// Closes the endpoint after `delay` on the closer's runtime, or at once when that has stopped.
void close_endpoint_later(EndpointCloser closer, std::chrono::milliseconds delay);

}  // namespace zanur::host::net
