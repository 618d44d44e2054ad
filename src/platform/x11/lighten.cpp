#include "platform/x11/machine.hpp"

namespace zanur::x11 {

namespace {

// A bare X display has no desktop-wide wallpaper, animation or font smoothing settings of its
// own (each desktop environment keeps its own), so none of the switches is offered.
class NoLook final : public display::DesktopLook {
public:
    display::LightenOptions supported() override { return {}; }
    std::optional<std::u16string> wallpaper() override { return std::nullopt; }
    std::uint32_t background_colour() override { return 0; }
    std::optional<std::int32_t> effect(std::size_t) override { return std::nullopt; }
    std::optional<std::uint32_t> font_smoothing() override { return std::nullopt; }
    void set_background_colour(std::uint32_t) override {}
    void set_wallpaper(const std::u16string&) override {}
    void set_effect(std::size_t, std::int32_t) override {}
    void set_font_smoothing(std::uint32_t) override {}
};

}  // namespace

std::unique_ptr<display::Lightener> new_lightener() {
    return display::new_lightener(std::make_unique<NoLook>(), display::lighten_state_path());
}

}  // namespace zanur::x11
