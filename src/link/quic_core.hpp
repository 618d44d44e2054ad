// QuicCore: one QUIC connection as a state machine without I/O. It is fed received datagrams
// and timestamps and asked for the datagrams to send and the next instant to wake it, like
// the ngtcp2 connection inside it. Streams are unidirectional: outgoing data is kept until
// the peer acknowledges it, incoming data until the application reads it (which is what
// opens the flow-control window again). Not thread-safe: its owner serialises every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "common/result.hpp"
#include "link/link_error.hpp"
#include "link/link_stats.hpp"
#include "link/pacer.hpp"
#include "link/quic_options.hpp"
#include "link/tls_config.hpp"
#include "link/udp_socket.hpp"

namespace zanur::link {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
// Nanoseconds of the steady clock, as ngtcp2 counts time.
using Timestamp = std::uint64_t;
Timestamp now_timestamp();

inline constexpr std::size_t connection_id_length = 16;

// The per-endpoint secret that stateless-reset tokens are derived from.
using ResetSecret = std::array<std::uint8_t, 32>;

enum class ReadStatus { data, fin, pending, failed };

// What changed in a connection, so that only the waiters that care are woken.
namespace change {
inline constexpr unsigned readable = 1;      // stream data, a stream's end or its reset arrived
inline constexpr unsigned incoming = 2;      // the peer opened a stream
inline constexpr unsigned acknowledged = 4;  // stream data acknowledged: room in the send window
inline constexpr unsigned established = 8;   // the handshake completed
inline constexpr unsigned ended = 16;        // the connection ended
inline constexpr unsigned any = ~0u;
}  // namespace change

// How far the peer has taken the stream data written to the connection.
struct Delivery {
    bool complete = true;             // every byte written and every stream end is acknowledged
    std::uint64_t acknowledged = 0;   // stream bytes acknowledged since the connection began
    std::chrono::nanoseconds probe_timeout{0};
};

class QuicCore {
public:
    using Emit = std::function<void(const UdpEndpoint& to, std::span<const std::uint8_t> datagram)>;

    // Server side: a connection for the client's first Initial packet (`header` from ngtcp2_accept).
    // `retried_from`: the destination connection ID of the client's Initial before our Retry,
    // when this Initial came back with a valid Retry token (the client's address is proven).
    static Result<std::unique_ptr<QuicCore>, std::string> accept(std::shared_ptr<const TlsConfig> tls,
                                                                 std::shared_ptr<const TransportConfig> transport,
                                                                 const ngtcp2_pkt_hd& header, const UdpEndpoint& local,
                                                                 const UdpEndpoint& remote, const ResetSecret& secret,
                                                                 Timestamp now,
                                                                 const std::optional<ngtcp2_cid>& retried_from = {});
    // Client side: a connection to `remote` that starts its handshake at the first write.
    static Result<std::unique_ptr<QuicCore>, std::string> connect(std::shared_ptr<const TlsConfig> tls,
                                                                  std::shared_ptr<const TransportConfig> transport,
                                                                  const UdpEndpoint& local, const UdpEndpoint& remote,
                                                                  const std::string& server_name,
                                                                  const ResetSecret& secret, Timestamp now);
    ~QuicCore();
    QuicCore(const QuicCore&) = delete;
    QuicCore& operator=(const QuicCore&) = delete;

    // --- driving -------------------------------------------------------------------------
    // True when a packet of the datagram was authenticated and processed without error.
    bool receive(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now);
    void handle_expiry(Timestamp now);
    // Writes every packet that is due now; stops early when `budget` datagrams were written.
    // Returns the number written.
    std::size_t write(Timestamp now, const Emit& emit, std::size_t budget);
    // The next instant at which handle_expiry must run.
    Timestamp expiry() const;
    // True once the connection has ended and its closing period is over: forget it.
    bool finished(Timestamp now) const;

    // Connection IDs this connection started or stopped using since the last call; the
    // endpoint routes packets by them.
    std::vector<Bytes> take_new_ids();
    std::vector<Bytes> take_retired_ids();
    std::vector<Bytes> all_ids() const;
    // The changes (change::…) since the last call.
    unsigned take_changes();

