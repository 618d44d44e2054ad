// The encoder thread's steps, driven on the test's thread with encoders that log their calls.
#include <gtest/gtest.h>

#include "host/video/encoder_worker.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur::host::video {
namespace {

using namespace std::chrono_literals;
using testing::FakeFactory;
using testing::solid_frame;

EncoderSettings h264(std::int64_t bitrate = 2'000'000) {
    EncoderSettings s;
    s.target_bitrate = bitrate;
    s.refresh_bitrate = 0;
    s.frame_rate = 30;
    return s;
}

struct Bench {
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
    SubscriberPtr subscriber = std::make_shared<VideoSubscriber>();
    Instant now = Clock::now();
    EncoderWorker worker;

    explicit Bench(EncoderSettings settings = h264())
        : worker(WorkerSetup{0, now, settings, factory, shared}) {
        shared->add(subscriber);
    }
    bool send(std::vector<EncoderMessage> batch) { return worker.handle_batch(std::move(batch), now); }
    bool frame(const capture::FramePtr& f, std::uint64_t at = 0) { return send({EncoderMessage::new_frame(f, at)}); }
    std::vector<EncodedFramePtr> units() {
        std::vector<EncodedFramePtr> out;
        for (auto& item : subscriber->take_all())
            if (auto* u = std::get_if<VideoUnit>(&item)) out.push_back(u->frame);
        return out;
    }
    std::vector<std::string> failures() {
        std::vector<std::string> out;
        for (auto& item : subscriber->take_all())
            if (auto* f = std::get_if<VideoFailure>(&item)) out.push_back(f->text);
        return out;
    }
    // Runs every timed wake-up until the settle check ends; returns the encodes it caused.
    std::size_t settle() {
        const std::size_t before = factory->log->encode_count();
        for (int i = 0; i < 100 && worker.probe_armed(); ++i) {
            now = *worker.next_deadline(now);
            worker.on_wake(now);
        }
        return factory->log->encode_count() - before;
    }
};

TEST(EncoderWorker, OnlyTheNewestFrameOfABatchIsEncodedUnderTheNewestSettings) {
    Bench b;
    ASSERT_TRUE(b.send({EncoderMessage::new_frame(solid_frame(64, 64, 1), 10),
                        EncoderMessage::new_settings(h264(3'000'000)), EncoderMessage::new_frame(solid_frame(64, 64, 2), 20),
                        EncoderMessage::new_settings(h264(4'000'000)), EncoderMessage::new_frame(solid_frame(64, 64, 3), 30)}));
    auto& log = *b.factory->log;
    ASSERT_EQ(log.encodes.size(), 1u);
    EXPECT_EQ(log.encodes[0].first_byte, 3);
    ASSERT_EQ(log.created.size(), 1u);
    EXPECT_EQ(log.created[0].bitrate, 4'000'000u);
    auto units = b.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0]->keyframe);
    EXPECT_EQ(units[0]->capture_time, 30u);
}

TEST(EncoderWorker, RateChangesKeepTheEncoderWhileLayerChangesRecreateItAtOnce) {
    Bench b;
    b.frame(solid_frame(64, 64, 1));
    auto changed = h264(5'000'000);
    changed.frame_rate = 500;
    b.send({EncoderMessage::new_settings(changed)});
    auto& log = *b.factory->log;
    EXPECT_EQ(log.created.size(), 1u);
    EXPECT_EQ(log.bitrates, std::vector<std::uint32_t>{5'000'000});
    EXPECT_EQ(log.fps, std::vector<std::uint32_t>{240});
    EXPECT_EQ(log.encodes.size(), 1u);  // no keyframe, nothing re-encoded

    changed.temporal_layers = 2;
    b.send({EncoderMessage::new_settings(changed), EncoderMessage::keyframe()});
    ASSERT_EQ(log.created.size(), 2u);
    EXPECT_EQ(log.created[1].temporal_layers, 2);
    ASSERT_EQ(log.encodes.size(), 2u);  // the last frame again, once, as a keyframe
    EXPECT_TRUE(log.encodes[1].keyframe);
}

