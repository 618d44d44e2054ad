#include "host/net/admission.hpp"

#include <tuple>

namespace zanur::host::net {

namespace {

void forget(AdmissionPlaces& c, std::map<std::uint64_t, AdmissionHolder>::iterator it) {
    if (c.total > 0) --c.total;
    if (auto label = c.per_label.find(it->second.label); label != c.per_label.end()) {
        if (label->second <= 1) c.per_label.erase(label);
        else --label->second;
    }
    c.holders.erase(it);
}

// The unauthenticated holder that gives its place up first, or the end when there is none.
std::map<std::uint64_t, AdmissionHolder>::iterator displaceable(AdmissionPlaces& c) {
    auto best = c.holders.end();
    auto rank = [&](const AdmissionHolder& h) {
        const auto held = c.per_label.find(h.label);
        const std::uint64_t count = held == c.per_label.end() ? 0 : held->second;
        // Less advanced first, then the label holding more places.
        return std::make_tuple(static_cast<int>(h.stage), ~count);
    };
    for (auto it = c.holders.begin(); it != c.holders.end(); ++it) {
        if (it->second.stage == AdmissionStage::Authenticated) continue;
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
                                         std::uint64_t global_limit, std::uint64_t per_label_limit,
                                         std::function<void()> give_way) {
    auto places = counters->lock();
    auto it = places->per_label.find(label);
    if ((it == places->per_label.end() ? 0 : it->second) >= per_label_limit) return std::nullopt;
    std::optional<AdmissionHolder> displaced;
    if (places->total >= global_limit) {
        auto victim = displaceable(*places);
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
