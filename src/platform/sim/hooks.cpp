#include "platform/sim/local_objects.hpp"

#include <algorithm>

namespace zanur::sim {

namespace {

class SimHookSystem final : public input::HookSystem {
public:
    explicit SimHookSystem(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    Result<std::uint64_t, std::string> set_hook(input::HookKind kind, input::HookFlags& flags) override {
        std::lock_guard g(d_->lock);
        SimLocal& l = d_->local;
        if ((kind == input::HookKind::Keyboard && l.keyboard_hook_fails) ||
            (kind == input::HookKind::Mouse && l.mouse_hook_fails))
            return err(std::string("Accès refusé. (0x00000005)"));
        const std::uint64_t handle = l.next_hook++;
        l.hooks.push_back(SimHook{handle, kind, &flags, std::this_thread::get_id()});
        return handle;
    }

    Result<void, std::string> unhook(std::uint64_t handle) override {
        std::lock_guard g(d_->lock);
        SimLocal& l = d_->local;
        const auto it = std::find_if(l.hooks.begin(), l.hooks.end(), [&](const SimHook& h) { return h.handle == handle; });
        if (it == l.hooks.end() || l.unhook_fails) return err(std::string("Handle de crochet non valide. (0x00000595)"));
        l.hooks.erase(it);
        return {};
    }

private:
    std::shared_ptr<SimDesktop> d_;
};

}  // namespace

std::unique_ptr<input::HookSystem> new_hook_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_unique<SimHookSystem>(std::move(desktop));
}

}  // namespace zanur::sim
