#include "host/session/active/image_path.hpp"

#include <gtest/gtest.h>

#include "host/session/active/active_state.hpp"
#include "host/session/active/active_support.hpp"

namespace zanur {
namespace {

using Fixture = test::ActiveFixture;
using host::capture::FramePtr;
using host::session::active::ImageMode;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t H = 64;

// Each frame has a width of its own, so that a job's result tells which frame it encoded.
std::uint32_t width_of(std::uint64_t sequence) { return 16 * std::uint32_t(sequence + 4); }

// A frame of screen 0 put among the latest frames, as the capture does before it tells the
// sessions.
FramePtr put(Fixture& f, std::uint64_t sequence) {
    capture::CapturedFrame image;
    image.width = width_of(sequence);
    image.height = H;
    image.sequence = sequence;
    image.pixels.assign(std::size_t(image.width) * H * 4, std::uint8_t(sequence * 40));
    auto frame = std::make_shared<const host::capture::ScreenFrame>(std::move(image), 0, std::nullopt);
    f.kit.context->services.capture.latest->put(frame);
    return frame;
}

// A frame published as the capture does: put among the latest frames, then noted by the session.
std::weak_ptr<const host::capture::ScreenFrame> publish(Fixture& f, std::uint64_t sequence, Clock::time_point now) {
    FramePtr frame = put(f, sequence);
    host::session::active::on_captured_frame(*f.s, frame, now);
    return frame;
}

// Starts a job if one may start and, when one did (it runs at once here), hands its result back
// to the session: the width of the frame it encoded, or nothing when no job started.
std::optional<std::uint32_t> run_job(Fixture& f, Clock::time_point now) {
    host::session::active::start_job(*f.s, now);
    if (!f.s->image.job) return std::nullopt;
    auto result = f.s->image.job->try_recv();
    if (!result) return std::nullopt;
    std::shared_ptr<host::session::active::JobResult> done = std::move(*result);
    const std::uint32_t width = done->meta.source_width;
    host::session::active::on_job_done(*f.s, std::move(done), now);
    f.s->image.next_job = now;  // the pace is not what these tests look at
    return width;
}

struct ModeCase {
    const char* name;
    ImageMode mode;
};

void set_mode(Fixture& f, ImageMode mode) {
    f.s->image.frames_negotiated = true;
    f.s->image.tile_mode = mode == ImageMode::Tile;
}

// Frames that come while the session cannot start a job are only noted: the session keeps none
// of them (each older one is gone as soon as the capture replaces it), and the job that starts
// later encodes the newest.
TEST(ImagePath, AJobTakesTheNewestFrameOfSeveralThatCameWhileItWaited) {
    for (const ModeCase& c : {ModeCase{"tiles", ImageMode::Tile}, ModeCase{"scaled", ImageMode::Scaled}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        set_mode(f, c.mode);
        const auto now = Clock::now();
        f.s->image.next_job = now + std::chrono::hours(1);  // busy: no job may start yet
        std::vector<std::weak_ptr<const host::capture::ScreenFrame>> frames;
        for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
            frames.push_back(publish(f, sequence, now));
            host::session::active::start_job(*f.s, now);
            EXPECT_FALSE(f.s->image.job);
        }
        EXPECT_TRUE(frames[0].expired());
        EXPECT_TRUE(frames[1].expired());
        EXPECT_EQ(frames[2].use_count(), 1);  // the latest frames' own reference only
        ASSERT_EQ(f.s->image.pending_frames.size(), 1u);

        f.s->image.next_job = now;
        EXPECT_EQ(run_job(f, now), width_of(3));
        EXPECT_TRUE(f.s->image.pending_frames.empty());
    }
}

// A job takes the newest frame, which may be newer than the note that started it: that frame's
// own note then sends nothing again (sending a frame twice makes an empty update), while a
// refresh does. A note whose frame the capture no longer has is let go.
TEST(ImagePath, ANoteOfAFrameSentAlreadyStartsNoJobButARefreshDoes) {
    Fixture f;
    set_mode(f, ImageMode::Tile);
    const auto now = Clock::now();
    (void)publish(f, 1, now);
    ASSERT_EQ(run_job(f, now), width_of(1));

    (void)publish(f, 2, now);
    const FramePtr third = put(f, 3);
    EXPECT_EQ(run_job(f, now), width_of(3));
    host::session::active::on_captured_frame(*f.s, third, now);
    EXPECT_FALSE(run_job(f, now));
    EXPECT_TRUE(f.s->image.pending_frames.empty());

    f.s->image.force_full = true;  // as a key-frame request does
    host::session::active::refresh_all(*f.s, now);
    EXPECT_EQ(run_job(f, now), width_of(3));

    (void)publish(f, 4, now);
    f.kit.context->services.capture.latest->clear();  // the capture stopped meanwhile
    EXPECT_FALSE(run_job(f, now));
    EXPECT_TRUE(f.s->image.pending_frames.empty());
}

}  // namespace
}  // namespace zanur
