#include "host/exec/output_pacer.hpp"

#include <algorithm>

namespace zanur::host::exec {

OutputPacer::OutputPacer(Instant now, double rate, double capacity)
    : tokens_(capacity), last_(now), rate_(rate), capacity_(capacity) {}

std::chrono::nanoseconds OutputPacer::reserve(std::size_t n, Instant now) {
    std::lock_guard lock(mutex_);
    const auto elapsed = now > last_ ? now - last_ : Instant::duration::zero();
    last_ = now;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    tokens_ = std::min(tokens_ + seconds * rate_, capacity_) - static_cast<double>(n);
    if (tokens_ >= 0) return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(-tokens_ / rate_ * 1e9));
}

std::size_t take_budget(std::atomic<std::uint64_t>& sent, std::size_t read, std::uint64_t budget) {
    std::uint64_t before = sent.load();
    for (;;) {
        const std::uint64_t left = before >= budget ? 0 : budget - before;
        const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(read, left));
        if (sent.compare_exchange_weak(before, before + allowed)) return allowed;
    }
}

}  // namespace zanur::host::exec
