#include "common/steady_time.hpp"

namespace zanur {

std::shared_ptr<const SteadyTime> system_steady_time() {
    static const auto time = std::make_shared<const SystemSteadyTime>();
    return time;
}

ManualTime::time_point ManualTime::now() const {
    std::lock_guard g(mutex_);
    return now_;
}

ManualTime::time_point ManualTime::turn(const WakeHandle& wake) const {
    std::lock_guard g(mutex_);
    wake_ = wake;
    turn_epoch_ = epoch_;
    return now_;
}

ManualTime::time_point ManualTime::sleep_until(time_point) const {
    {
        std::lock_guard g(mutex_);
        idle_epoch_ = turn_epoch_;
    }
    settled_.notify_all();
    return time_point::max();
}

void ManualTime::advance(clock::duration d) {
    WakeHandle wake;
    {
        std::lock_guard g(mutex_);
        now_ += d;
        wake = wake_;
    }
    wake.notify();
}

bool ManualTime::settle(std::chrono::milliseconds limit) const {
    std::unique_lock g(mutex_);
    const std::uint64_t wanted = ++epoch_;
    const WakeHandle wake = wake_;
    g.unlock();
    wake.notify();
    g.lock();
    return settled_.wait_for(g, limit, [&] { return idle_epoch_ >= wanted; });
}

}  // namespace zanur