    // --- state ---------------------------------------------------------------------------
    bool handshake_completed() const { return handshake_completed_; }
    const std::optional<ConnectionEnd>& end() const { return end_; }
    UdpEndpoint remote_address() const;
    LinkStats stats() const;

    // --- application ---------------------------------------------------------------------
    // The next unidirectional stream the peer opened, if any.
    std::optional<std::int64_t> take_incoming_stream();
    bool has_incoming_stream() const { return !incoming_.empty(); }
    Result<std::int64_t, LinkError> open_stream();
    // True while the stream data not yet acknowledged stays below the send window.
    bool can_buffer() const { return unacked_bytes_ < send_window_; }
    Delivery delivery() const;
    Result<void, LinkError> append(std::int64_t stream, SharedBytes bytes);
    Result<void, LinkError> finish(std::int64_t stream);
    // Moves at most `max` received bytes of the stream into `out`.
    ReadStatus read(std::int64_t stream, std::size_t max, Bytes& out);
    // True once the peer's end of the incoming stream has come (its FIN), however much of the
    // stream is still unread.
    bool peer_finished(std::int64_t stream) const;
    // True once reads have given back enough flow-control credit that the peer should hear of
    // it now (a quarter of the receive window); clears the mark. Smaller amounts wait for the
    // next packet the connection writes anyway, so a read need not wake the driver.
    bool take_credit_due() { return std::exchange(credit_due_, false); }
    // Server side, with TransportConfig::until_authenticated: the session authenticated its
    // peer, so the connection's full receive limits hold from now on, as if they had from the
    // start (what was read meanwhile is given back too). The next write announces them.
    void lift_receive_limits();
    bool receive_limited() const { return limited_; }
    // Closes at once with an application code; the close goes out with the next write.
    void close(std::uint16_t code, std::span<const std::uint8_t> reason, Timestamp now);
    void set_send_window(std::uint64_t bytes) { send_window_ = bytes; }
    std::uint64_t send_window() const { return send_window_; }
    Result<void, std::string> export_keying_material(std::span<std::uint8_t> out, std::span<const std::uint8_t> label,
                                                     std::span<const std::uint8_t> context) const;

private:
    struct SendStream {
        std::deque<SharedBytes> chunks;  // from the first byte not yet acknowledged
        std::size_t front_acked = 0;     // bytes of chunks.front() already acknowledged
        std::uint64_t acked = 0;         // stream offsets
        std::uint64_t sent = 0;
        std::uint64_t total = 0;
        bool fin_wanted = false;
        bool fin_sent = false;
        bool blocked = false;
        bool closed = false;
    };
    struct RecvStream {
        Bytes bytes;           // received and not read yet, from `head` on
        std::size_t head = 0;
        std::uint64_t credit_unannounced = 0;  // read since the driver was last asked to tell the peer
        bool fin = false;
        bool failed = false;
    };

    QuicCore(std::shared_ptr<const TlsConfig> tls, std::shared_ptr<const TransportConfig> transport,
             const UdpEndpoint& local, const ResetSecret& secret);
    Result<void, std::string> start_tls(const std::string& server_name);
    void fill_settings(ngtcp2_settings& settings, Timestamp now) const;
    void fill_params(ngtcp2_transport_params& params) const;
    // Lowers the parameters to the limits before authentication, when the transport has them.
    void limit_until_authenticated(ngtcp2_transport_params& params);
    // Lets the peer send `bytes` more on the connection, or keeps them for the lift.
    void give_connection_credit(std::uint64_t bytes);
    static ngtcp2_callbacks callbacks(bool server);

