// HandshakeAdmission: which client Initial packets a server endpoint turns into connections,
// within its AcceptLimits. It counts the handshakes under way, in total, per IP address and
// those of clients that have not proven their address; the endpoint asks it before it makes
// anything for an Initial, and tells it when a handshake starts and when it ends either way.
#pragma once

#include <cstddef>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "link/quic_options.hpp"

namespace zanur::link {

enum class InitialVerdict {
    accept,  // start a handshake
    retry,   // answer with a Retry: the client must prove its address first
    drop,    // ignore the packet: the client's retransmission may find room later
};

class HandshakeAdmission {
public:
    explicit HandshakeAdmission(const AcceptLimits& limits) : limits_(limits) {}

    // `validated`: the Initial carries a valid token of our Retry, so the client receives at
    // its source address.
    InitialVerdict judge(const boost::asio::ip::address& from, bool validated) const;
    void started(const boost::asio::ip::address& from, bool validated);
    void ended(const boost::asio::ip::address& from, bool validated);

    std::size_t handshakes() const { return total_; }

private:
    AcceptLimits limits_;
    std::map<boost::asio::ip::address, std::size_t> per_address_;
    std::size_t total_ = 0;
    std::size_t unvalidated_ = 0;
};

}  // namespace zanur::link
