// HandshakeAdmission: which client Initial packets a server endpoint turns into connections,
// within its AcceptLimits. It keeps the handshakes under way, oldest first, and counts them in
// total, per IP address and those of clients that have not proven their address; the endpoint
// asks it before it makes anything for an Initial, and tells it when a handshake starts and
// when it ends either way. When the places are full, a client that has proven its address takes
// the place of a handshake still under way, so that clients that start handshakes and never
// finish them cannot keep everyone else out: an address's own first, then those of the addresses
// with the most handshakes and that started the most lately, so that a new client from a quiet
// address has the time to finish its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "link/quic_options.hpp"

namespace zanur::link {

enum class InitialVerdict {
    accept,  // start a handshake
    retry,   // answer with a Retry: the client must prove its address first
    drop,    // ignore the packet: the client's retransmission may find room later
};

struct InitialJudgement {
    InitialVerdict verdict = InitialVerdict::drop;
    // With accept: the handshake (by its number) that gives its place up for this one; the
    // endpoint ends it and reports its end.
    std::optional<std::uint64_t> gives_way;

    bool operator==(const InitialJudgement&) const = default;
};

class HandshakeAdmission {
public:
    explicit HandshakeAdmission(const AcceptLimits& limits) : limits_(limits) {}

    // `validated`: the Initial carries a valid token of our Retry, so the client receives at
    // its source address. At a full limit such a client takes the place of the oldest
    // handshake of its own address; else of one of the address with the most handshakes, then
    // of the address that started the most lately, then of a client that has not proven its
    // address, then the oldest. A client that has not proven its address is asked to first.
    InitialJudgement judge(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns) const;
    // The started handshake's number.
    std::uint64_t started(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns);
    void ended(std::uint64_t handshake);

    std::size_t handshakes() const { return under_way_.size(); }

private:
    struct UnderWay {
        boost::asio::ip::address from;
        bool validated = false;
    };
    // How many handshakes an address started lately: each adds one, and the sum halves every
    // `arrivals_half_life_ns`.
    struct Arrivals {
        double recent = 0;
        std::uint64_t at_ns = 0;
    };
    static constexpr std::uint64_t arrivals_half_life_ns = 10'000'000'000;
    // Addresses remembered at most; beyond, the quietest without a handshake are forgotten.
    static constexpr std::size_t remembered_addresses = 4096;

    std::size_t count_of(const boost::asio::ip::address& from) const;
    long arrivals_of(const boost::asio::ip::address& from, std::uint64_t now_ns) const;
    void count_arrival(const boost::asio::ip::address& from, std::uint64_t now_ns);
    // The handshake that gives way for a client of `from`, if any may.
    std::optional<std::uint64_t> gives_way(const boost::asio::ip::address& from, bool address_full,
                                           std::uint64_t now_ns) const;

    AcceptLimits limits_;
    std::map<std::uint64_t, UnderWay> under_way_;  // by number: oldest first
    std::map<boost::asio::ip::address, std::size_t> per_address_;
    std::map<boost::asio::ip::address, Arrivals> arrivals_;
    std::size_t unvalidated_ = 0;
    std::uint64_t next_ = 0;
};

}  // namespace zanur::link
