// Display modes over the simulated machine: mode lists, the choice of a mode, what reaches the
// system, the state file byte for byte, and recovery from a file a crashed host left.
#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "platform/display/modes.hpp"
#include "platform/sim/backend.hpp"
#include "platform/recovery/state_folder.hpp"
#include "platform/recovery/writer_identity.hpp"
#include "scratch_dir_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace zanur::platform {
namespace {

using sim::SimDisplaySettings;
using sim::SimScreenModes;

display::ModeRecord mode(std::uint32_t w, std::uint32_t h, double hz, std::uint32_t bpp = 32, std::uint64_t id = 0) {
    return display::ModeRecord{w, h, hz, bpp, id};
}

struct Fixture {
    ptest::ScratchDir dir;
    std::shared_ptr<sim::SimDesktop> desktop = std::make_shared<sim::SimDesktop>();
    std::shared_ptr<Backend> backend = sim::open_sim_backend(desktop);
    std::shared_ptr<sim::SimMachine> machine = static_cast<sim::SimBackend&>(*backend).machine();
    std::filesystem::path state = dir / "zanur_native/display-mode.state";

    Fixture() {
        machine->state_folder = dir / "zanur_native";
        SimScreenModes s;
        s.modes = {mode(1280, 720, 60), mode(1920, 1080, 144), mode(1920, 1080, 60), mode(1920, 1080, 60, 16),
                   mode(1920, 1080, 60), mode(0, 768, 60), mode(1280, 1024, 75), mode(1280, 1024, 60),
                   mode(800, 600, 1)};
        s.current = s.stored = mode(1920, 1080, 60);
        machine->display->screens["\\\\.\\DISPLAY1"] = s;
    }
    SimScreenModes& screen() { return machine->display->screens["\\\\.\\DISPLAY1"]; }
};

TEST(DisplayModes, ListsEachSizeAndRateOnceLargestFirstWithTheCurrentMarked) {
    Fixture f;
    auto control = f.backend->new_display_mode();
    const auto modes = control->modes(0);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, double, bool>> got;
    for (const auto& m : modes) {
        got.emplace_back(m.width, m.height, m.refresh_hz, m.current);
        EXPECT_EQ(m.pixel_width, m.width);
        EXPECT_EQ(m.pixel_height, m.height);
        EXPECT_FALSE(m.hidpi);
    }
    // The 16-bit mode is another colour depth, the repeat and the zero-width mode are dropped,
    // and a reported rate of 1 means the hardware default (0).
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, double, bool>> want = {
        {1920, 1080, 144, false}, {1920, 1080, 60, true}, {1280, 1024, 75, false},
        {1280, 1024, 60, false},  {1280, 720, 60, false}, {800, 600, 0, false}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(control->modes(1).empty());
    f.screen().unreadable = true;
    EXPECT_TRUE(control->modes(0).empty());
}

TEST(DisplayModes, KeepsTheCurrentRateElseTakesTheFastestOfThatSize) {
    struct Case {
        double current_hz;
        std::uint32_t w, h;
        double chosen_hz;
    };
    for (const Case c : {Case{60, 1920, 1080, 60}, Case{50, 1920, 1080, 144}, Case{60, 1280, 1024, 60},
                         Case{30, 1280, 1024, 75}}) {
        Fixture f;
        // The screen shows 1280×720 at the case's rate now.
        f.screen().current = mode(1280, 720, c.current_hz);
        f.screen().modes.push_back(mode(1280, 720, c.current_hz));
        auto control = f.backend->new_display_mode();
        auto r = control->set_mode(0, c.w, c.h);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->refresh_hz, c.chosen_hz);
        EXPECT_TRUE(r->current);
        // A test request, then the real one, each naming the frequency only when it is a real rate.
        const auto& changes = f.machine->display->changes;
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_TRUE(changes[0].test_only);
        EXPECT_FALSE(changes[1].test_only);
        EXPECT_EQ(changes[1].mode, mode(c.w, c.h, c.chosen_hz));
        EXPECT_EQ(changes[1].fields, 0x5C0000u);
    }
    Fixture f;
    auto control = f.backend->new_display_mode();
    ASSERT_TRUE(control->set_mode(0, 800, 600).ok());
    EXPECT_EQ(f.machine->display->changes.back().fields, 0x1C0000u);
}

TEST(DisplayModes, RefusalsChangeAndRecordNothing) {
    struct Case {
        std::uint32_t screen, w, h;
        std::int32_t test_result, change_result;
        const char* text;
    };
    for (const Case c : {Case{1, 1920, 1080, 0, 0, "écran inconnu"}, Case{0, 1366, 768, 0, 0, "mode indisponible"},
                         Case{0, 1280, 720, -2, 0, "mode refusé (test)"},
                         Case{0, 1280, 720, 0, -2, "mode refusé (-2)"}, Case{0, 1280, 720, 0, 1, "mode refusé (1)"}}) {
        Fixture f;
        f.screen().test_result = c.test_result;
        f.screen().change_result = c.change_result;
        {
            auto control = f.backend->new_display_mode();
            auto r = control->set_mode(c.screen, c.w, c.h);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.text);
            EXPECT_FALSE(std::filesystem::exists(f.state));
        }
        // Nothing was recorded, so nothing is put back.
        EXPECT_TRUE(f.machine->display->resets.empty());
    }
    Fixture f;
    f.screen().unreadable = true;
    EXPECT_EQ(f.backend->new_display_mode()->set_mode(0, 1280, 720).error(), "écran inconnu");
}

