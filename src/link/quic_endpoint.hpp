// QuicEndpoint: QUIC over one QuicUdpSocket. The link thread of the runtime ("zanur-link", see
// link_reactor.hpp) owns its connections, reads the socket, feeds them its datagrams and their
// timers and writes what they send; the runtime's coroutines wait on the connections and are
// woken by it. Every endpoint carries a client configuration;
// server endpoints also accept connections, each with its own fresh certificate.
// The endpoint stops, closing its connections with code 0, when its last handle is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "link/link_error.hpp"
#include "link/quic_connection.hpp"
#include "link/quic_options.hpp"
#include "link/udp_socket.hpp"

namespace zanur::link {

class EndpointDriver;

// Sees every datagram the endpoint sends (outgoing true) or receives, for packet logs.
using PacketObserver = std::function<void(bool outgoing, const UdpEndpoint& peer, std::size_t size, Timestamp at)>;

class QuicEndpoint {
public:
    // An endpoint over `socket`; with `server` false it accepts no connections. `transport`
    // replaces transport_config(options) (tests use short durations). The endpoint runs on the
    // link thread of the executor's io_context.
    static Result<QuicEndpoint, std::string> make(const boost::asio::any_io_executor& executor,
                                                  std::shared_ptr<QuicUdpSocket> socket, bool server,
                                                  const QuicOptions& options,
                                                  std::shared_ptr<const TransportConfig> transport = nullptr);
    // A server endpoint on a new UDP socket bound to `address`.
    static Result<QuicEndpoint, std::string> bind_server(const boost::asio::any_io_executor& executor,
                                                         const UdpEndpoint& address, const QuicOptions& options,
                                                         std::shared_ptr<const TransportConfig> transport = nullptr);

    Result<UdpEndpoint, std::string> local_address() const;
    // The next connection whose handshake completed; nothing once the endpoint is closed.
    boost::asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> accept() const;
    // Connects out and waits for the handshake; the error says how it failed.
    boost::asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> connect(
        const UdpEndpoint& remote, const std::string& server_name) const;
    // Closes every connection with the code and reason and accepts no new ones.
    void close(std::uint16_t code, std::span<const std::uint8_t> reason) const;
    // The same with an empty reason once the endpoint's runtime has stopped: returns when the
    // closes went out (at most a second later).
    void close_stopped(std::uint16_t code) const;
    // The server certificate in DER (empty for a client-only endpoint).
    std::vector<std::uint8_t> certificate_der() const;
    void set_packet_observer(PacketObserver observer) const;

private:
    struct Anchor;
    explicit QuicEndpoint(std::shared_ptr<Anchor> anchor) : anchor_(std::move(anchor)) {}
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace zanur::link
