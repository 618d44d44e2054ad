// EndpointDriver: the state behind a QuicEndpoint (internal), turned by the link thread (see
// link_reactor.hpp), which alone touches the connection table: a turn runs the tasks posted to
// it, reads the socket, feeds the connections, hands what they received to their readers and
// writes what they have to send. Callers on other threads reach it by kicking it (a connection
// has data to send) or by posting a task to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "admission/stranger_churn.hpp"
#include "link/link_reactor.hpp"
#include "link/handshake_admission.hpp"
#include "link/quic_connection.hpp"
#include "link/quic_endpoint.hpp"
#include "link/retry_tokens.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {

class EndpointDriver : public std::enable_shared_from_this<EndpointDriver> {
public:
    EndpointDriver(std::shared_ptr<QuicUdpSocket> socket, std::shared_ptr<const TlsConfig> server_tls,
                   std::shared_ptr<const TlsConfig> client_tls, std::shared_ptr<const TransportConfig> transport);

    // Joins the reactor's turns; the error text says why it cannot (a socket without a descriptor).
    Result<void, std::string> start(std::shared_ptr<LinkReactor> reactor);
    // Closes every connection, sends their closes and leaves the reactor; waits for that
    // unless called from the link thread.
    void shutdown();

    Result<UdpEndpoint, std::string> local_address() const;
    boost::asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> accept();
    boost::asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> connect(UdpEndpoint remote,
                                                                                       std::string server_name);
    void close_all(std::uint16_t code, Bytes reason);
    // The same with an empty reason, for callers whose runtime has stopped: returns once the
    // closes went out (or after a second at most).
    void close_all_stopped(std::uint16_t code);
    std::vector<std::uint8_t> certificate_der() const;
    void set_packet_observer(PacketObserver observer);

    // --- for the link thread ---
    int socket_fd() const { return socket_fd_; }
    // When the driver wants its next turn: 0 for at once, UINT64_MAX for only when woken.
    Timestamp next_turn() const;
    void turn(std::span<ReceiveSlot> slots);
    // What the thread's wait found for the socket.
    void note_ready(bool readable, bool writable);
    // True when whether the socket's write readiness must be watched changed since the last call.
    bool write_watch_changed();
    bool watching_writes() const { return watching_writes_; }
    // The driver has stopped and wants finish().
    bool done() const { return done_; }
    // Closes the socket and ends every connection's waiters; the driver takes no more tasks.
    void finish();
    // When the link thread stops with the driver still in it: closes every connection with
    // code 0, sends the closes as far as the socket takes them at once, and finishes. The
    // peers learn of the end at once, as when the endpoint's last handle goes.
    void stop_now(std::span<ReceiveSlot> slots);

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

