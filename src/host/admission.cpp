#include "host/admission.hpp"

namespace zanur::engine {

void AdmissionGuard::release() {
    if (!counters_) return;
    {
        std::lock_guard g(counters_->mutex);
        if (counters_->total > 0) --counters_->total;
        if (auto it = counters_->per_label.find(label_); it != counters_->per_label.end()) {
            if (it->second <= 1) counters_->per_label.erase(it);
            else --it->second;
        }
    }
    counters_.reset();
}

std::optional<AdmissionGuard> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                               const std::string& label, std::uint64_t global_limit,
                                               std::uint64_t per_label_limit) {
    std::lock_guard g(counters->mutex);
    if (counters->total >= global_limit) return std::nullopt;
    auto it = counters->per_label.find(label);
    const std::uint64_t count = it == counters->per_label.end() ? 0 : it->second;
    if (count >= per_label_limit) return std::nullopt;
    ++counters->total;
    counters->per_label[label] = count + 1;
    return AdmissionGuard(counters, label);
}

}  // namespace zanur::engine
