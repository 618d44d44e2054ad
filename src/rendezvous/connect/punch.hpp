// The hole-punch attempt: at the instant the service announces, probes go from the punch
// socket to the controller's public addresses every 50 ms while the same socket, as a QUIC
// server, waits for the controller's connection.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "link/nat/observe.hpp"
#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/nat/candidates.hpp"

namespace zanur::rendezvous::connect {

inline constexpr std::chrono::milliseconds probe_period{50};

// Stops a probe sender between two rounds.
struct ProbeSenderStop {
    bool stopped = false;
};

// Sleeps `first_delay`, then sends the probe to every target each round, a round every
// `period`, until stopped. Send errors are skipped.
boost::asio::awaitable<void> punch_sender(std::vector<nat::SocketAddress> targets, std::chrono::milliseconds first_delay,
                                          std::chrono::milliseconds period,
                                          std::shared_ptr<boost::asio::ip::udp::socket> socket, Bytes16 token,
                                          std::shared_ptr<ProbeSenderStop> stop);

boost::asio::awaitable<void> attempt_punch(std::optional<link::nat::ObservedSocket> punch_socket,
                                           const RequestContext& ctx, std::vector<nat::SocketAddress> candidates,
                                           SharedFlag connected, oneshot<presence::Addresses>::Receiver start);

}  // namespace zanur::rendezvous::connect
