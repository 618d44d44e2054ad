#include "host/workers/shared_display_modes.hpp"

#include <cmath>

namespace zanur::host::workers {

namespace {

class LockedModes final : public zanur::display::DisplayModeControl {
public:
    explicit LockedModes(std::shared_ptr<SharedDisplayModes> s) : s_(std::move(s)) {}
    std::vector<zanur::display::DisplayMode> modes(std::uint32_t screen) override {
        std::lock_guard g(s_->lock);
        return s_->control->modes(screen);
    }
    Result<zanur::display::DisplayMode, std::string> set_mode(std::uint32_t screen, std::uint32_t width,
                                                        std::uint32_t height) override {
        std::lock_guard g(s_->lock);
        return s_->control->set_mode(screen, width, height);
    }
    void restore() override {
        std::lock_guard g(s_->lock);
        s_->control->restore();
    }

private:
    std::shared_ptr<SharedDisplayModes> s_;
};

class FirstScreen final : public display_mode::DisplayModeInterface {
public:
    explicit FirstScreen(std::shared_ptr<SharedDisplayModes> s) : s_(std::move(s)) {}
    Result<display_mode::ModeSetting, std::string> current_mode() override {
        std::lock_guard g(s_->lock);
        for (const auto& m : s_->control->modes(0))
            if (m.current)
                return display_mode::ModeSetting{m.width, m.height, static_cast<std::uint32_t>(std::lround(m.refresh_hz))};
        return err(std::string("mode actuel illisible"));
    }
    Result<void, std::string> set_mode(const display_mode::ModeSetting& m) override {
        std::lock_guard g(s_->lock);
        auto r = s_->control->set_mode(0, m.width, m.height);
        if (!r) return err(r.error());
        return {};
    }

private:
    std::shared_ptr<SharedDisplayModes> s_;
};

}  // namespace

std::unique_ptr<zanur::display::DisplayModeControl> worker_display_modes(std::shared_ptr<SharedDisplayModes> shared) {
    return std::make_unique<LockedModes>(std::move(shared));
}

std::shared_ptr<display_mode::DisplayModeInterface> guard_display_modes(std::shared_ptr<SharedDisplayModes> shared) {
    return std::make_shared<FirstScreen>(std::move(shared));
}

}  // namespace zanur::host::workers