TEST(EncoderWorker, AnUnchangedPictureIsEncodedOnlyForAKeyframe) {
    Bench b;
    b.frame(solid_frame(64, 64, 7));
    b.frame(solid_frame(64, 64, 7));
    EXPECT_EQ(b.factory->log->encode_count(), 1u);
    b.send({EncoderMessage::new_frame(solid_frame(64, 64, 7), 5), EncoderMessage::keyframe()});
    ASSERT_EQ(b.factory->log->encode_count(), 2u);
    EXPECT_TRUE(b.factory->log->encodes[1].keyframe);
    // A keyframe request alone re-submits the last frame.
    b.send({EncoderMessage::keyframe()});
    EXPECT_EQ(b.factory->log->encode_count(), 3u);
}

// A busy encoder may leave a frame untaken; on a still screen no later frame comes to replace it,
// so the worker gives it again by itself, and an unchanged picture that arrives meanwhile is
// encoded rather than skipped as "nothing changed".
TEST(EncoderWorker, AFrameTheEncoderLeftUntakenIsGivenAgain) {
    {
        Bench b;
        b.factory->log->refused_encodes = 3;
        ASSERT_TRUE(b.frame(solid_frame(64, 64, 7), 10));
        EXPECT_TRUE(b.units().empty());
        for (int i = 0; i < 10 && b.factory->log->encode_count() == 0; ++i) {
            const auto at = b.worker.next_deadline(b.now);
            ASSERT_TRUE(at) << "the untaken frame is waited for by nothing";
            EXPECT_LE(*at - b.now, RESUBMIT_AFTER);
            b.now = *at;
            b.worker.on_wake(b.now);
        }
        EXPECT_EQ(b.factory->log->refused_encodes, 0);
        ASSERT_EQ(b.factory->log->encodes.size(), 1u);
        EXPECT_EQ(b.factory->log->encodes[0].first_byte, 7);
        const auto units = b.units();
        ASSERT_EQ(units.size(), 1u);
        EXPECT_TRUE(units[0]->keyframe);
        EXPECT_EQ(units[0]->capture_time, 10u);
    }
    {
        Bench b;
        b.factory->log->refused_encodes = 1;
        ASSERT_TRUE(b.frame(solid_frame(64, 64, 7), 10));
        ASSERT_TRUE(b.frame(solid_frame(64, 64, 7, 0, 2), 20));  // the same picture, before the retry
        ASSERT_EQ(b.factory->log->encodes.size(), 1u);
        EXPECT_EQ(b.units().size(), 1u);
    }
}

// An encoder stops counting a frame as pending after half a second; a unit that comes out later
// is still collected by the thread's own wake-ups (with the overlay on, no settle check would).
TEST(EncoderWorker, AUnitThatComesOutAfterTheEncoderStoppedCountingItIsCollected) {
    auto settings = h264();
    settings.overlay_refresh = true;
    Bench b(settings);
    b.factory->log->deliver_later = true;
    b.factory->log->hide_pending = true;
    ASSERT_TRUE(b.frame(solid_frame(64, 64, 7), 10));
    std::vector<EncodedFramePtr> units;
    for (int i = 0; i < 10 && units.empty(); ++i) {
        const auto at = b.worker.next_deadline(b.now);
        ASSERT_TRUE(at) << "nothing will collect the unit still inside the encoder";
        EXPECT_LE(*at - b.now, LATE_OUTPUT_POLL);
        b.now = *at;
        b.worker.on_wake(b.now);
        units = b.units();
    }
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0]->keyframe);
    EXPECT_FALSE(b.worker.next_deadline(b.now)) << "still polling with nothing owed";
}

// The overlay reads its tiles from the picture behind each unit. A key frame that comes out after
// the encoder stopped counting it (a loaded machine) must still name that picture: on a still
// screen no later unit would, and the overlay would have nothing to read from for good.
TEST(EncoderWorker, AUnitThatComesOutLateStillNamesItsPicture) {
    auto settings = h264();
    settings.overlay_refresh = true;
    settings.track_tiles = true;
    Bench b(settings);
    b.factory->log->deliver_later = true;
    b.factory->log->hide_pending = true;
    std::vector<std::uint8_t> pixels(200 * 130 * 4, 9);
    ASSERT_TRUE(b.frame(testing::rgba_frame(pixels, 200, 130), 10));
    std::vector<EncodedFramePtr> units;
    for (int i = 0; i < 10 && units.empty(); ++i) {
        const auto at = b.worker.next_deadline(b.now);
        ASSERT_TRUE(at);
        b.now = *at;
        b.worker.on_wake(b.now);
        units = b.units();
    }
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0]->keyframe);
    ASSERT_TRUE(units[0]->tiles);
    EXPECT_EQ(*units[0]->tiles, (std::vector<std::uint8_t>{0xFF, 0x0F}));
    ASSERT_TRUE(units[0]->frame_ref) << "the overlay would have no picture to read the tiles from";
    const auto* read = units[0]->frame_ref->pixels();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, pixels);
}

