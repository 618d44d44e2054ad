#include "platform/capture/geometry.hpp"
#include "common/local_time.hpp"
#include "platform/error.hpp"
#include "platform/permission/poll_status.hpp"
#include "platform/display/screens.hpp"

#include <gtest/gtest.h>

namespace zanur::platform {
namespace {

TEST(PlatformError, TextsCarryTheirPayload) {
    struct Case {
        PlatformError error;
        const char* text;
    };
    const Case cases[] = {
        {PlatformError::unsupported(), "plateforme non prise en charge"},
        {PlatformError::system_too_old(), "version du système trop ancienne"},
        {PlatformError::screen_recording_missing(), "permission « Enregistrement de l'écran » manquante"},
        {PlatformError::accessibility_missing(), "permission « Accessibilité » manquante"},
        {PlatformError::screen_missing(3), "écran 3 inexistant"},
        {PlatformError::screen_missing(18446744073709551615ull), "écran 18446744073709551615 inexistant"},
        {PlatformError::capture_not_started(), "capture non démarrée"},
        {PlatformError::capture_failed("surface absente"), "échec de la capture : surface absente"},
        {PlatformError::injection_failed("x"), "échec de l'injection : x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt_platform_error(c.error), c.text);
        EXPECT_EQ(display_text(c.error), c.text);
    }
}

TEST(LocalTime, PadsEveryField) {
    std::string sink = "> ";
    clock::write_time_of_day(sink, 7, 4, 9, 5);
    EXPECT_EQ(sink, "> 07:04:09.005");
    std::string now;
    clock::write_local_time(now);
    ASSERT_EQ(now.size(), 12u);
    EXPECT_EQ(now[2], ':');
    EXPECT_EQ(now[8], '.');
}

TEST(PollStatus, FollowsTheProcessState) {
    EXPECT_EQ(permission::poll_status(0), 0);
    permission::set_poll_status_pending(1000, true);
    EXPECT_EQ(permission::poll_status(2999), 0);
    EXPECT_EQ(permission::poll_status(3000), 1);
    permission::set_poll_status_pending(1000, false);
    EXPECT_EQ(permission::poll_status(1000), 1);
    permission::set_poll_status_other();
    EXPECT_EQ(permission::poll_status(0), 2);
    permission::set_poll_status_none();
    EXPECT_EQ(permission::poll_status(0), 0);
}

TEST(Screens, PrimaryComesFirstAndKeepsOrderOtherwise) {
    std::vector<display::MonitorRecord> recs = {
        {-1920, 0, 0, 1080, 11, "left", false},
        {0, 0, 2560, 1440, 22, "main", true},
        {2560, 0, 3840, 1024, 33, "right", false},
    };
    const auto ordered = display::order_primary_first(recs);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].handle, 22u);
    EXPECT_EQ(ordered[1].handle, 11u);
    EXPECT_EQ(ordered[2].handle, 33u);

    const auto infos = to_screen_infos(ordered, [](const display::MonitorRecord& m) { return m.handle == 11 ? 1.5 : 1.0; });
    EXPECT_EQ(infos[0], (display::ScreenInfo{0, 0, 0, 2560, 1440, 1.0, 0, 2560, 1440, true}));
    EXPECT_EQ(infos[1], (display::ScreenInfo{1, -1920, 0, 1920, 1080, 1.5, 1, 1920, 1080, false}));
    EXPECT_EQ(infos[2].id, 2u);
}

TEST(Screens, InvertedRectangleHasNoPixels) {
    const auto infos = display::to_screen_infos({{100, 100, 50, 40, 1, "", true}}, nullptr);
    EXPECT_EQ(infos[0].w, -50);
    EXPECT_EQ(infos[0].pw, 0u);
    EXPECT_EQ(infos[0].ph, 0u);
    EXPECT_EQ(display::scale_from_dpi(144), 1.5);
    EXPECT_EQ(display::scale_from_dpi(0), 1.0);
    EXPECT_EQ(display::scale_from_dpi(-96), 1.0);
}

}  // namespace
}  // namespace zanur::platform

namespace zanur::capture {
namespace {

TEST(CaptureRequest, ClampsToTheAcceptedRanges) {
    EXPECT_EQ(clamp_capture_request(0, 0), (CaptureRequest{64, 1}));
    EXPECT_EQ(clamp_capture_request(100000, 500), (CaptureRequest{65536, 60}));
    EXPECT_EQ(clamp_capture_request(1920, 30), (CaptureRequest{1920, 30}));
    EXPECT_EQ(default_capture_request(), (CaptureRequest{65536, 30}));
}

TEST(OutputSize, ScalesToEvenSizes) {
    struct Case {
        std::int64_t w, h;
        std::uint32_t max;
        std::optional<OutputSize> out;
    };
    const Case cases[] = {
        {1920, 1080, 65536, OutputSize{1920, 1080}},
        {1920, 1080, 1280, OutputSize{1280, 720}},
        {1920, 1080, 1281, OutputSize{1280, 720}},  // height from the even width
        {1366, 768, 65536, OutputSize{1366, 768}},
        {1365, 767, 65536, OutputSize{1364, 766}},
        {1024, 768, 100, OutputSize{100, 74}},      // 75 rounded half up, then even
        {0, 100, 100, std::nullopt},
        {100, -1, 100, std::nullopt},
        {1, 100, 100, std::nullopt},
        {100, 1, 100, std::nullopt},
        {3, 3, 65536, OutputSize{2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(output_size(c.w, c.h, c.max), c.out) << c.w << "x" << c.h << " " << c.max;
}

TEST(DirtyRects, ClipAtNativeSizeAndGrowWhenScaled) {
    const std::vector<Rect> in = {{10, 20, 30, 40}, {1900, 1070, 100, 100}, {5000, 0, 10, 10}};
    EXPECT_EQ(dirty_to_output(in, 1920, 1080, {1920, 1080}),
              (std::vector<Rect>{{10, 20, 30, 40}, {1900, 1070, 20, 10}}));
    // Half size: (10,20,30,40) -> floor(5)-1=4, floor(10)-1=9, ceil(20)+1=21, ceil(30)+1=31.
    EXPECT_EQ(dirty_to_output({{10, 20, 30, 40}, {0, 0, 2, 2}}, 1920, 1080, {960, 540}),
              (std::vector<Rect>{{4, 9, 17, 22}, {0, 0, 2, 2}}));
}

TEST(MipLevel, PicksSmallestLevelStillLargeEnough) {
    struct Case {
        std::uint32_t levels, w, h;
        OutputSize out;
        bool rotated, view;
        std::uint32_t level;
    };
    const Case cases[] = {
        {12, 3840, 2160, {1920, 1080}, false, true, 1},
        {12, 3840, 2160, {1280, 720}, false, true, 1},
        {12, 3840, 2160, {960, 540}, false, true, 2},
        {12, 3840, 2160, {3840, 2160}, false, true, 0},
        {12, 3840, 2160, {1920, 1080}, false, false, 0},
        {1, 3840, 2160, {100, 100}, false, true, 0},
        {2, 3840, 2160, {100, 100}, false, true, 1},
        {12, 2160, 3840, {1920, 1080}, true, true, 1},
        {12, 2160, 3840, {1920, 1080}, false, true, 0},
        {3, 4096, 4096, {2, 2}, false, true, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_mip_level(c.levels, c.w, c.h, c.out, c.rotated, c.view), c.level)
            << c.w << "x" << c.h << " -> " << c.out.width << "x" << c.out.height;
}

}  // namespace
}  // namespace zanur::capture
