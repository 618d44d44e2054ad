// What every QUIC endpoint is made from: the caller's options (send window, ALPN, the
// congestion switch) and the transport configuration derived from them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "admission/params.hpp"

namespace zanur::link {

inline constexpr std::string_view link_alpn = "vexo-quic/1";
// The one DNS name of every endpoint's certificate, and the name a connecting host gives.
inline constexpr std::string_view link_server_name = "zanur-link";

struct QuicOptions {
    std::optional<std::uint64_t> send_window;  // replaces the transport's send window
    std::string alpn;                          // always "vexo-quic/1"
    bool congestion_switch = false;            // BBR with a 240,000-byte initial window
};

// Options with the link's ALPN.
QuicOptions quic_options(std::optional<std::uint64_t> send_window, bool congestion_switch);

enum class CongestionController { cubic, bbr };

// How much handshaking a server endpoint takes on at once. A handshake costs the server a key
// exchange, a signature, a flight of packets and a connection's memory before the client has
// proven anything, so a flood of Initial packets gets that only within these bounds (their
// values and reasons are in admission/params.hpp).
struct AcceptLimits {
    // Handshakes under way in total and from one IP address, and how long one keeps its place
    // before it gives way to anyone.
    admission::PlaceRules places = admission::quic_handshake_places;
    // Once this many handshakes of clients that have not proven their address are under way, a
    // new client first gets a Retry and must come back with its token.
    std::size_t unvalidated = admission::quic_unvalidated_handshakes;
    // Initials with our token that found no place wait for one.
    admission::LineRules line = admission::quic_line;
    std::chrono::milliseconds handshake_timeout{5'000};
    std::chrono::milliseconds retry_token_lifetime{10'000};
    // Handshake starts an address, and all addresses together, may have the endpoint make.
    admission::BookRules book = admission::quic_book;
    // Of those, the ones started without a Retry token, on the address's word alone.
    admission::Budget unvalidated_starts = admission::quic_unvalidated_starts;

    bool operator==(const AcceptLimits&) const = default;
};

// What a peer may send before the session it carries has authenticated it: enough for the
// session's handshake and nothing to park in the host's memory. No credit comes back for what
// it sends or for the streams it ends until the session lifts these limits
// (QuicConnection::lift_receive_limits); the full ones of TransportConfig hold from then on.
struct UnauthenticatedLimits {
    std::uint64_t connection_receive_window = 65'536;  // stream bytes in all, out of order or not
    std::uint64_t max_uni_streams = 11;                // one per link channel
    std::uint64_t max_bidi_streams = 0;                // the link never reads them

    bool operator==(const UnauthenticatedLimits&) const = default;
};

// Transport settings of one endpoint. The member defaults are the QUIC layer's own defaults;
// transport_config() fixes what the link changes.
struct TransportConfig {
    std::chrono::milliseconds max_idle_timeout{30'000};
    std::optional<std::chrono::milliseconds> keep_alive_interval;
    std::optional<std::uint64_t> datagram_receive_buffer{1'250'000};
    std::uint64_t datagram_send_buffer = 1'048'576;
    // Outage handling: probes stay within max(outage_gap, base + ack delay) during an outage
    // and leave at once when the peer is heard again.
    std::optional<std::chrono::milliseconds> outage_gap;
    bool ignore_outage_rtt_sample = false;
    std::uint64_t send_window = 10'000'000;  // unacknowledged stream data kept in flight
    CongestionController congestion = CongestionController::cubic;
    std::uint64_t initial_window = 12'000;
    std::uint64_t max_concurrent_bidi_streams = 100;
    std::uint64_t max_concurrent_uni_streams = 100;
    std::uint64_t stream_receive_window = 1'250'000;
    std::uint64_t connection_receive_window = (std::uint64_t{1} << 62) - 1;
    std::chrono::milliseconds initial_rtt{333};
    std::size_t initial_mtu = 1200;
    std::size_t mtu_upper_bound = 1452;
    AcceptLimits accept;  // server side only
    // Server side: the limits of a connection until its session lifts them; none: the full
    // limits from the start.
    std::optional<UnauthenticatedLimits> until_authenticated;

    bool operator==(const TransportConfig&) const = default;
};

std::shared_ptr<const TransportConfig> transport_config(const QuicOptions& options);
// The same settings for a server endpoint that anyone may reach: each connection is held to
// UnauthenticatedLimits until its session has authenticated it.
std::shared_ptr<const TransportConfig> open_server_transport_config(const QuicOptions& options);

}  // namespace zanur::link
