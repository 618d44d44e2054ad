// RetryTokens: address validation with Retry packets. A server endpoint that will not start a
// handshake for a client yet answers its Initial with a Retry carrying a token; a client that
// receives at its source address comes back with the token, which proves it. Tokens are sealed
// with a secret drawn at random for each endpoint, bound to the client's address and port and
// to the connection IDs, and expire after a few seconds. Nothing is kept per client.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include <ngtcp2/ngtcp2.h>

#include "link/quic_core.hpp"
#include "link/udp_socket.hpp"

namespace zanur::link {

class RetryTokens {
public:
    explicit RetryTokens(std::chrono::milliseconds lifetime);

    // The Retry datagram that answers `initial` (its header, from ngtcp2_accept); none when it
    // cannot be made.
    std::optional<Bytes> retry(const ngtcp2_pkt_hd& initial, const UdpEndpoint& from, Timestamp now) const;
    // True when the Initial carries a token of the Retry kind, valid or not.
    static bool carries_retry_token(const ngtcp2_pkt_hd& initial);
    // The destination connection ID of the client's first Initial, when `initial` carries a
    // valid token of ours for `from`.
    std::optional<ngtcp2_cid> check(const ngtcp2_pkt_hd& initial, const UdpEndpoint& from, Timestamp now) const;

private:
    std::array<std::uint8_t, 32> secret_{};
    std::chrono::milliseconds lifetime_;
};

}  // namespace zanur::link
