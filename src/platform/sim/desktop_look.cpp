#include "platform/sim/desktop_look.hpp"

namespace zanur::sim {

namespace {

class Look final : public display::DesktopLook {
public:
    explicit Look(std::shared_ptr<SimDesktopLook> s) : s_(std::move(s)) {}
    display::LightenOptions supported() override { return {true, true, true}; }
    std::optional<std::u16string> wallpaper() override {
        std::lock_guard g(s_->lock);
        if (s_->wallpaper_unreadable) return std::nullopt;
        return s_->wallpaper;
    }
    std::uint32_t background_colour() override {
        std::lock_guard g(s_->lock);
        return s_->colour;
    }
    std::optional<std::int32_t> effect(std::size_t i) override {
        std::lock_guard g(s_->lock);
        if (s_->effects_unreadable) return std::nullopt;
        return s_->effects[i];
    }
    std::optional<std::uint32_t> font_smoothing() override {
        std::lock_guard g(s_->lock);
        if (s_->smoothing_unreadable) return std::nullopt;
        return s_->smoothing;
    }
    void set_background_colour(std::uint32_t c) override {
        std::lock_guard g(s_->lock);
        s_->colour = c;
        s_->changes.push_back("colour");
    }
    void set_wallpaper(const std::u16string& p) override {
        std::lock_guard g(s_->lock);
        s_->wallpaper = p;
        s_->changes.push_back("wallpaper");
    }
    void set_effect(std::size_t i, std::int32_t v) override {
        std::lock_guard g(s_->lock);
        s_->effects[i] = v;
        s_->changes.push_back("effect " + std::to_string(i));
    }
    void set_font_smoothing(std::uint32_t t) override {
        std::lock_guard g(s_->lock);
        s_->smoothing = t;
        s_->changes.push_back("smoothing");
    }

private:
    std::shared_ptr<SimDesktopLook> s_;
};

}  // namespace

std::unique_ptr<display::DesktopLook> new_desktop_look(std::shared_ptr<SimDesktopLook> look) {
    return std::make_unique<Look>(std::move(look));
}

}  // namespace zanur::sim
