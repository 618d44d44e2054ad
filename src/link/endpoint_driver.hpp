// EndpointDriver: the state and the two coroutines behind a QuicEndpoint (internal).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "common/waker.hpp"
#include "link/handshake_admission.hpp"
#include "link/quic_connection.hpp"
#include "link/quic_endpoint.hpp"
#include "link/retry_tokens.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {

class EndpointDriver : public std::enable_shared_from_this<EndpointDriver> {
public:
    EndpointDriver(const boost::asio::any_io_executor& executor, std::shared_ptr<QuicUdpSocket> socket,
                   std::shared_ptr<const TlsConfig> server_tls, std::shared_ptr<const TlsConfig> client_tls,
                   std::shared_ptr<const TransportConfig> transport);

    void start();
    // Closes every connection, sends their closes and stops both coroutines.
    void shutdown();

    Result<UdpEndpoint, std::string> local_address() const;
    boost::asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> accept();
    boost::asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> connect(UdpEndpoint remote,
                                                                                       std::string server_name);
    void close_all(std::uint16_t code, Bytes reason);
    // Only once no runtime thread drives the endpoint (its runtime has stopped): closes every
    // connection and sends each close straight from the caller's thread.
    void close_all_stopped(std::uint16_t code);
    std::vector<std::uint8_t> certificate_der() const;
    void set_packet_observer(PacketObserver observer);

private:
    struct Outgoing {
        UdpEndpoint to;
        Bytes bytes;
    };
    // A datagram of this turn's batch: its bytes are batch_bytes_[offset, offset + size).
    struct Batched {
        UdpEndpoint to;
        std::size_t offset;
        std::size_t size;
    };

    boost::asio::awaitable<void> read_loop();
    boost::asio::awaitable<void> drive_loop();
    void on_datagram(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now);
    // A new connection for a client's Initial, when the admission lets it in; otherwise
    // nothing, or a Retry, is all the packet costs.
    void admit(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now);
    // Collects the changes of a batch of datagrams per connection; tell_changes() wakes their waiters.
    // What a connection calls to ask for a turn; a turn that is about to come anyway (the
    // readers of a batch run just before it) is not asked for again.
    std::function<void()> kicker();
    void kick();
    void note_changes(const std::shared_ptr<QuicConnection>& conn, unsigned changes);
    void tell_changes();
    // Services every connection and forgets the finished ones; true when one may write more
    // now. `next` becomes the earliest instant a connection must be serviced again.
    bool drive_turn(Timestamp now, Timestamp& next);
    // Feeds one connection its timers, writes its packets; true when it may write more now.
    bool service(const std::shared_ptr<QuicConnection>& conn, Timestamp now, Timestamp& next);
    // Adds a datagram of a connection to this turn's batch, or queues it behind those
    // waiting for the socket.
    void send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes);
    // Sends the batch in as few system calls as the socket allows; what would block is queued.
    void send_batch();
    boost::asio::awaitable<void> flush_outgoing();
    void close_all_on_strand(std::uint16_t code, const Bytes& reason);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<QuicUdpSocket> socket_;
    std::shared_ptr<const TlsConfig> server_tls_;
    std::shared_ptr<const TlsConfig> client_tls_;
    std::shared_ptr<const TransportConfig> transport_;
    ResetSecret secret_{};
    std::optional<UdpEndpoint> local_;

    // Orders connection IDs and looks them up without copying the ID out of a packet.
    struct IdLess {
        using is_transparent = void;
        bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        }
    };

    // Strand only.
    std::map<Bytes, std::shared_ptr<QuicConnection>, IdLess> by_id_;
    std::vector<std::shared_ptr<QuicConnection>> connections_;
    struct Handshake {
        std::shared_ptr<QuicConnection> conn;
        boost::asio::ip::address from;
        bool validated;  // came back with our Retry token
    };
    std::vector<Handshake> handshaking_;
    HandshakeAdmission admission_;
    RetryTokens retry_tokens_;
    std::deque<Outgoing> outgoing_;
    std::vector<std::uint8_t> batch_bytes_;
    std::vector<Batched> batch_;
    std::vector<OutgoingDatagram> batch_view_;
    std::vector<std::pair<std::shared_ptr<QuicConnection>, unsigned>> batch_changes_;
    std::unique_ptr<Waker> waker_;
    bool stopping_ = false;
    // The instant the driver's loop sleeps until (UINT64_MAX: until woken); 0 while it runs.
    Timestamp waiting_until_ = 0;
    bool in_read_turn_ = false;
    PacketObserver observer_;

    // Shared with callers on other threads.
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<QuicConnection>> accepted_;
    std::vector<WakeHandle> accept_waiters_;
    bool closed_ = false;  // no new connections
};

}  // namespace zanur::link
