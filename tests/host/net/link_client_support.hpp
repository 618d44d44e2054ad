// QUIC link helpers of the host's tests: a client of our own link on a runtime of its own, and a
// hold on a link's routing, so that what a peer sends waits in the connection, told to its
// waiters but not routed to the channels, as it would while a routing thread is held up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "common/runtime.hpp"
#include "link/link_connection.hpp"
#include "link/quic_endpoint.hpp"

namespace zanur::test {

// A QUIC connection of our own, on a runtime of its own, from `source` to the direct endpoint on
// 127.0.0.1:`port`; the constructor throws when it cannot connect.
struct QuicDial {
    QuicDial(std::uint16_t port, const boost::asio::ip::address_v4& source = boost::asio::ip::address_v4::loopback());

    Runtime runtime;
    std::optional<link::QuicEndpoint> endpoint;
    std::shared_ptr<link::QuicConnection> connection;
};

// A client of our own link over such a connection.
struct LinkClient : QuicDial {
    LinkClient(std::uint16_t port, const boost::asio::ip::address_v4& source = boost::asio::ip::address_v4::loopback());

    // Writes `text` on the channel, after the channel byte when `opens` (a stream's first
    // message), and returns once the host has acknowledged every byte and stream end written:
    // it read their datagrams and told the connection's waiters. False when that did not come.
    bool send(std::uint8_t channel, std::string text, bool opens = true);
    // Ends the channel's stream the same way.
    bool finish(std::uint8_t channel);

    std::shared_ptr<link::QuicLink> link;

private:
    bool acknowledged() const;
};

// Holds the link's routing on a thread of its own until released: a consumer of `channel`, whose
// first item must already wait in the channel's queue, that waits. Routing asked for meanwhile (by
// the endpoint's driver after each datagram) is left to the holding thread, which does it once
// released.
class RoutingHeld {
public:
    RoutingHeld(link::QuicLink& link, std::uint8_t channel);
    ~RoutingHeld();
    RoutingHeld(const RoutingHeld&) = delete;
    RoutingHeld& operator=(const RoutingHeld&) = delete;

    // True once the consumer holds the routing (within 20 s of the start).
    bool held() const { return held_; }
    void release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool held_ = false;
    std::thread thread_;
};

}  // namespace zanur::test
