#include "platform/sim/activity.hpp"

namespace zanur::sim {

namespace {

class Probe final : public input::IdleProbe {
public:
    explicit Probe(std::shared_ptr<SimActivity> a) : a_(std::move(a)) {}
    std::optional<input::IdleTime> idle_time() override {
        std::lock_guard g(a_->lock);
        return a_->idle;
    }

private:
    std::shared_ptr<SimActivity> a_;
};

}  // namespace

std::unique_ptr<input::IdleProbe> new_idle_probe(std::shared_ptr<SimActivity> activity) {
    return std::make_unique<Probe>(std::move(activity));
}

}  // namespace zanur::sim
