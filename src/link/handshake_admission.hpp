// HandshakeAdmission: which client Initial packets a server endpoint turns into connections,
// within its AcceptLimits. Its handshakes under way hold places given by the rule every table of
// the host shares (admission::Places), every start is paid from a budget per IP address and one
// of all addresses (admission::SourceBook), and Initials that find no place wait for one in the
// line every waiting table shares (admission::WaitingLine). The endpoint asks it before it makes
// anything for an Initial, and tells it when a handshake starts, completes or ends otherwise, and
// when the session on a connection proves the password (which gives the start back).
//
// A client whose Initial carries a valid token of our Retry receives at its address: it pays for
// its start, and when the places are full its Initial waits in the line, in order of arrival,
// weighed as its address was when it came, while its retransmissions change nothing; the next
// place that frees is the longest waiting's. A client without one may be anyone claiming that
// address: it gets a handshake only from a quiet address, in a free place, within the
// `unvalidated` allowance and the budget of such starts, and is otherwise asked to prove its
// address first; its start costs the address at most one token, and an Initial on an address's
// word that proves unreadable costs the address nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "admission/places.hpp"
#include "admission/source_book.hpp"
#include "admission/token_bucket.hpp"
#include "admission/waiting_line.hpp"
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

// An address as the admission's key: its bytes, as cheap to make as to compare.
std::string admission_source(const boost::asio::ip::address& a);
// The admission's instants and the link's timestamps (nanoseconds of the same steady clock).
admission::Instant admission_instant(std::uint64_t now_ns);
std::uint64_t admission_ns(admission::Instant at);

class HandshakeAdmission {
public:
    explicit HandshakeAdmission(const AcceptLimits& limits);
    HandshakeAdmission(const HandshakeAdmission&) = delete;
    HandshakeAdmission& operator=(const HandshakeAdmission&) = delete;

    // True when `from` has spent its budget: its Initials are dropped before anything, their
    // tokens unchecked and without a Retry (whoever claims an address cannot spend its budget).
    bool spent(const boost::asio::ip::address& from, std::uint64_t now_ns) const;
    // An Initial without our token: a handshake, or a Retry. Changes nothing.
    InitialJudgement judge_tokenless(const boost::asio::ip::address& from, std::uint64_t now_ns) const;
    // What an Initial with our token, from `source`, would get now, weighed as `weighing` says;
    // changes nothing. The endpoint asks it for the Initials of its line (see arrive).
    InitialJudgement judge_tokened(std::string_view source, std::uint64_t now_ns,
                                   const admission::Weighing& weighing = {}) const;

    // An Initial with our token comes (`initial`: its number for the line, which the endpoint
    // keeps it by): those waiting are served first, then it asks (the owner's `ask` judges it and
    // starts its handshake), and it waits when there is no place for it.
    admission::WaitingLine::Arrival arrive(std::uint64_t initial, const boost::asio::ip::address& from,
                                           std::uint64_t now_ns, admission::LineOwner& owner);
    // Serves the line (every check period while any waits).
    void serve(std::uint64_t now_ns, admission::LineOwner& owner);
    // When the line wants serving; none while none waits.
    std::optional<std::uint64_t> next_check_ns() const;
    std::size_t waiting() const { return line_.size(); }
    // Forgets the line without a word (the endpoint is stopping).
    void clear_line() { line_.clear(); }
    // For the line's owner.
    admission::Standing standing(std::string_view source, std::uint64_t now_ns) const;
    std::size_t unproven_held_by(std::string_view source) const { return places_.unproven_held_by(source); }
    void settle(std::string_view source, admission::Charge charge, std::uint64_t now_ns);

    // An Initial that `judge_tokenless` accepted, or whose turn came with our token, proved
    // unreadable once a connection was made for it: that connection is paid for as any start is,
    // by the budget of all (and, without a token, by that of starts on an address's word; with
    // one, by a token of the address, which it has proven to receive at).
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
    // Forgets a handshake's own bookkeeping; the place is the caller's.
    void forget(std::uint64_t handshake);

    AcceptLimits limits_;
    admission::SourceBook book_;
    admission::Places places_;
    admission::WaitingLine line_;
    std::size_t unvalidated_ = 0;
    admission::TokenBucket unvalidated_starts_;
    std::map<std::uint64_t, bool> validated_;  // by handshake: whether it started with a token
};

}  // namespace zanur::link
