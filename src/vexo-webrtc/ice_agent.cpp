#include "vexo-webrtc/ice_agent.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/rand.h>

namespace zanur::webrtc {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Priority a peer-reflexive candidate of ours would have (type preference 110, component 1).
constexpr std::uint32_t prflx_priority = (110u << 24) | (65535u << 8) | 255u;

}  // namespace

IceAgent::IceAgent(IceCredentials local, IceCredentials remote, std::vector<Endpoint> local_bases,
                   std::uint64_t tie_breaker, IceTimings timings)
    : local_(std::move(local)),
      remote_(std::move(remote)),
      local_bases_(std::move(local_bases)),
      tie_breaker_(tie_breaker),
      timings_(timings) {}

stun::TransactionId IceAgent::new_transaction() {
    stun::TransactionId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        // A counter still keeps transactions apart when the random source fails.
        ++transaction_counter_;
        std::memcpy(id.data(), &transaction_counter_, sizeof transaction_counter_);
    }
    return id;
}

IceAgent::Pair& IceAgent::pair_for(const Endpoint& local, const Endpoint& remote) {
    for (auto& p : pairs_) {
        if (p.local == local && p.remote == remote) return p;
    }
    pairs_.push_back(Pair{local, remote});
    return pairs_.back();
}

std::size_t IceAgent::index_of(const Pair& pair) const {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (&pairs_[i] == &pair) return i;
    }
    return 0;
}

void IceAgent::add_remote_candidate(const sdp::Candidate& candidate, IceInstant now) {
    if (candidate.component != 1) return;
    for (const Endpoint& base : local_bases_) {
        if (base.address().is_v4() != candidate.address.address().is_v4()) continue;
        // A loopback base only pairs with a loopback address, and the other way round.
        if (base.address().is_loopback() != candidate.address.address().is_loopback()) continue;
        pair_for(base, candidate.address);
    }
    if (next_pacing_ == IceInstant{}) next_pacing_ = now;
}

void IceAgent::send_check(Pair& pair, IceInstant now) {
    if (pair.tries == 0) pair.transaction = new_transaction();
    stun::Builder b(stun::binding_request, pair.transaction);
    b.add_text(stun::username, remote_.ufrag + ":" + local_.ufrag);
    b.add_u32(stun::priority, prflx_priority);
    b.add_u64(stun::ice_controlled, tie_breaker_);
    transmit_.push_back({b.finish(as_bytes(remote_.pwd), true), pair.local, pair.remote});
    pair.state = PairState::InProgress;
    pair.next_send = now + timings_.first_retransmit * (1 << std::min(pair.tries, 6));
    ++pair.tries;
}

void IceAgent::maybe_select(Pair& pair, IceInstant now) {
    if (!pair.nominated || pair.state != PairState::Succeeded || state_ == IceState::Failed) return;
    selected_ = index_of(pair);
    if (state_ != IceState::Connected) {
        state_ = IceState::Connected;
        last_consent_ = now;
        next_consent_ = now + timings_.consent_interval;
    }
}

bool IceAgent::handle_stun(std::span<const std::uint8_t> bytes, const Endpoint& source, const Endpoint& destination,
                           IceInstant now) {
    auto message = stun::parse(bytes);
    if (!message) return false;
    if (message->type == stun::binding_indication) return true;  // keep-alive
    if (message->type == stun::binding_request) {
        const auto user = message->text(stun::username);
        if (!user || !user->starts_with(local_.ufrag + ":") || !stun::fingerprint_ok(bytes) ||
            !stun::integrity_ok(bytes, as_bytes(local_.pwd))) {
            return false;
        }
        stun::Builder reply(stun::binding_success, message->transaction);
        reply.add(stun::xor_mapped_address, stun::xor_address(source, message->transaction));
        transmit_.push_back({reply.finish(as_bytes(local_.pwd), true), destination, source});
        if (state_ == IceState::Failed) return true;
        Pair& pair = pair_for(destination, source);
        if (message->find(stun::use_candidate)) pair.nominated = true;
        if (pair.state == PairState::Waiting || pair.state == PairState::Failed) {
            pair.state = PairState::Waiting;
            pair.tries = 0;
            const std::size_t found = index_of(pair);
            if (std::find(triggered_.begin(), triggered_.end(), found) == triggered_.end()) triggered_.push_back(found);
            if (next_pacing_ == IceInstant{} || next_pacing_ > now) next_pacing_ = now;
        }
        maybe_select(pair, now);
        return true;
    }
    if (message->type == stun::binding_success || message->type == stun::binding_error) {
        if (!stun::integrity_ok(bytes, as_bytes(remote_.pwd))) return false;
        if (consent_transaction_ && *consent_transaction_ == message->transaction) {
            consent_transaction_.reset();
            if (message->type == stun::binding_success) last_consent_ = now;
            return true;
        }
        for (auto& pair : pairs_) {
            if (pair.state != PairState::InProgress || pair.transaction != message->transaction) continue;
            pair.state = message->type == stun::binding_success ? PairState::Succeeded : PairState::Failed;
            if (pair.state == PairState::Succeeded) {
                // A check that succeeds also renews consent on its pair.
                last_consent_ = now;
                maybe_select(pair, now);
            }
            return true;
        }
        return true;
    }
    return false;
}

