// Display modes on real X servers: switching and restoring through RandR on an Xorg dummy
// server (checked with xrandr), a host killed in the middle of a change, and Xvfb, whose one
// mode cannot be switched.
#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "platform/recovery/state_folder.hpp"
#include "scratch_dir_support.hpp"
#include "xorg_dummy_support.hpp"
#include "fixtures/x_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zanur::platform {
namespace {

std::shared_ptr<Backend> open_x11(const std::string& display) {
    BackendOptions options;
    options.display = display;
    auto backend = open_backend(options);
    EXPECT_TRUE(backend.ok());
    return backend.ok() ? *backend : nullptr;
}

TEST(X11DisplayModes, SwitchesKeepingTheRateAndRestoresTheModeItFound) {
    ptest::XorgDummy server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir data;
    ptest::use_data_home(data.path());
    const auto state = data / "zanur_native/display-mode.state";
    // The user runs the monitor at 50 Hz, which is not its preferred mode.
    xtest::run_tool(server.display(), {"xrandr", "--output", ptest::XorgDummy::OUTPUT, "--mode", "1920x1080_50"});
    ASSERT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1920x1080", "50.00"}));

    auto backend = open_x11(server.display());
    ASSERT_TRUE(backend);
    auto control = backend->new_display_mode();
    ASSERT_TRUE(control);
    const auto modes = control->modes(0);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(std::count_if(modes.begin(), modes.end(), [](const display::DisplayMode& m) { return m.current; }), 1);
    const auto current = std::find_if(modes.begin(), modes.end(), [](const display::DisplayMode& m) { return m.current; });
    EXPECT_EQ(current->width, 1920u);
    EXPECT_EQ(current->refresh_hz, 50.0);
    for (std::size_t i = 1; i < modes.size(); ++i)
        EXPECT_TRUE(modes[i - 1].width > modes[i].width ||
                    (modes[i - 1].width == modes[i].width && modes[i - 1].height >= modes[i].height));

    // 1280×720 exists at 59.86 and 60 Hz; with no 50 Hz mode the fastest is taken.
    auto r = control->set_mode(0, 1280, 720);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->refresh_hz, 60.0);
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1280x720", "60.00"}));
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_EQ(control->set_mode(0, 1366, 700).error(), "mode indisponible");

    auto r2 = control->set_mode(0, 1024, 768);
    ASSERT_TRUE(r2.ok()) << r2.error();
    control->restore();
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1920x1080", "50.00"}));
    EXPECT_FALSE(std::filesystem::exists(state));

    // With nothing kept on the server, the monitor's preferred mode is the one put back.
    ASSERT_TRUE(control->set_mode(0, 1280, 720).ok());
    xtest::run_tool(server.display(), {"xprop", "-root", "-remove", "_ZANUR_STORED_MODE_DUMMY0"});
    control.reset();
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1920x1080", "60.00"}));
}

TEST(X11DisplayModes, AHostKilledAfterAChangeIsUndoneByTheNextStart) {
    ptest::XorgDummy server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir data;
    ptest::use_data_home(data.path());
    const auto state = data / "zanur_native/display-mode.state";
    xtest::run_tool(server.display(), {"xrandr", "--output", ptest::XorgDummy::OUTPUT, "--mode", "1920x1080_50"});

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        BackendOptions options;
        options.display = server.display();
        auto backend = open_backend(options);
        char result = 'n';
        if (backend.ok()) {
            auto control = (*backend)->new_display_mode();
            if (control && control->set_mode(0, 1024, 768).ok()) result = 'y';
            (void)!write(ready[1], &result, 1);
            pause();  // killed here, with the change (1024×768, its fastest rate) in place
        }
        (void)!write(ready[1], &result, 1);
        _exit(1);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    ASSERT_EQ(result, 'y');
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1024x768", "85.00"}));

    // While the writer runs, a second host leaves its change alone.
    {
        auto backend = open_x11(server.display());
        auto control = backend->new_display_mode();
        EXPECT_TRUE(std::filesystem::exists(state));
        EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1024x768", "85.00"}));
    }

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1024x768", "85.00"}));
    ASSERT_TRUE(std::filesystem::exists(state));

    auto backend = open_x11(server.display());
    auto control = backend->new_display_mode();
    EXPECT_EQ(ptest::xrandr_current(server.display()), (ptest::XrandrCurrent{"1920x1080", "50.00"}));
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(X11DisplayModes, XvfbOffersItsOneModeOnly) {
    xtest::Xvfb server(1280, 800);
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir data;
    ptest::use_data_home(data.path());
    auto backend = open_x11(server.display());
    auto control = backend->new_display_mode();
    const auto modes = control->modes(0);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 1280u);
    EXPECT_TRUE(modes[0].current);
    EXPECT_EQ(control->set_mode(0, 1024, 768).error(), "mode indisponible");
    EXPECT_TRUE(control->set_mode(0, 1280, 800).ok());
    EXPECT_TRUE(control->modes(7).empty());
}

}  // namespace
}  // namespace zanur::platform
