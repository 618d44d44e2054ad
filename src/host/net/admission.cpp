#include "host/net/admission.hpp"

#include <tuple>

namespace zanur::host::net {

namespace {

// Under the counters' mutex.
void forget(AdmissionCounters& c, std::map<std::uint64_t, AdmissionHolder>::iterator it) {
    if (c.total > 0) --c.total;
    if (auto label = c.per_label.find(it->second.label); label != c.per_label.end()) {
        if (label->second <= 1) c.per_label.erase(label);
        else --label->second;
    }
    c.holders.erase(it);
}

// The unauthenticated holder that gives its place up first, or the end when there is none.
std::map<std::uint64_t, AdmissionHolder>::iterator displaceable(AdmissionCounters& c) {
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
    {
        std::lock_guard g(counters_->mutex);
        if (auto it = counters_->holders.find(number_); it != counters_->holders.end()) forget(*counters_, it);
    }
    counters_.reset();
}

bool AdmissionGuard::advance(AdmissionStage stage) {
    if (!counters_) return false;
    std::lock_guard g(counters_->mutex);
    auto it = counters_->holders.find(number_);
    if (it == counters_->holders.end()) return false;
    if (stage > it->second.stage) it->second.stage = stage;
    return true;
}

std::optional<Admitted> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                         const std::string& label, std::uint64_t connection,
                                         std::uint64_t global_limit, std::uint64_t per_label_limit) {
    std::lock_guard g(counters->mutex);
    auto it = counters->per_label.find(label);
    if ((it == counters->per_label.end() ? 0 : it->second) >= per_label_limit) return std::nullopt;
    std::optional<std::uint64_t> displaced;
    if (counters->total >= global_limit) {
        auto victim = displaceable(*counters);
        if (victim == counters->holders.end()) return std::nullopt;
        displaced = victim->second.connection;
        forget(*counters, victim);
    }
    const std::uint64_t number = counters->next_number++;
    counters->holders.emplace(number, AdmissionHolder{label, connection, AdmissionStage::Connected});
    ++counters->total;
    ++counters->per_label[label];
    return Admitted{AdmissionGuard(counters, label, number), displaced};
}

}  // namespace zanur::host::net
