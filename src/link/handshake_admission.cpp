#include "link/handshake_admission.hpp"

namespace zanur::link {

admission::Instant admission_instant(std::uint64_t now_ns) {
    return admission::Instant(std::chrono::duration_cast<admission::Clock::duration>(std::chrono::nanoseconds(now_ns)));
}

std::uint64_t admission_ns(admission::Instant at) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

std::string admission_source(const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return std::string(b.begin(), b.end());
    }
    const auto b = a.to_v6().to_bytes();
    return std::string(b.begin(), b.end());
}

HandshakeAdmission::HandshakeAdmission(const AcceptLimits& limits)
    : limits_(limits),
      book_(limits.book, system_sip_key()),
      places_(limits.places, book_),
      line_(limits.line),
      unvalidated_starts_(limits.unvalidated_starts) {}

bool HandshakeAdmission::spent(const boost::asio::ip::address& from, std::uint64_t now_ns) const {
    return book_.source_spent(admission_source(from), admission_instant(now_ns));
}

InitialJudgement HandshakeAdmission::judge_tokenless(const boost::asio::ip::address& from, std::uint64_t now_ns) const {
    const auto now = admission_instant(now_ns);
    // Only a quiet address gets a handshake on its word alone, in a free place: anything else
    // first proves it receives there, which costs the host one small stateless packet. The
    // allowances come first: under a flood of such Initials they are spent, and the address need
    // not be looked up. Those waiting for a place come first too.
    const bool allowed = unvalidated_ < limits_.unvalidated && unvalidated_starts_.holds(1.0, now) && line_.size() == 0;
    if (!allowed) return {InitialVerdict::retry, std::nullopt, std::nullopt};
    const std::string source = admission_source(from);
    const bool quiet = book_.spent(source, now) == 0 && !book_.may_start(source, now);
    if (quiet && places_.judge(source, now, false).admitted()) return {InitialVerdict::accept, std::nullopt, std::nullopt};
    return {InitialVerdict::retry, std::nullopt, std::nullopt};
}

InitialJudgement HandshakeAdmission::judge_tokened(std::string_view source, std::uint64_t now_ns,
                                                   const admission::Weighing& weighing) const {
    const admission::Verdict v = places_.judge(source, admission_instant(now_ns), true, weighing);
    if (!v.admitted()) return {InitialVerdict::drop, std::nullopt, v.refused};
    return {InitialVerdict::accept, v.gives_way, std::nullopt};
}

admission::WaitingLine::Arrival HandshakeAdmission::arrive(std::uint64_t initial, const boost::asio::ip::address& from,
                                                           std::uint64_t now_ns, admission::LineOwner& owner) {
    return line_.arrive(initial, admission_source(from), admission_instant(now_ns), owner);
}

void HandshakeAdmission::serve(std::uint64_t now_ns, admission::LineOwner& owner) {
    line_.serve(admission_instant(now_ns), owner);
}

std::optional<std::uint64_t> HandshakeAdmission::next_check_ns() const {
    const auto due = line_.next_check();
    if (!due) return std::nullopt;
    return admission_ns(*due);
}

admission::Standing HandshakeAdmission::standing(std::string_view source, std::uint64_t now_ns) const {
    return book_.standing(source, admission_instant(now_ns));
}

void HandshakeAdmission::settle(std::string_view source, admission::Charge charge, std::uint64_t now_ns) {
    book_.settle(source, charge, admission_instant(now_ns), places_.rules().per_source);
}

void HandshakeAdmission::unreadable(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns) {
    const auto now = admission_instant(now_ns);
    book_.start_unattributed(now);
    // Anyone may claim an address: without our token the address pays nothing for it.
    if (validated) book_.charge(admission_source(from), now);
    else unvalidated_starts_.take(now);
}

std::uint64_t HandshakeAdmission::started(const boost::asio::ip::address& from, bool validated,
                                          const InitialJudgement& judgement, std::uint64_t now_ns) {
    const auto now = admission_instant(now_ns);
    const std::string source = admission_source(from);
    if (judgement.gives_way) forget(*judgement.gives_way);
    const std::uint64_t number = places_.enter(source, now, judgement.gives_way, validated);
    // On its word alone, the start costs the address one token, never more: a quiet address stays
    // within one token of its whole budget whoever claims it.
    if (!validated) {
        book_.charge(source, now);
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
    places_.leave(handshake, admission_instant(now_ns), admission::Ending::blameless);
    forget(handshake);
}

void HandshakeAdmission::ended(std::uint64_t handshake, std::uint64_t now_ns) {
    places_.leave(handshake, admission_instant(now_ns), admission::Ending::failed);
    forget(handshake);
}

void HandshakeAdmission::proven(const boost::asio::ip::address& from, std::uint64_t now_ns) {
    (void)now_ns;
    book_.proven(admission_source(from));
}

}  // namespace zanur::link
