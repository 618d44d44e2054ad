// QUIC inside a UDP relay: the relay handshake over UDP (hello re-sent every 250 ms until a
// challenge comes, the signed response, then every second until the paired frame with the
// 8-byte tag), then a QUIC server endpoint over the relayed socket that waits 5 s for the
// controller's connection. A connection on another path ends the attempt silently.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "link/link_connection.hpp"
#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/nat/candidates.hpp"

namespace zanur::rendezvous::connect {

struct RelayUdpParams {
    std::string token;
    milliseconds challenge_resend{250};
    milliseconds pairing_resend{1'000};
    milliseconds limit{5'000};
    link::UdpEndpoint relay;
    Bytes16 relay_id{};
};

inline constexpr milliseconds relayed_quic_wait{5'000};

// Lets a waiting attempt end a set-up in progress: `abort` closes whatever it has open, so its
// pending operations end at once.
struct SetupAbort {
    std::function<void()> close;
    bool aborted = false;
    void abort() {
        aborted = true;
        if (close) close();
    }
};

// The handshake and the QUIC accept; the error is the relay error's or the link's text.
boost::asio::awaitable<Result<std::shared_ptr<link::LinkConnection>, std::string>> quic_in_relay(
    boost::asio::any_io_executor runtime, RelayUdpParams params, Bytes32 seed, std::shared_ptr<SetupAbort> abort);

// The relay UDP attempt over the chosen relay (none: nothing to try).
boost::asio::awaitable<void> attempt_relay_udp(std::optional<nat::UdpRelayChoice> relay, const RequestContext& ctx,
                                               const presence::RelayGrant& grant, watch<bool>::Receiver connected);

}  // namespace zanur::rendezvous::connect