void IceAgent::send_consent(IceInstant now) {
    const Pair& pair = pairs_[*selected_];
    const auto transaction = new_transaction();
    consent_transaction_ = transaction;
    stun::Builder b(stun::binding_request, transaction);
    b.add_text(stun::username, remote_.ufrag + ":" + local_.ufrag);
    b.add_u32(stun::priority, prflx_priority);
    b.add_u64(stun::ice_controlled, tie_breaker_);
    transmit_.push_back({b.finish(as_bytes(remote_.pwd), true), pair.local, pair.remote});
    next_consent_ = now + timings_.consent_interval;
}

void IceAgent::handle_timeout(IceInstant now) {
    if (state_ == IceState::Failed) return;
    if (state_ == IceState::Connected) {
        if (last_consent_ && now >= *last_consent_ + timings_.consent_timeout) {
            state_ = IceState::Failed;
            return;
        }
        if (next_consent_ && now >= *next_consent_) send_consent(now);
    }
    // Retransmissions of checks in progress.
    for (auto& pair : pairs_) {
        if (pair.state != PairState::InProgress || now < pair.next_send) continue;
        if (pair.tries >= timings_.max_tries) {
            pair.state = PairState::Failed;
        } else {
            send_check(pair, now);
        }
    }
    // One new check per pacing interval: triggered ones first, then waiting pairs in order.
    if (next_pacing_ != IceInstant{} && now >= next_pacing_) {
        std::optional<std::size_t> next;
        while (!triggered_.empty() && !next) {
            const std::size_t i = triggered_.front();
            triggered_.pop_front();
            if (pairs_[i].state == PairState::Waiting) next = i;
        }
        if (!next) {
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                if (pairs_[i].state == PairState::Waiting) { next = i; break; }
            }
        }
        if (next) {
            send_check(pairs_[*next], now);
            next_pacing_ = now + timings_.pacing;
        } else {
            next_pacing_ = IceInstant{};
        }
    }
}

std::optional<Datagram> IceAgent::pop_transmit() {
    if (transmit_.empty()) return std::nullopt;
    Datagram d = std::move(transmit_.front());
    transmit_.pop_front();
    return d;
}

std::optional<IceInstant> IceAgent::next_timeout() const {
    if (state_ == IceState::Failed) return std::nullopt;
    std::optional<IceInstant> next;
    auto consider = [&](IceInstant t) {
        if (!next || t < *next) next = t;
    };
    if (next_pacing_ != IceInstant{}) consider(next_pacing_);
    for (const auto& pair : pairs_) {
        if (pair.state == PairState::InProgress) consider(pair.next_send);
    }
    if (state_ == IceState::Connected) {
        if (next_consent_) consider(*next_consent_);
        if (last_consent_) consider(*last_consent_ + timings_.consent_timeout);
    }
    return next;
}

std::optional<Endpoint> IceAgent::selected_remote() const {
    if (!selected_ || state_ != IceState::Connected) return std::nullopt;
    return pairs_[*selected_].remote;
}

std::optional<Endpoint> IceAgent::selected_local() const {
    if (!selected_ || state_ != IceState::Connected) return std::nullopt;
    return pairs_[*selected_].local;
}

}  // namespace zanur::webrtc
