#include "platform/sim/systems.hpp"

namespace zanur::sim {

namespace {

class SimFocusSystem final : public input::FocusSystem {
public:
    explicit SimFocusSystem(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    bool create_automation() override {
        std::lock_guard g(d_->lock);
        if (!d_->automation_available) return false;
        ++d_->automation_created;
        return true;
    }
    std::optional<input::FocusedElement> focused_element() override {
        std::lock_guard g(d_->lock);
        return d_->focused;
    }
    input::CaretInfo caret() override {
        std::lock_guard g(d_->lock);
        return d_->caret;
    }

private:
    std::shared_ptr<SimDesktop> d_;
};

}  // namespace

std::shared_ptr<input::FocusSystem> new_focus_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimFocusSystem>(std::move(desktop));
}

}  // namespace zanur::sim