TEST(DisplayModes, StateFileIsByteExactAndRestoreUndoesEveryScreen) {
    Fixture f;
    sim::SimMonitor second = f.desktop->monitors[0];
    second.record.name = "\\\\.\\DISPLAY2";
    second.record.primary = false;
    f.desktop->monitors.push_back(second);
    f.machine->display->screens["\\\\.\\DISPLAY2"] = f.screen();

    auto control = f.backend->new_display_mode();
    ASSERT_TRUE(control->set_mode(0, 1280, 720).ok());
    ASSERT_TRUE(control->set_mode(1, 1280, 1024).ok());
    ASSERT_TRUE(control->set_mode(0, 1920, 1080).ok());  // the same screen again is held once

    const auto bytes = recovery::read_whole_file(f.state);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 24u + 64 * 2);
    const recovery::WriterIdentity me = recovery::own_identity();
    std::vector<std::uint8_t> want = {'Z', 'D', 'M', 'S', 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) want.push_back(static_cast<std::uint8_t>(me.pid >> (8 * i)));
    for (int i = 0; i < 8; ++i) want.push_back(static_cast<std::uint8_t>(me.creation >> (8 * i)));
    want.insert(want.end(), {2, 0, 0, 0});
    for (const char* name : {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"}) {
        std::size_t i = 0;
        for (; name[i]; ++i) want.insert(want.end(), {static_cast<std::uint8_t>(name[i]), 0});
        for (; i < 32; ++i) want.insert(want.end(), {0, 0});
    }
    EXPECT_EQ(*bytes, want);
    EXPECT_NE(me.creation, 0u);

    control->restore();
    EXPECT_EQ(f.machine->display->resets, (std::vector<std::string>{"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"}));
    EXPECT_FALSE(std::filesystem::exists(f.state));
    EXPECT_EQ(f.screen().current, mode(1920, 1080, 60));
    control->restore();
    EXPECT_EQ(f.machine->display->resets.size(), 2u);

    // Destroying the object restores too.
    ASSERT_TRUE(control->set_mode(0, 1280, 720).ok());
    control.reset();
    EXPECT_EQ(f.machine->display->resets.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(f.state));
}

