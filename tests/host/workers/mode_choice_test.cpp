#include "host/workers/mode_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zanur::host::workers {
namespace {

using zanur::display::DisplayMode;
using vexo::messages::display_msg::DisplayMatch;

DisplayMode mode(std::uint32_t w, std::uint32_t h, double hz = 60, bool hidpi = false, bool current = false) {
    return DisplayMode{hz, w, h, w, h, hidpi, current};
}

struct Size {
    std::uint32_t w, h;
    double hz;
};

Size pick(const std::vector<DisplayMode>& modes, std::uint32_t w, std::uint32_t h, DisplayMatch match) {
    auto m = choose_mode(modes, w, h, match);
    EXPECT_TRUE(m);
    return m ? Size{m->width, m->height, m->refresh_hz} : Size{0, 0, 0};
}

TEST(ChooseMode, FitAndNearest) {
    const std::vector<DisplayMode> modes = {mode(1920, 1080), mode(1280, 720), mode(1024, 768)};
    struct Case {
        std::uint32_t w, h;
        DisplayMatch match;
        std::uint32_t want_w, want_h;
    };
    const Case cases[] = {
        {1600, 900, DisplayMatch::Fit, 1280, 720},
        {800, 600, DisplayMatch::Fit, 1024, 768},       // nothing fits: the smallest
        {1920, 1080, DisplayMatch::Fit, 1920, 1080},
        {1100, 800, DisplayMatch::Fit, 1024, 768},      // 1024x768 is larger than nothing else that fits
        {1600, 900, DisplayMatch::Nearest, 1280, 720},  // both 16:9 at distance 500; the fitting one wins
        {1920, 1200, DisplayMatch::Nearest, 1920, 1080},  // no 16:10 mode: all compete, distance 120
        {1024, 760, DisplayMatch::Nearest, 1024, 768},
        {4000, 3000, DisplayMatch::Nearest, 1024, 768},  // only 4:3 mode, however far
    };
    for (const auto& c : cases) {
        const Size s = pick(modes, c.w, c.h, c.match);
        EXPECT_EQ(s.w, c.want_w) << c.w << "x" << c.h << " " << int(c.match);
        EXPECT_EQ(s.h, c.want_h) << c.w << "x" << c.h << " " << int(c.match);
    }
}

TEST(ChooseMode, TiesPreferCurrentDensityThenRefreshThenListOrder) {
    const std::vector<DisplayMode> rates = {mode(1920, 1080, 60), mode(1920, 1080, 144)};
    EXPECT_EQ(pick(rates, 1920, 1080, DisplayMatch::Fit).hz, 144);
    EXPECT_EQ(pick(rates, 1920, 1080, DisplayMatch::Nearest).hz, 144);

    // The current mode is high density: a high-density mode beats a faster normal one.
    const std::vector<DisplayMode> density = {mode(1920, 1080, 144, false), mode(1920, 1080, 60, true),
                                              mode(2560, 1440, 60, true, true)};
    EXPECT_EQ(pick(density, 1920, 1080, DisplayMatch::Fit).hz, 60);
    EXPECT_EQ(pick(density, 1920, 1080, DisplayMatch::Nearest).hz, 60);
    // Without a current mode the refresh rate decides.
    std::vector<DisplayMode> no_current = density;
    no_current[2].current = false;
    EXPECT_EQ(pick(no_current, 1920, 1080, DisplayMatch::Fit).hz, 144);

    // Equal in everything: the first in the list.
    std::vector<DisplayMode> same = {mode(800, 600, 60), mode(800, 600, 60)};
    same[1].pixel_width = 800;   // identical apart from position
    auto m = choose_mode(same, 800, 600, DisplayMatch::Fit);
    ASSERT_TRUE(m);
    EXPECT_EQ(m, same[0]);

    // A NaN refresh rate sorts by total order instead of breaking the sort.
    const std::vector<DisplayMode> odd = {mode(800, 600, std::nan("")), mode(800, 600, 75), mode(800, 600, -0.0)};
    EXPECT_TRUE(std::isnan(pick(odd, 800, 600, DisplayMatch::Fit).hz));
}

TEST(ChooseMode, FitUsesPixelSizeAndNearestUsesLogicalSize) {
    DisplayMode scaled = mode(1280, 720);
    scaled.pixel_width = 2560;
    scaled.pixel_height = 1440;
    const std::vector<DisplayMode> modes = {scaled, mode(1600, 900)};
    EXPECT_EQ(pick(modes, 1920, 1080, DisplayMatch::Fit).w, 1600u);       // 2560x1440 pixels do not fit
    EXPECT_EQ(pick(modes, 2500, 1400, DisplayMatch::Nearest).w, 1600u);   // by pixels the scaled mode would win
}

TEST(ChooseMode, ReturnsThePlatformsOwnRecord) {
    // Every field of the chosen record comes back as the platform listed it.
    const std::vector<DisplayMode> modes = {{60, 1920, 1080, 1920, 1080, false, true},
                                            {59.94, 1280, 720, 2560, 1440, true, false}};
    auto m = choose_mode(modes, 2560, 1440, DisplayMatch::Fit);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, modes[1]);
    EXPECT_EQ(choose_mode_index(std::vector<DisplayMode>{mode(800, 600), mode(640, 480)}, 700, 500, DisplayMatch::Fit), 1u);
}

TEST(ChooseMode, NothingToChoose) {
    const std::vector<DisplayMode> modes = {mode(1920, 1080)};
    EXPECT_FALSE(choose_mode(modes, 0, 1080, DisplayMatch::Fit));
    EXPECT_FALSE(choose_mode(modes, 1920, 0, DisplayMatch::Nearest));
    EXPECT_FALSE(choose_mode({}, 1920, 1080, DisplayMatch::Nearest));
    // A mode of height 0 is never a shape candidate but still competes when none matches.
    const std::vector<DisplayMode> zero = {mode(100, 0), mode(1000, 100)};
    EXPECT_EQ(pick(zero, 120, 10, DisplayMatch::Nearest).w, 100u);
}

}  // namespace
}  // namespace zanur::host::workers