    // Server side, while the peer has proven nothing (its handshake is under way, or its session
    // has not lifted the limits before authentication): a connection that ends then sends its
    // close once and is forgotten at once, without a closing period.
    bool stranger() const { return server_ && (!handshake_completed_ || limited_); }
    // When an ended connection may be forgotten: at once for a stranger, else after `period`.
    Timestamp forget_after(Timestamp now, Timestamp period) const { return stranger() ? now : now + period; }
    // Whether `size` more bytes may go to a peer whose address is not proven: never more than
    // three times what it sent.
    bool within_amplification_limit(std::size_t size) const;
    void fail(int liberr, Timestamp now);
    // Writes the CONNECTION_CLOSE (sent by the next write) and starts the closing period.
    void enter_closing(const ngtcp2_connection_close_error& ccerr, Timestamp now);
    void on_draining(Timestamp now);
    void apply_transport(Timestamp now);
    std::size_t write_streams(Timestamp now, const Emit& emit, std::size_t budget);
    void emit_close(Timestamp now, const Emit& emit);
    SendStream* next_sendable();
    bool has_sendable() const;
    std::uint64_t in_flight() const;
    // Packets with stream data declared lost, over every stream so far.
    std::uint64_t packets_lost() const;
    // Holds the library's own sending (retransmissions, probes) to the pacer's time.
    void follow_pacer(Timestamp now, std::size_t bytes);

    // ngtcp2 callbacks
    static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t offset,
                                   const std::uint8_t* data, std::size_t len, void* user, void*);
    static int on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user, void*);
    static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user);
    static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user,
                               void*);
    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t size, std::uint64_t code, void* user,
                               void*);
    static int on_handshake_completed(ngtcp2_conn*, void* user);
    static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len,
                                    void* user);
    static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user);
    static int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user);
    static void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*);
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);

    std::shared_ptr<const TlsConfig> tls_;
    std::shared_ptr<const TransportConfig> transport_;
    UdpEndpoint local_;
    ResetSecret secret_;
    ngtcp2_crypto_conn_ref conn_ref_{};
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    bool server_ = false;
    bool address_validated_ = false;  // server side: by a Retry token or the completed handshake

    std::map<std::int64_t, SendStream> send_;
    std::map<std::int64_t, RecvStream> recv_;
    std::deque<std::int64_t> incoming_;
    std::int64_t last_served_ = -1;  // round robin among sending streams
    std::uint64_t unacked_bytes_ = 0;
    std::uint64_t acked_bytes_ = 0;
    std::uint64_t path_delivered_ = 0;  // bytes acknowledged in any order (for the pacer)
    std::uint64_t send_window_;
    bool credit_due_ = false;
    // Under the limits before authentication: what reads and ended streams would have given
    // back waits here.
    bool limited_ = false;
    std::uint64_t held_credit_ = 0;
    std::uint64_t held_uni_streams_ = 0;
    // New stream data leaves at the pace of what the path delivers (ngtcp2's own pacing follows
    // its BBR, which bursty application traffic keeps in start-up at a rate far above the path).
    Pacer pacer_;
    bool paced_out_ = false;  // the last write held stream data back for the pacer

    bool handshake_completed_ = false;
    bool stateless_reset_ = false;
    std::optional<ConnectionEnd> end_;
    Timestamp forget_at_ = 0;         // end of the closing or draining period
    std::optional<std::uint16_t> close_code_;
    Bytes close_reason_;
    Bytes close_packet_;              // resent when the peer keeps talking to a closed connection
    bool close_sent_ = false;
    bool close_due_ = false;          // the close packet goes out with the next write

    unsigned changes_ = 0;
    bool end_reported_ = false;

    std::vector<Bytes> new_ids_;
    std::vector<Bytes> retired_ids_;
    std::vector<Bytes> ids_;


    // Statistics ngtcp2 does not keep.
    std::uint64_t datagrams_sent_ = 0;
    std::uint64_t bytes_sent_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t congestion_events_ = 0;
    Timestamp last_recovery_start_ = UINT64_MAX;
    // ngtcp2 counts lost packets per stream and forgets the count with the stream: the
    // counts of closed streams are kept here, so the total never goes back.
    std::uint64_t closed_stream_losses_ = 0;
};

}  // namespace zanur::link
