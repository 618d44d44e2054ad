// HandshakeAdmission: which client Initial packets a server endpoint turns into connections,
// within its AcceptLimits. Its handshakes under way hold places ranked by the rule every listener
// of the host shares (admission::Places), and every start is paid from a budget per IP address
// and one of all addresses (admission::SourceBook). The endpoint asks it before it makes anything
// for an Initial, and tells it when a handshake starts, completes or ends otherwise, and when the
// session on a connection proves the password (which gives the start back).
//
// A client whose Initial carries a valid token of our Retry receives at its address: it pays for
// its start, and when the places are full it may take over one as the rule allows. A client
// without one may be anyone claiming that address: it gets a handshake only from a quiet address,
// in a free place, within the `unvalidated` allowance and the budget of such starts, and is
// otherwise asked to prove its address first; its start costs the address at most one token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "admission/places.hpp"
#include "admission/source_book.hpp"
#include "admission/token_bucket.hpp"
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
    // endpoint ends it once the new Initial proved readable.
    std::optional<std::uint64_t> gives_way;
    // With drop: why.
    std::optional<admission::Refusal> why;

    bool operator==(const InitialJudgement&) const = default;
};

class HandshakeAdmission {
public:
    explicit HandshakeAdmission(const AcceptLimits& limits);
    HandshakeAdmission(const HandshakeAdmission&) = delete;
    HandshakeAdmission& operator=(const HandshakeAdmission&) = delete;

    // True when `from` has spent its budget: its Initials are dropped before anything, their
    // tokens unchecked and without a Retry (whoever claims an address cannot spend its budget).
    bool spent(const boost::asio::ip::address& from, std::uint64_t now_ns) const;
    // `validated`: the Initial carries a valid token of our Retry. Changes nothing.
    InitialJudgement judge(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns) const;
    // An Initial that `judge` dropped: a client that has proven its address pays for knocking.
    void turned_away(const boost::asio::ip::address& from, bool validated, const InitialJudgement& judgement,
                     std::uint64_t now_ns);
    // An Initial that `judge` accepted proved unreadable once a connection was made for it: that
    // connection is paid for as any start is, by the budget of all (and, without a token, that of
    // starts on an address's word) and one token of the address (on its word alone at most one,
    // as judge lets only a quiet address start so).
    void unreadable(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns);
    // The handshake judged `judgement` starts: the place that gives way ends; returns the new
    // handshake's number.
    std::uint64_t started(const boost::asio::ip::address& from, bool validated, const InitialJudgement& judgement,
                          std::uint64_t now_ns);
    // The handshake completed: its place is free, its start still owed until `proven`.
    void completed(std::uint64_t handshake, std::uint64_t now_ns);
    // The handshake ended before completing (failed, timed out, closed, or gave its place up):
    // charged to its address as a failure.
    void ended(std::uint64_t handshake, std::uint64_t now_ns);
    // The session on a connection from `from` proved the password: its start comes back.
    void proven(const boost::asio::ip::address& from, std::uint64_t now_ns);

    std::size_t handshakes() const { return places_.size(); }

private:
    AcceptLimits limits_;
    admission::SourceBook book_;
    admission::Places places_;
    // Forgets a handshake's own bookkeeping; the place is the caller's.
    void forget(std::uint64_t handshake);

    std::size_t unvalidated_ = 0;
    admission::TokenBucket unvalidated_starts_;
    std::map<std::uint64_t, bool> validated_;  // by handshake: whether it started with a token
};

}  // namespace zanur::link
