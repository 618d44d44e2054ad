// Lighten mode over the simulated desktop: what is saved and put back, the order of the state
// file and the changes, the file byte for byte, and recovery after a crash.
#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "platform/display/lighten.hpp"
#include "platform/sim/backend.hpp"
#include "platform/recovery/state_folder.hpp"
#include "scratch_dir_support.hpp"

namespace zanur::lighten {
namespace {

struct Fixture {
    ptest::ScratchDir dir;
    std::shared_ptr<platform::Backend> backend = sim::open_sim_backend(std::make_shared<sim::SimDesktop>());
    std::shared_ptr<sim::SimMachine> machine = static_cast<sim::SimBackend&>(*backend).machine();
    sim::SimDesktopLook& look = *machine->look;
    std::filesystem::path state = dir / "zanur_native/host-lighten.state";
    Fixture() { machine->state_folder = dir / "zanur_native"; }
};

TEST(Lighten, OptionsPackOneByteEach) {
    EXPECT_EQ(display::pack({true, false, true}), 0x010001u);
    EXPECT_EQ(display::unpack(0x00010100), (display::LightenOptions{false, true, true}));
    EXPECT_EQ(display::unpack(0x00000002), (display::LightenOptions{true, false, false}));  // a non-zero byte is on
}

TEST(Lighten, SwitchesSaveOnceAndPutBackWhatTheyFound) {
    Fixture f;
    const auto wallpaper = f.look.wallpaper;
    const auto colour = f.look.colour;
    f.look.effects = {1, 0, 1, 1, 0, 1, 1, 0};
    const auto effects = f.look.effects;
    auto l = f.backend->new_lightener();
    EXPECT_EQ(l->capabilities(), (display::LightenOptions{true, true, true}));
    l->apply({true, false, false});
    EXPECT_EQ(f.look.wallpaper, u"");
    EXPECT_EQ(f.look.colour, 0x2B211Cu);
    // Applying it again changes nothing and keeps the first saved values.
    f.look.changes.clear();
    l->apply({true, false, false});
    EXPECT_TRUE(f.look.changes.empty());
    l->apply({true, true, true});
    EXPECT_EQ(f.look.effects, display::Effects{});
    EXPECT_EQ(f.look.smoothing, 1u);
    l->apply({false, true, true});
    EXPECT_EQ(f.look.wallpaper, wallpaper);
    EXPECT_EQ(f.look.colour, colour);
    ASSERT_TRUE(std::filesystem::exists(f.state));
    l->apply({});
    EXPECT_EQ(f.look.effects, effects);
    EXPECT_EQ(f.look.smoothing, 2u);
    EXPECT_FALSE(std::filesystem::exists(f.state));
    // Dropping the object turns what is on off.
    l->apply({false, false, true});
    l.reset();
    EXPECT_EQ(f.look.smoothing, 2u);
    EXPECT_FALSE(std::filesystem::exists(f.state));
}

TEST(Lighten, UnreadableValuesAreSavedAsTheirPresets) {
    Fixture f;
    f.look.wallpaper_unreadable = f.look.effects_unreadable = f.look.smoothing_unreadable = true;
    f.look.effects = {0, 0, 0, 0, 0, 0, 0, 0};
    auto l = f.backend->new_lightener();
    l->apply({true, true, true});
    l->apply({});
    EXPECT_EQ(f.look.wallpaper, u"");
    EXPECT_EQ(f.look.effects, (display::Effects{1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(f.look.smoothing, 1u);
}

TEST(Lighten, StateFileIsWrittenBeforeTheFirstChangeAndIsByteExact) {
    Fixture f;
    f.look.wallpaper = u"C:\\é.jpg";  // 8 units
    f.look.effects = {1, -1, 2, 3, 4, 5, 6, 7};
    auto l = f.backend->new_lightener();
    l->apply({true, true, true});
    const auto bytes = recovery::read_whole_file(f.state);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 67u + 2 * 8);
    const auto me = recovery::own_identity();
    std::vector<std::uint8_t> want = {'Z', 'N', 'R', 'L', 2, 0, 0, 0};
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) want.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(me.pid);
    u32(static_cast<std::uint32_t>(me.creation));
    u32(static_cast<std::uint32_t>(me.creation >> 32));
    want.push_back(1);
    u32(0x00804020);
    want.push_back(1);
    for (std::int32_t e : {1, -1, 2, 3, 4, 5, 6, 7}) u32(static_cast<std::uint32_t>(e));
    u32(8);
    for (char16_t c : std::u16string(u"C:\\é.jpg")) want.insert(want.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    want.push_back(1);
    u32(2);
    EXPECT_EQ(*bytes, want);
}

TEST(Lighten, ACrashIsUndoneAtTheNextStartUnlessTheWriterRuns) {
    display::LightenState left;
    left.writer = {999'999, 7};  // a host that has ended
    left.wallpaper_saved = true;
    left.colour = 0x00112233;
    left.wallpaper = u"/home/léa/lac.png";
    left.effects_saved = true;
    left.effects = {1, 1, 0, 1, 1, 1, 0, 1};
    left.smoothing_saved = true;
    left.smoothing = 2;
    {
        Fixture f;
        f.look.wallpaper = u"";
        f.look.effects = {};
        f.look.smoothing = 1;
        ASSERT_TRUE(recovery::write_whole_file(f.state, display::encode_lighten_state(left)));
        auto l = f.backend->new_lightener();
        EXPECT_EQ(f.look.wallpaper, left.wallpaper);
        EXPECT_EQ(f.look.colour, left.colour);
        EXPECT_EQ(f.look.effects, left.effects);
        EXPECT_EQ(f.look.smoothing, 2u);
        EXPECT_FALSE(std::filesystem::exists(f.state));
    }
    {
        // The writer still runs (our parent, with its start time): its changes are its own.
        Fixture f;
        const auto parent = static_cast<std::uint32_t>(getppid());
        display::LightenState running = left;
        running.writer = {parent, recovery::process_creation_time(parent).value_or(0)};
        ASSERT_TRUE(recovery::write_whole_file(f.state, display::encode_lighten_state(running)));
        auto l = f.backend->new_lightener();
        EXPECT_TRUE(std::filesystem::exists(f.state));
        EXPECT_TRUE(f.look.changes.empty());
    }
    // Invalid files are deleted without touching anything: version 1, short, a path longer
    // than the file. Bytes beyond the record are ignored.
    auto valid = display::encode_lighten_state(left);
    auto v1 = valid;
    v1[4] = 1;
    auto long_path = valid;
    long_path[58] = 200;
    auto longer = valid;
    longer.push_back(9);
    for (const auto& bytes : {v1, std::vector<std::uint8_t>(valid.begin(), valid.begin() + 66), long_path}) {
        Fixture f;
        ASSERT_TRUE(recovery::write_whole_file(f.state, bytes));
        auto l = f.backend->new_lightener();
        EXPECT_FALSE(std::filesystem::exists(f.state));
        EXPECT_TRUE(f.look.changes.empty());
    }
    EXPECT_EQ(display::decode_lighten_state(longer), left);
}

}  // namespace
}  // namespace zanur::lighten