TEST(EncoderWorker, EncodedSizes) {
    struct Case {
        std::uint32_t w, h;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    const Case cases[] = {
        {5120, 2880, std::pair{3840u, 2160u}}, {7680, 1, std::nullopt}, {641, 361, std::pair{640u, 360u}},
        {1, 100, std::nullopt}, {3840, 2161, std::pair{3840u, 2160u}},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded_size(c.w, c.h), c.size) << c.w << "×" << c.h;

    Bench b;
    b.frame(solid_frame(5120, 2880, 9));
    b.frame(solid_frame(7680, 2, 9, 0, 2));
    auto& log = *b.factory->log;
    ASSERT_EQ(log.encodes.size(), 1u);
    EXPECT_EQ(log.encodes[0].width, 3840u);
    EXPECT_EQ(log.encodes[0].height, 2160u);
    EXPECT_EQ(log.encodes[0].first_byte, 9);
}

TEST(EncoderWorker, TheThirdEncodeErrorEndsEncodingForEverySubscriber) {
    Bench b;
    auto other = std::make_shared<VideoSubscriber>();
    b.shared->add(other);
    b.factory->log->failing_encodes = 2;
    b.frame(solid_frame(64, 64, 1));
    b.frame(solid_frame(64, 64, 2));
    EXPECT_TRUE(b.failures().empty());
    EXPECT_FALSE(b.worker.disabled());
    b.frame(solid_frame(64, 64, 3));  // succeeds: the count clears
    b.factory->log->failing_encodes = 3;
    b.frame(solid_frame(64, 64, 4));
    b.frame(solid_frame(64, 64, 5));
    b.frame(solid_frame(64, 64, 6));
    EXPECT_EQ(b.failures(), std::vector<std::string>{"encodeur h264-420 : encodeur : panne simulée"});
    EXPECT_EQ(other->take_all().size(), 2u);  // its unit, then the failure
    EXPECT_TRUE(b.worker.disabled());
    b.frame(solid_frame(64, 64, 7));
    EXPECT_EQ(b.factory->log->encode_count(), 1u);
    // New settings with another layer count bring a new encoder.
    auto two = h264();
    two.temporal_layers = 2;
    b.send({EncoderMessage::new_settings(two)});
    EXPECT_FALSE(b.worker.disabled());
    EXPECT_EQ(b.factory->log->encode_count(), 2u);
}

TEST(EncoderWorker, AFailedCreationIsReportedOnce) {
    Bench b;
    b.factory->log->fail_creation = true;
    b.frame(solid_frame(64, 64, 1));
    b.frame(solid_frame(64, 64, 2));
    EXPECT_EQ(b.failures(), std::vector<std::string>{"création de l'encodeur h264-420 : non pris en charge : pas ici"});
}

TEST(EncoderWorker, ASubscriberThatStopsReadingResumesAtTheNextKeyframe) {
    Bench b;
    auto reader = std::make_shared<VideoSubscriber>();
    b.shared->add(reader);
    for (int i = 0; i < 61; ++i) {
        b.frame(solid_frame(64, 64, std::uint8_t(i + 1)));
        reader->take_all();
    }
    // The 61st unit found 60 waiting: they were dropped and the display waits for a keyframe.
    EXPECT_TRUE(b.subscriber->take_all().empty());
    EXPECT_TRUE(b.subscriber->waiting_for_keyframe(0));
    b.frame(solid_frame(64, 64, 200));
    auto units = b.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0]->keyframe);
    EXPECT_FALSE(b.subscriber->waiting_for_keyframe(0));
    EXPECT_EQ(reader->take_all().size(), 1u);  // the reader was never held back
}

