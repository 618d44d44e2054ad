#include "link/handshake_admission.hpp"

namespace zanur::link {

namespace {

admission::Instant instant(std::uint64_t now_ns) {
    return admission::Instant(std::chrono::duration_cast<admission::Clock::duration>(std::chrono::nanoseconds(now_ns)));
}

// An address as the admission's key: its bytes, as cheap to make as to compare.
std::string source_of(const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return std::string(b.begin(), b.end());
    }
    const auto b = a.to_v6().to_bytes();
    return std::string(b.begin(), b.end());
}

admission::PlaceRules place_rules(const AcceptLimits& limits) {
    admission::PlaceRules r;
    r.places = limits.handshakes;
    r.per_source = limits.per_address;
    r.grace = limits.grace;
    r.counts_starts = true;
    return r;
}

}  // namespace

HandshakeAdmission::HandshakeAdmission(const AcceptLimits& limits)
    : limits_(limits),
      book_(limits.per_address_starts, limits.all_starts),
      places_(place_rules(limits), book_),
      unvalidated_starts_(limits.unvalidated_starts) {}

bool HandshakeAdmission::spent(const boost::asio::ip::address& from, std::uint64_t now_ns) const {
    return book_.source_spent(source_of(from), instant(now_ns));
}

InitialJudgement HandshakeAdmission::judge(const boost::asio::ip::address& from, bool validated,
                                           std::uint64_t now_ns) const {
    const auto now = instant(now_ns);
    const std::string source = source_of(from);
    if (!validated) {
        // Only a quiet address gets a handshake on its word alone, in a free place: anything else
        // first proves it receives there, which costs the host one small stateless packet. The
        // allowances come first: under a flood of such Initials they are spent, and the address
        // need not be looked up.
        const bool allowed = unvalidated_ < limits_.unvalidated && unvalidated_starts_.holds(1.0, now);
        const auto quiet = [&] { return book_.spent(source, now) == 0 && !book_.may_start(source, now); };
        if (allowed && quiet() && places_.judge(source, now, false).admitted())
            return {InitialVerdict::accept, std::nullopt, std::nullopt};
        return {InitialVerdict::retry, std::nullopt, std::nullopt};
    }
    const admission::Verdict v = places_.judge(source, now);
    if (!v.admitted()) return {InitialVerdict::drop, std::nullopt, v.refused};
    return {InitialVerdict::accept, v.gives_way, std::nullopt};
}

void HandshakeAdmission::turned_away(const boost::asio::ip::address& from, bool validated,
                                     const InitialJudgement& judgement, std::uint64_t now_ns) {
    if (!validated) return;  // anyone may claim an address: knocking costs it nothing
    places_.refuse(source_of(from), judgement.why.value_or(admission::Refusal::NoPlace), instant(now_ns));
}

void HandshakeAdmission::unreadable(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns) {
    const auto now = instant(now_ns);
    book_.start_unattributed(now);
    book_.spend(source_of(from), now);
    if (!validated) unvalidated_starts_.take(now);
}

std::uint64_t HandshakeAdmission::started(const boost::asio::ip::address& from, bool validated,
                                          const InitialJudgement& judgement, std::uint64_t now_ns) {
    const auto now = instant(now_ns);
    const std::string source = source_of(from);
    if (judgement.gives_way) forget(*judgement.gives_way);
    const std::uint64_t number = places_.enter(source, now, judgement.gives_way, validated);
    // On its word alone, the start costs the address one token, never more: a quiet address stays
    // within one token of its whole budget whoever claims it.
    if (!validated) {
        book_.spend(source, now);
        unvalidated_starts_.take(now);
        ++unvalidated_;
    }
    validated_.emplace(number, validated);
    return number;
}

void HandshakeAdmission::forget(std::uint64_t handshake) {
    if (auto it = validated_.find(handshake); it != validated_.end()) {
        if (!it->second) --unvalidated_;
        validated_.erase(it);
    }
}

void HandshakeAdmission::completed(std::uint64_t handshake, std::uint64_t now_ns) {
    places_.leave(handshake, instant(now_ns), true);
    forget(handshake);
}

void HandshakeAdmission::ended(std::uint64_t handshake, std::uint64_t now_ns) {
    places_.leave(handshake, instant(now_ns));
    forget(handshake);
}

void HandshakeAdmission::proven(const boost::asio::ip::address& from, std::uint64_t now_ns) {
    (void)now_ns;
    book_.proven(source_of(from));
}

}  // namespace zanur::link
