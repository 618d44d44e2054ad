// The relay's TCP tunnel: TLS to one of a granted relay's TCP addresses, the relay handshake
// inside it (hello, challenge, signed response, paired), then the TLS stream itself carries the
// session's bytes. Every address of every relay is tried in grant order until one pairs.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "link/relay/relay_error.hpp"
#include "rendezvous/connect/relay_udp.hpp"
#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous::connect {

inline constexpr std::size_t max_relay_tcp_payload = 1'024;

struct RelayTcpParams {
    std::string address;  // "host:port" or "[v6]:port" as the grant gives it
    std::string token;
    milliseconds challenge_limit{10'000};
    milliseconds pairing_limit{30'000};
    TlsConfig tls;
    Bytes16 relay_id{};
};

// The paired tunnel, or the relay error.
boost::asio::awaitable<Result<TlsTunnelPtr, link::relay::RelayError>> relay_tcp_connect(
    RelayTcpParams params, Bytes32 seed, std::shared_ptr<SetupAbort> abort);

// The host part of an address text, without brackets: the peer text of a tunnel.
std::string relay_host_text(std::string_view address);

boost::asio::awaitable<void> attempt_relay_tcp(const presence::RelayGrant& grant, const RequestContext& ctx,
                                               watch<bool>::Receiver connected);

}  // namespace zanur::rendezvous::connect
