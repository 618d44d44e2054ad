#include "platform/sim/systems.hpp"

namespace zanur::sim {

namespace {

input::RawDesktopName raw_name(const std::string& ascii) {
    input::RawDesktopName raw;
    raw.units.assign(ascii.begin(), ascii.end());
    raw.returned_bytes = static_cast<std::uint32_t>((ascii.size() + 1) * 2);
    return raw;
}

class SimDesktopSystem final : public input::DesktopSystem {
public:
    explicit SimDesktopSystem(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    std::optional<Handle> open_input_desktop() override {
        std::lock_guard g(d_->lock);
        if (d_->open_input_desktop_fails) return std::nullopt;
        const Handle h = d_->next_desktop_handle++;
        d_->open_desktops[h] = d_->input_desktop;
        return h;
    }
    std::optional<input::RawDesktopName> desktop_name(Handle handle) override {
        std::lock_guard g(d_->lock);
        const auto it = d_->open_desktops.find(handle);
        if (it == d_->open_desktops.end() || d_->unnamed_desktops.count(it->second)) return std::nullopt;
        return raw_name(it->second);
    }
    std::optional<input::RawDesktopName> thread_desktop_name() override {
        std::lock_guard g(d_->lock);
        const auto it = d_->thread_desktops.find(std::this_thread::get_id());
        const std::string name = it == d_->thread_desktops.end() ? std::string("Default") : it->second;
        if (d_->unnamed_desktops.count(name)) return std::nullopt;
        return raw_name(name);
    }
    bool set_thread_desktop(Handle handle) override {
        std::lock_guard g(d_->lock);
        const auto it = d_->open_desktops.find(handle);
        if (d_->set_thread_desktop_fails || it == d_->open_desktops.end()) return false;
        d_->thread_desktops[std::this_thread::get_id()] = it->second;
        ++d_->desktop_switches;
        return true;
    }
    void close_desktop(Handle handle) override {
        std::lock_guard g(d_->lock);
        d_->open_desktops.erase(handle);
    }

private:
    std::shared_ptr<SimDesktop> d_;
};

}  // namespace

std::shared_ptr<input::DesktopSystem> new_desktop_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimDesktopSystem>(std::move(desktop));
}

}  // namespace zanur::sim
