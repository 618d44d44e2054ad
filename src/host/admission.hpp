// Connection admission: how many connections are open in all and per label, under one lock,
// and the guard that gives a connection's place back when its session ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zanur::engine {

struct AdmissionCounters {
    std::mutex mutex;
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t, std::less<>> per_label;
};

class AdmissionGuard {
public:
    AdmissionGuard(std::shared_ptr<AdmissionCounters> counters, std::string label)
        : counters_(std::move(counters)), label_(std::move(label)) {}
    AdmissionGuard(AdmissionGuard&&) noexcept = default;
    AdmissionGuard& operator=(AdmissionGuard&& o) noexcept {
        if (this != &o) {
            release();
            counters_ = std::move(o.counters_);
            label_ = std::move(o.label_);
        }
        return *this;
    }
    ~AdmissionGuard() { release(); }
    const std::string& label() const { return label_; }

private:
    void release();
    std::shared_ptr<AdmissionCounters> counters_;
    std::string label_;
};

// A place for a connection with this label, or none when the total has reached `global_limit`
// or the label's count has reached `per_label_limit`.
std::optional<AdmissionGuard> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                               const std::string& label, std::uint64_t global_limit,
                                               std::uint64_t per_label_limit);

}  // namespace zanur::engine