TEST(DisplayModes, WithoutAStateFolderChangesStillWork) {
    Fixture f;
    f.machine->state_folder.reset();
    auto control = f.backend->new_display_mode();
    ASSERT_TRUE(control->set_mode(0, 1280, 720).ok());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "zanur_native"));
    control->restore();
    EXPECT_EQ(f.machine->display->resets.size(), 1u);
}

std::vector<std::uint8_t> state_file(std::uint32_t pid, std::uint64_t creation, std::vector<std::string> names) {
    display::DisplayModeState s{{pid, creation}, {}};
    for (const auto& n : names) s.devices.push_back(display::device_name(n));
    return display::encode_display_mode_state(s);
}

TEST(DisplayModes, RecoveryDeletesInvalidFilesWithoutTouchingAnyScreen) {
    const auto valid = state_file(999'999, 1, {"\\\\.\\DISPLAY1"});
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = valid;
        b[at] = v;
        return b;
    };
    auto longer = valid;
    longer.push_back(0);
    auto count65 = state_file(999'999, 1, {});
    count65[20] = 65;
    count65.resize(24 + 64 * 65, 0);
    const std::vector<std::vector<std::uint8_t>> invalid = {
        std::vector<std::uint8_t>(valid.begin(), valid.begin() + 23), with(0, 'X'), with(4, 2), count65, longer,
        std::vector<std::uint8_t>(valid.begin(), valid.end() - 1)};
    for (const auto& bytes : invalid) {
        Fixture f;
        ASSERT_TRUE(recovery::write_whole_file(f.state, bytes));
        auto control = f.backend->new_display_mode();
        EXPECT_FALSE(std::filesystem::exists(f.state)) << bytes.size();
        EXPECT_TRUE(f.machine->display->resets.empty());
    }
}

TEST(DisplayModes, RecoveryRestoresUnlessTheWriterStillRuns) {
    // A child that waits: a running writer with the recorded start time.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const auto child_pid = static_cast<std::uint32_t>(child);
    const auto started = recovery::process_creation_time(child_pid);
    ASSERT_TRUE(started);
    const recovery::WriterIdentity me = recovery::own_identity();

    struct Case {
        recovery::WriterIdentity writer;
        bool restored;
    };
    for (const Case c : {Case{{child_pid, *started}, false}, Case{{child_pid, *started + 1}, true},
                         Case{me, true}, Case{{child_pid, 0}, true}}) {
        Fixture f;
        ASSERT_TRUE(recovery::write_whole_file(f.state, state_file(c.writer.pid, c.writer.creation, {"\\\\.\\DISPLAY1", "HDMI-1"})));
        auto control = f.backend->new_display_mode();
        EXPECT_EQ(std::filesystem::exists(f.state), !c.restored);
        const std::vector<std::string> none, both = {"\\\\.\\DISPLAY1", "HDMI-1"};
        EXPECT_EQ(f.machine->display->resets, c.restored ? both : none);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Once it has ended its file is acted on.
    Fixture f;
    ASSERT_TRUE(recovery::write_whole_file(f.state, state_file(child_pid, *started, {"\\\\.\\DISPLAY1"})));
    auto control = f.backend->new_display_mode();
    EXPECT_FALSE(std::filesystem::exists(f.state));
    EXPECT_EQ(f.machine->display->resets.size(), 1u);
}

TEST(DisplayModes, DeviceNamesRoundTripAndAreCutAtThirtyTwoUnits) {
    EXPECT_EQ(display::device_name_text(display::device_name("\\\\.\\DISPLAY1")), "\\\\.\\DISPLAY1");
    EXPECT_EQ(display::device_name_text(display::device_name("écran-𝄞")), "écran-𝄞");
    const std::string long_name(40, 'a');
    EXPECT_EQ(display::device_name_text(display::device_name(long_name)), std::string(32, 'a'));
    // A character outside the basic plane that would not fit whole is left out.
    EXPECT_EQ(display::device_name_text(display::device_name(std::string(31, 'b') + "𝄞")), std::string(31, 'b'));
}

}  // namespace
}  // namespace zanur::platform
