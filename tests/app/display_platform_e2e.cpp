// The platform objects the launcher builds for an X display: everything a session needs on a
// real display, a plain "not shared" without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine_launcher.hpp"
#include "fixtures/threads.hpp"
#include "fixtures/x_server.hpp"

namespace zanur::test {
namespace {

struct Heard {
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view l) { lines.emplace_back(l); };
    }
};

TEST(DisplayPlatform, OnAnXDisplayEverySessionObjectIsThereWithAnOverlayThatCannotBlock) {
    xtest::Xvfb server(800, 600);
    ASSERT_TRUE(server.ok());
    Heard heard;
    {
        host::engine::HostPlatform p = app::display_platform(server.display(), false, heard.sink(), app::ConsoleLanguage::English);
        EXPECT_TRUE(p.capturer);
        EXPECT_TRUE(p.input);
        EXPECT_TRUE(p.cursor_source);
        EXPECT_TRUE(p.idle);
        EXPECT_TRUE(p.clipboard);
        // Sound is opened per session, when the controller asks for it.
        EXPECT_TRUE(p.sound.loopback && p.sound.output);
        ASSERT_TRUE(p.overlay);
        EXPECT_TRUE(p.overlay->has_overlay());
        // X11 cannot hold back the local keyboard and mouse: no block is offered.
        EXPECT_FALSE(p.overlay->can_block_input());
        // Nor keep a window out of the capture: no privacy shield, which could never show.
        EXPECT_FALSE(p.privacy_shield);
        EXPECT_EQ(thread_names()["zanur-overlay"], 1);
        EXPECT_EQ(thread_names()["zanur-input-block"], 0);
    }
    EXPECT_EQ(thread_names()["zanur-overlay"], 0);  // the overlay thread goes with its objects
    EXPECT_TRUE(heard.lines.empty());
}

TEST(DisplayPlatform, WithoutAUsableDisplayTheScreenIsNotShared) {
    struct Case {
        std::string display;
        app::ConsoleLanguage language;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases{
        {"", app::ConsoleLanguage::French, {}},
        {":7391", app::ConsoleLanguage::French, {"[zanur] affichage :7391 injoignable : écran non partagé"}},
        {":7391", app::ConsoleLanguage::English, {"[zanur] display :7391 unreachable: screen not shared"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("display \"" + c.display + "\"");
        Heard heard;
        host::engine::HostPlatform p = app::display_platform(c.display, false, heard.sink(), c.language);
        EXPECT_FALSE(p.capturer);
        EXPECT_FALSE(p.input);
        EXPECT_FALSE(p.overlay);
        EXPECT_FALSE(p.sound.loopback || p.sound.output);
        ASSERT_TRUE(p.permissions);
        EXPECT_FALSE(p.permissions->permission_status().screen_capture);
        EXPECT_EQ(heard.lines, c.heard);
    }
}

}  // namespace
}  // namespace zanur::test
