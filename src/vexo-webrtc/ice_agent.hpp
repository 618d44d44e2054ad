// The controlled side of ICE, fed datagrams and timeouts: answers the controlling agent's
// connectivity checks, checks the candidate pairs itself (triggered and ordinary checks), takes
// the pair the controlling agent nominates once it works both ways, and keeps asking the far
// side for consent on it; consent that stops coming fails the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "vexo-webrtc/sdp.hpp"
#include "vexo-webrtc/stun.hpp"

namespace zanur::webrtc {

using Endpoint = boost::asio::ip::udp::endpoint;
using IceInstant = std::chrono::steady_clock::time_point;

struct Datagram {
    std::vector<std::uint8_t> bytes;
    Endpoint source;
    Endpoint destination;
};

struct IceCredentials {
    std::string ufrag;
    std::string pwd;
};

struct IceTimings {
    std::chrono::milliseconds pacing{50};            // between two checks of the check list
    std::chrono::milliseconds first_retransmit{250};  // doubled on each try
    int max_tries = 7;
    std::chrono::milliseconds consent_interval{5000};
    std::chrono::milliseconds consent_timeout{30000};
};

enum class IceState { Checking, Connected, Failed };

class IceAgent {
public:
    // local_bases: the addresses our socket is reached at (one per host candidate).
    IceAgent(IceCredentials local, IceCredentials remote, std::vector<Endpoint> local_bases, std::uint64_t tie_breaker,
             IceTimings timings = {});

    void add_remote_candidate(const sdp::Candidate& candidate, IceInstant now);
    // True when the datagram was a STUN message meant for this agent (it is then consumed).
    bool handle_stun(std::span<const std::uint8_t> bytes, const Endpoint& source, const Endpoint& destination,
                     IceInstant now);
    void handle_timeout(IceInstant now);

    std::optional<Datagram> pop_transmit();
    std::optional<IceInstant> next_timeout() const;
    IceState state() const { return state_; }
    // The nominated pair once connected: our base and the far address.
    std::optional<Endpoint> selected_remote() const;
    std::optional<Endpoint> selected_local() const;

private:
    enum class PairState { Waiting, InProgress, Succeeded, Failed };
    struct Pair {
        Endpoint local;
        Endpoint remote;
        PairState state = PairState::Waiting;
        bool nominated = false;
        stun::TransactionId transaction{};
        IceInstant next_send{};
        int tries = 0;
    };

    Pair& pair_for(const Endpoint& local, const Endpoint& remote);
    std::size_t index_of(const Pair& pair) const;
    void send_check(Pair& pair, IceInstant now);
    void maybe_select(Pair& pair, IceInstant now);
    stun::TransactionId new_transaction();
    void send_consent(IceInstant now);

    IceCredentials local_;
    IceCredentials remote_;
    std::vector<Endpoint> local_bases_;
    std::uint64_t tie_breaker_;
    IceTimings timings_;
    std::deque<Pair> pairs_;
    std::deque<std::size_t> triggered_;
    std::deque<Datagram> transmit_;
    IceState state_ = IceState::Checking;
    std::optional<std::size_t> selected_;
    IceInstant next_pacing_{};
    std::optional<IceInstant> last_consent_;
    std::optional<IceInstant> next_consent_;
    std::optional<stun::TransactionId> consent_transaction_;
    std::uint64_t transaction_counter_ = 0;
};

}  // namespace zanur::webrtc
