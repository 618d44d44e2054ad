#include "host/capture/frame_choice.hpp"

#include <gtest/gtest.h>

namespace zanur::host::capture {
namespace {

FramePtr frame(std::uint64_t sequence, std::uint8_t screen = 0, std::uint32_t width = 64) {
    zanur::capture::CapturedFrame image;
    image.sequence = sequence;
    image.width = width;
    image.height = 48;
    image.pixels.resize(std::size_t{width} * 48 * 4);
    return std::make_shared<const ScreenFrame>(std::move(image), screen, std::nullopt);
}

TEST(FrameChoice, AFreeSessionTakesTheGroupsFrameOnlyWhenItHasNotEncodedItAndItIsOlder) {
    const FramePtr newest = frame(10);
    struct Case {
        const char* what;
        FramePtr taken;
        std::optional<std::uint64_t> last;
        bool takes_group_frame;
    };
    for (const Case& c : {Case{"the group's older frame, not yet encoded", frame(7), 5, true},
                          Case{"the session's first frame", frame(7), std::nullopt, true},
                          Case{"already encoded", frame(7), 7, false},
                          Case{"encoded a later one", frame(7), 8, false},
                          Case{"the group took the same frame", newest, 5, false},
                          Case{"the group took a newer frame", frame(11), 5, false},
                          Case{"another screen", frame(7, 1), 5, false},
                          Case{"another size", frame(7, 0, 32), 5, false},
                          Case{"the group took nothing", nullptr, 5, false}}) {
        const FramePtr chosen = frame_to_encode(newest, c.taken, c.last);
        EXPECT_EQ(chosen, c.takes_group_frame ? c.taken : newest) << c.what;
    }
    EXPECT_EQ(frame_to_encode(nullptr, frame(7), 5), nullptr);
}

TEST(FrameChoice, KeepsTheNewestFrameTakenPerScreenWhileSomeoneHoldsIt) {
    FrameChoice choice;
    EXPECT_EQ(choice.newest(0), nullptr);
    FramePtr first = frame(3), second = frame(5), other = frame(4, 1);
    choice.took(first);
    choice.took(second);
    choice.took(first);  // older: ignored
    choice.took(other);
    EXPECT_EQ(choice.newest(0), second);
    EXPECT_EQ(choice.newest(1), other);
    second.reset();
    EXPECT_EQ(choice.newest(0), nullptr) << "nobody holds it any more";
    choice.took(first);
    EXPECT_EQ(choice.newest(0), first);
}

}  // namespace
}  // namespace zanur::host::capture