    // Reads what the socket holds (a bounded number of batches) and hands it to the
    // connections and their readers.
    void read_datagrams(std::span<ReceiveSlot> slots);
    // Runs `task` in the driver's next turn; false once it has finished.
    bool post(std::function<void()> task);
    void run_tasks();
    // Takes a connection made on another thread into the table (or ends it when stopping).
    void adopt(const std::shared_ptr<QuicConnection>& conn);
    void on_datagram(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now);
    // A new connection for a client's Initial, when the admission lets it in; otherwise
    // nothing, or a Retry, is all the packet costs.
    void admit(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now);
    // Makes the connection of an Initial the admission let in, and starts its handshake; one
    // that proves unreadable is paid for and forgotten.
    void start_handshake(std::span<const std::uint8_t> datagram, const UdpEndpoint& from,
                         std::optional<ngtcp2_cid> retried_from, const InitialJudgement& judgement, Timestamp now);
    // An Initial with our token: it asks the admission's line for a handshake place, and waits
    // for one when there is none (its retransmissions meanwhile change nothing).
    void line_up(std::span<const std::uint8_t> datagram, const ngtcp2_pkt_hd& hd, const UdpEndpoint& from,
                 const ngtcp2_cid& retried_from, Timestamp now);
    // Serves the line when it is due.
    void serve_line(Timestamp now);
    // Takes an Initial that waited in the line out of the endpoint's keeping, with its
    // connection ID (its turn came, or it left); none when it is gone.
    struct WaitingInitial;
    std::optional<WaitingInitial> take_waiting(std::uint64_t number);
    // Forgets every Initial waiting for a place.
    void forget_line();
    // Ends a handshake under way whose place a newer one takes.
    void give_way(std::uint64_t handshake);
    // A handshake under way completed (`established`: it is handed to accept()) or ended: its
    // place is free. Nothing for a connection whose handshake is no longer under way.
    void handshake_over(const std::shared_ptr<QuicConnection>& conn, bool established, Timestamp now);
    // What a connection calls to ask for a turn; a reader in the read phase needs none, as
    // the turn's writing comes next.
    std::function<void()> kicker();
    void kick();
    // Collects the changes of a batch of datagrams per connection; tell_changes() wakes their waiters.
    void note_changes(const std::shared_ptr<QuicConnection>& conn, unsigned changes);
    void tell_changes();
    // Writers waiting for room in the send window learn of acknowledgements once the turn's
    // writing is done: woken earlier, they would wait for the connection's lock, which the
    // writing holds, and cost the link thread a second wake-up when it lets the lock go.
    void note_acknowledged(const std::shared_ptr<QuicConnection>& conn);
    void tell_acknowledged();
    // Services every connection and forgets the finished ones; true when one may write more
    // now. `next` becomes the earliest instant a connection must be serviced again.
    bool drive_turn(Timestamp now, Timestamp& next);
    // Feeds one connection its timers, writes its packets; true when it may write more now.
    bool service(const std::shared_ptr<QuicConnection>& conn, Timestamp now, Timestamp& next);
    // Sends the Retries answering this batch of datagrams in as few system calls as the socket
    // allows; what it would not take now is dropped.
    void send_retries(Timestamp now);
    // Adds a datagram of a connection to this turn's batch, or queues it behind those
    // waiting for the socket.
    void send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes);
    // Sends the batch in as few system calls as the socket allows; what would block is queued.
    void send_batch();
    // Sends what waits for the socket, as far as it takes it.
    void flush_outgoing();
    void close_all_in_turn(std::uint16_t code, const Bytes& reason);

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

    // The link thread only.
    std::map<Bytes, std::shared_ptr<QuicConnection>, IdLess> by_id_;
    std::vector<std::shared_ptr<QuicConnection>> connections_;
    struct Handshake {
        std::shared_ptr<QuicConnection> conn;
        std::uint64_t number;  // the admission's
    };
    std::vector<Handshake> handshaking_;
    HandshakeAdmission admission_;
    // An Initial with our token waiting in the admission's line for a handshake place: its
    // datagram whole (its handshake starts from it when its turn comes), by its number there.
    struct WaitingInitial {
        Bytes datagram;
        UdpEndpoint from;
        ngtcp2_cid retried_from;
        Bytes dcid;  // its retransmissions carry it too
    };
    class LineAnswers;
    std::map<std::uint64_t, WaitingInitial> waiting_initials_;
    std::map<Bytes, std::uint64_t, IdLess> waiting_by_dcid_;
    std::uint64_t next_waiting_ = 0;
    // Connections forgotten lately: the memory they freed goes back once they stop ending.
    admission::StrangerChurn churn_;
    RetryTokens retry_tokens_;
    std::deque<Outgoing> outgoing_;
    std::vector<Outgoing> retries_;  // answering the batch being read
    std::vector<std::uint8_t> batch_bytes_;
    std::vector<Batched> batch_;
    std::vector<OutgoingDatagram> batch_view_;
    std::vector<std::pair<std::shared_ptr<QuicConnection>, unsigned>> batch_changes_;
    std::vector<std::shared_ptr<QuicConnection>> acknowledged_;  // told at the end of the turn
    bool stopping_ = false;
    bool done_ = false;
    Timestamp stop_deadline_ = UINT64_MAX;  // when a stopping driver gives up its last sends
    bool readable_ = true;  // the socket may hold datagrams: read until it would block
    bool writable_ = true;  // the socket took the last send
    bool watching_writes_ = false;
    bool in_read_phase_ = false;
    Timestamp next_ = 0;  // the connections' earliest timer, or 0 when they have more to send
    PacketObserver observer_;

    const int socket_fd_;
    std::shared_ptr<LinkReactor> reactor_;
    std::atomic<bool> kicked_{false};  // a turn is wanted (kicks, posted tasks)
    std::mutex tasks_mutex_;
    std::vector<std::function<void()>> tasks_;
    bool finished_ = false;  // guarded by tasks_mutex_
    std::promise<void> finished_signal_;
    std::shared_future<void> finished_future_ = finished_signal_.get_future().share();

    // Shared with callers on other threads.
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<QuicConnection>> accepted_;
    std::vector<WakeHandle> accept_waiters_;
    bool closed_ = false;  // no new connections
};

}  // namespace zanur::link