TEST(EncoderWorker, AStopInTheBatchEndsWithoutEncoding) {
    Bench b;
    EXPECT_FALSE(b.send({EncoderMessage::new_frame(solid_frame(64, 64, 1), 0), EncoderMessage::stop()}));
    EXPECT_EQ(b.factory->log->encode_count(), 0u);
}

TEST(EncoderWorker, UnitsDeliveredLaterCarryTheirFramesCaptureTime) {
    Bench b;
    b.factory->log->deliver_later = true;
    b.frame(solid_frame(64, 64, 1), 111);
    EXPECT_TRUE(b.units().empty());
    ASSERT_TRUE(b.worker.next_deadline(b.now).has_value());
    b.now += 2ms;
    b.worker.on_wake(b.now);
    auto units = b.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]->capture_time, 111u);
}

TEST(EncoderWorker, TrackedTilesNameTheChangedBlocks) {
    auto settings = h264();
    settings.track_tiles = true;
    Bench b(settings);
    std::vector<std::uint8_t> pixels(200 * 130 * 4, 0);
    b.frame(testing::rgba_frame(pixels, 200, 130));
    auto first = b.units();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0]->tiles);
    // 4 × 3 tiles, all changed: 12 bits.
    EXPECT_EQ(*first[0]->tiles, (std::vector<std::uint8_t>{0xFF, 0x0F}));
    ASSERT_TRUE(first[0]->frame_ref);
    pixels[(100 * 200 + 70) * 4] = 1;  // in block (64..96, 96..128): tile column 1, row 1
    b.frame(testing::rgba_frame(pixels, 200, 130, 0, 2));
    auto second = b.units();
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(second[0]->tiles);
    EXPECT_EQ(*second[0]->tiles, (std::vector<std::uint8_t>{0x20, 0x00}));
}

TEST(EncoderWorker, ASettledPictureIsRefinedWithinItsTokenBudget) {
    Bench b;
    b.frame(solid_frame(640, 480, 1));
    ASSERT_TRUE(b.worker.probe_armed());
    const Instant submitted = b.now;
    EXPECT_EQ(*b.worker.next_deadline(b.now), submitted + SETTLE_DELAY);
    // No quality estimate: one pass per token, 250 ms after the last frame, then every 200 ms.
    EXPECT_EQ(b.settle(), 8u);
    EXPECT_EQ(b.now, submitted + SETTLE_DELAY + 7 * REFINE_EVERY + REFINE_EVERY);
    // A change below 0.5 % of the picture refills nothing: a single pass.
    std::vector<std::uint8_t> pixels(640 * 480 * 4, 1);
    pixels[0] = 2;
    b.frame(testing::rgba_frame(pixels, 640, 480, 0, 2));
    EXPECT_EQ(b.settle(), 1u);
}

TEST(EncoderWorker, AChangingPictureIsNotRefined) {
    Bench b;
    for (int i = 0; i < 10; ++i) {
        b.frame(solid_frame(64, 64, std::uint8_t(i + 1)));
        b.now += 100ms;
        b.worker.on_wake(b.now);
    }
    EXPECT_EQ(b.factory->log->encode_count(), 10u);
}

TEST(EncoderWorker, OverlayRefreshTurnsRefinementOff) {
    auto settings = h264();
    settings.overlay_refresh = true;
    Bench b(settings);
    b.frame(solid_frame(64, 64, 1));
    EXPECT_FALSE(b.worker.probe_armed());
}

TEST(EncoderWorker, ASharperTrialEncoderIsAdoptedWhenItGainsEnoughQuality) {
    auto settings = h264(1'000'000);
    settings.refresh_bitrate = 2'000'000;
    Bench b(settings);
    b.factory->log->qualities = {30.0, 33.0};  // the encoder in force, then the trial
    b.frame(solid_frame(64, 64, 1));
    b.now = *b.worker.next_deadline(b.now);
    b.worker.on_wake(b.now);
    auto& log = *b.factory->log;
    ASSERT_EQ(log.created.size(), 2u);
    EXPECT_EQ(log.created[1].bitrate, 2'000'000u * 30 * 8 / 14);  // the higher candidate
    EXPECT_EQ(log.bitrates.back(), 1'000'000u);                    // then back to the target
    auto units = b.units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[1]->refined);
    EXPECT_FALSE(b.worker.probe_armed());
}

}  // namespace
}  // namespace zanur::host::video
