#include "link/handshake_admission.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace zanur::link {

std::size_t HandshakeAdmission::count_of(const boost::asio::ip::address& from) const {
    const auto it = per_address_.find(from);
    return it == per_address_.end() ? 0 : it->second;
}

namespace {

double decayed(double recent, std::uint64_t at_ns, std::uint64_t now_ns, std::uint64_t half_life_ns) {
    if (now_ns <= at_ns) return recent;
    return recent * std::exp2(-static_cast<double>(now_ns - at_ns) / static_cast<double>(half_life_ns));
}

}  // namespace

long HandshakeAdmission::arrivals_of(const boost::asio::ip::address& from, std::uint64_t now_ns) const {
    const auto it = arrivals_.find(from);
    if (it == arrivals_.end()) return 0;
    // In whole arrivals: one that came once a moment ago is not busier than one that came once just before.
    return std::lround(decayed(it->second.recent, it->second.at_ns, now_ns, arrivals_half_life_ns));
}

void HandshakeAdmission::count_arrival(const boost::asio::ip::address& from, std::uint64_t now_ns) {
    auto it = arrivals_.find(from);
    if (it == arrivals_.end()) {
        if (arrivals_.size() >= remembered_addresses) {
            // The quietest half of the addresses without a handshake go.
            std::vector<std::pair<double, boost::asio::ip::address>> idle;
            for (const auto& [address, a] : arrivals_)
                if (count_of(address) == 0)
                    idle.emplace_back(decayed(a.recent, a.at_ns, now_ns, arrivals_half_life_ns), address);
            const auto cut = idle.begin() + static_cast<std::ptrdiff_t>(std::min(idle.size(), idle.size() / 2 + 1));
            std::nth_element(idle.begin(), cut, idle.end());
            for (auto i = idle.begin(); i != cut; ++i) arrivals_.erase(i->second);
        }
        it = arrivals_.emplace(from, Arrivals{0, now_ns}).first;
    }
    it->second.recent = decayed(it->second.recent, it->second.at_ns, now_ns, arrivals_half_life_ns) + 1;
    it->second.at_ns = std::max(it->second.at_ns, now_ns);
}

std::optional<std::uint64_t> HandshakeAdmission::gives_way(const boost::asio::ip::address& from,
                                                           bool address_full, std::uint64_t now_ns) const {
    // An address that keeps starting handshakes ends its own first, and never more than its share.
    for (const auto& [number, h] : under_way_)
        if (h.from == from) return number;
    if (address_full) return std::nullopt;
    std::optional<std::uint64_t> best;
    auto rank = [&](const UnderWay& h) {
        return std::make_tuple(~count_of(h.from), -arrivals_of(h.from, now_ns), h.validated);
    };
    for (const auto& [number, h] : under_way_) {
        // Oldest first among equals.
        if (!best || rank(h) < rank(under_way_.at(*best))) best = number;
    }
    return best;
}

InitialJudgement HandshakeAdmission::judge(const boost::asio::ip::address& from, bool validated,
                                           std::uint64_t now_ns) const {
    const bool address_full = count_of(from) >= limits_.per_address;
    if (address_full || under_way_.size() >= limits_.handshakes) {
        // Only a client that receives at its address may end another's handshake.
        if (!validated) return {InitialVerdict::retry, std::nullopt};
        if (auto number = gives_way(from, address_full, now_ns)) return {InitialVerdict::accept, number};
        return {InitialVerdict::drop, std::nullopt};
    }
    if (!validated && unvalidated_ >= limits_.unvalidated) return {InitialVerdict::retry, std::nullopt};
    return {InitialVerdict::accept, std::nullopt};
}

std::uint64_t HandshakeAdmission::started(const boost::asio::ip::address& from, bool validated, std::uint64_t now_ns) {
    const std::uint64_t number = next_++;
    count_arrival(from, now_ns);
    under_way_.emplace(number, UnderWay{from, validated});
    ++per_address_[from];
    if (!validated) ++unvalidated_;
    return number;
}

void HandshakeAdmission::ended(std::uint64_t handshake) {
    const auto it = under_way_.find(handshake);
    if (it == under_way_.end()) return;
    if (auto count = per_address_.find(it->second.from); count != per_address_.end() && --count->second == 0)
        per_address_.erase(count);
    if (!it->second.validated) --unvalidated_;
    under_way_.erase(it);
}

}  // namespace zanur::link
