#include "host/net/admission.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace zanur::host::net {

namespace {

using Holders = std::map<std::uint64_t, AdmissionHolder>;

void forget(AdmissionPlaces& c, Holders::iterator it) {
    if (c.total > 0) --c.total;
    if (auto label = c.per_label.find(it->second.label); label != c.per_label.end()) {
        if (label->second <= 1) c.per_label.erase(label);
        else --label->second;
    }
    c.holders.erase(it);
}

bool unproven(const AdmissionHolder& h) { return h.stage < AdmissionStage::ProofSent; }

std::uint64_t places_of(const AdmissionPlaces& c, std::string_view label) {
    const auto it = c.per_label.find(label);
    return it == c.per_label.end() ? 0 : it->second;
}

double decayed(const LabelArrivals& a, AdmissionClock::time_point now) {
    if (now <= a.at) return a.recent;
    const double half_lives = std::chrono::duration<double>(now - a.at) / arrivals_half_life;
    return a.recent * std::exp2(-half_lives);
}

double arrivals_of(const AdmissionPlaces& c, std::string_view label, AdmissionClock::time_point now) {
    const auto it = c.arrivals.find(label);
    return it == c.arrivals.end() ? 0.0 : decayed(it->second, now);
}

// Makes room among the remembered labels: those without a place that have been quiet for long
// go, and if that leaves too many, the quietest quarter of those without a place.
void forget_quiet_labels(AdmissionPlaces& c, AdmissionClock::time_point now) {
    constexpr double quiet = 0.05;
    std::erase_if(c.arrivals, [&](const auto& a) {
        return places_of(c, a.first) == 0 && decayed(a.second, now) < quiet;
    });
    if (c.arrivals.size() < remembered_labels) return;
    std::vector<std::pair<double, std::string>> placeless;
    for (const auto& [label, a] : c.arrivals)
        if (places_of(c, label) == 0) placeless.emplace_back(decayed(a, now), label);
    const auto cut = placeless.begin() + static_cast<std::ptrdiff_t>(std::min(placeless.size(), remembered_labels / 4));
    std::nth_element(placeless.begin(), cut, placeless.end());
    for (auto it = placeless.begin(); it != cut; ++it) c.arrivals.erase(it->second);
}

void count_arrival(AdmissionPlaces& c, const std::string& label, AdmissionClock::time_point now) {
    auto it = c.arrivals.find(label);
    if (it == c.arrivals.end()) {
        if (c.arrivals.size() >= remembered_labels) forget_quiet_labels(c, now);
        it = c.arrivals.emplace(label, LabelArrivals{0, now}).first;
    }
    it->second.recent = decayed(it->second, now) + 1;
    it->second.at = std::max(it->second.at, now);
}

// The label's own oldest place that has proven nothing, or the end.
Holders::iterator own_displaceable(AdmissionPlaces& c, std::string_view label) {
    for (auto it = c.holders.begin(); it != c.holders.end(); ++it)
        if (it->second.label == label && unproven(it->second)) return it;
    return c.holders.end();
}

// Among every place that has proven nothing, the one that gives way first, or the end.
Holders::iterator displaceable(AdmissionPlaces& c, AdmissionClock::time_point now) {
    auto best = c.holders.end();
    auto rank = [&](const AdmissionHolder& h) {
        // The label holding more places, then the one that came more often (in whole arrivals, so
        // that a label that came once a moment ago is not busier than one that came once just
        // before). How far a connection got before its proof does not count: one that has just
        // connected has had no time to get further, and answering a ClientHello proves nothing.
        return std::make_pair(~places_of(c, h.label), -std::lround(arrivals_of(c, h.label, now)));
    };
    for (auto it = c.holders.begin(); it != c.holders.end(); ++it) {
        if (!unproven(it->second)) continue;
        // In admission order, so that among equals the oldest goes.
        if (best == c.holders.end() || rank(it->second) < rank(best->second)) best = it;
    }
    return best;
}

}  // namespace

void AdmissionGuard::release() {
    if (!counters_) return;
    counters_->with([&](AdmissionPlaces& c) {
        if (auto it = c.holders.find(number_); it != c.holders.end()) forget(c, it);
    });
    counters_.reset();
}

namespace {

bool advance_place(AdmissionCounters& counters, std::uint64_t number, AdmissionStage stage) {
    auto c = counters.lock();
    auto it = c->holders.find(number);
    if (it == c->holders.end()) return false;
    if (stage > it->second.stage) it->second.stage = stage;
    return true;
}

}  // namespace

bool AdmissionTicket::advance(AdmissionStage stage) const {
    const auto counters = counters_.lock();
    return counters && advance_place(*counters, number_, stage);
}

bool AdmissionGuard::advance(AdmissionStage stage) {
    if (!counters_) return false;
    if (carrier_) (void)carrier_->advance(stage);
    return advance_place(*counters_, number_, stage);
}

std::optional<Admitted> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                         const std::string& label, std::uint64_t connection,
                                         AdmissionClock::time_point now, std::uint64_t global_limit,
                                         std::uint64_t per_label_limit, std::function<void()> give_way) {
    auto places = counters->lock();
    // Counted even when refused: a label that keeps knocking is the first to give way.
    count_arrival(*places, label, now);
    const bool label_full = places_of(*places, label) >= per_label_limit;
    const bool all_full = places->total >= global_limit;
    std::optional<AdmissionHolder> displaced;
    if (label_full || all_full) {
        // A label that keeps reconnecting takes its own places first, and never more than its share.
        auto victim = own_displaceable(*places, label);
        if (victim == places->holders.end() && !label_full) victim = displaceable(*places, now);
        if (victim == places->holders.end()) return std::nullopt;
        displaced = victim->second;
        forget(*places, victim);
    }
    const std::uint64_t number = places->next_number++;
    places->holders.emplace(number, AdmissionHolder{label, connection, AdmissionStage::Connected, std::move(give_way)});
    ++places->total;
    ++places->per_label[label];
    return Admitted{AdmissionGuard(counters, label, number), displaced};
}

}  // namespace zanur::host::net
