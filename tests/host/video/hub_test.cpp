// Codec negotiation and the video hub, with encoders that log their calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fixtures/eventually.hpp"
#include "host/video/hub.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur::host::video {
namespace {

using namespace std::chrono_literals;
using testing::FakeFactory;
using testing::EncodeCall;
using testing::solid_frame;
using Codecs = std::vector<std::string>;

TEST(ChooseCodec, Table) {
    struct Case {
        const char* name;
        Codecs host;
        std::map<std::string, std::uint64_t> blocked;
        std::vector<Codecs> peers;
        std::string chosen;
    };
    const Case cases[] = {
        {"no peer", {"h264-420"}, {}, {}, ""},
        {"common to all", {"hevc-444", "h264-420"}, {}, {{"h264-420", "hevc-444"}, {"h264-420"}}, "h264-420"},
        {"host order wins", {"hevc-444", "h264-420"}, {}, {{"h264-420", "hevc-444"}}, "hevc-444"},
        {"blocked is avoided", {"hevc-444", "h264-420"}, {{"hevc-444", 2000}}, {{"h264-420", "hevc-444"}}, "h264-420"},
        {"block has expired", {"hevc-444", "h264-420"}, {{"hevc-444", 1000}}, {{"h264-420", "hevc-444"}}, "hevc-444"},
        {"blocked but only one", {"hevc-444", "h264-420"}, {{"hevc-444", 2000}}, {{"hevc-444"}}, "hevc-444"},
        {"h264 peers among others", {"hevc-444", "h264-420"}, {}, {{"h264-420"}, {"hevc-444"}, {"h264-420", "vp9-420"}}, "h264-420"},
        {"most listed", {"hevc-444", "h264-420"}, {}, {{"vp9-420"}, {"hevc-444"}}, "hevc-444"},
        {"tie goes to the earlier", {"vp9-444", "hevc-444"}, {}, {{"hevc-444"}, {"vp9-444"}}, "vp9-444"},
        {"nothing in common with the host", {"h264-420"}, {}, {{"vp9-420"}}, ""},
        {"byte for byte", {"h264-420"}, {}, {{"H264-420"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_codec(c.host, c.blocked, c.peers, 1500), c.chosen) << c.name;
}

PeerVideoParams peer(std::int64_t target, std::int64_t refresh = 0, Codecs codecs = {"h264-420"}, bool overlay = false) {
    return PeerVideoParams{std::move(codecs), target, refresh, 30, overlay};
}

struct Hub {
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    Instant now = Clock::now();
    std::shared_ptr<VideoHub> hub;
    explicit Hub(std::vector<std::uint8_t> codecs = {0}) {
        HubOptions options;
        options.clock = [this] { return now; };
        hub = start_pipeline(factory, codecs, std::make_shared<CodecPolicy>(), now, options);
    }
};

using zanur::test::eventually;

TEST(VideoHub, NegotiatesOneSettingForAllServedPeers) {
    Hub h;
    auto a = h.hub->join(1, peer(8'000'000, 2'000'000, {"h264-420"}, true));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->outcome(), Outcome::Created);
    EXPECT_EQ(a->settings().temporal_layers, 1);
    EXPECT_TRUE(a->settings().overlay_refresh);
    auto b = h.hub->join(2, peer(1'000'000, 0));
    ASSERT_TRUE(b);
    const auto s = *h.hub->current_settings();
    EXPECT_EQ(s.target_bitrate, 2'000'000);  // at most twice the smallest
    EXPECT_EQ(s.refresh_bitrate, 0);
    EXPECT_EQ(s.temporal_layers, 2);
    EXPECT_TRUE(s.track_tiles);
    EXPECT_FALSE(s.overlay_refresh);
}

TEST(VideoHub, PeersThatCannotBeServedGetNoVideo) {
    Hub h({1, 0});
    EXPECT_FALSE(h.hub->join(1, peer(0)));  // no bitrate
    EXPECT_FALSE(h.hub->current_settings());
    auto a = h.hub->join(2, peer(1'000'000, 0, {"hevc-444", "h264-420"}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->settings().codec, 1);
    EXPECT_FALSE(h.hub->join(3, peer(1'000'000, 0, {"vp9-420"})));
    EXPECT_EQ(h.hub->current_settings()->codec, 1);  // the hevc peer keeps its codec
    // An update that leaves the peer without the codec in force.
    EXPECT_EQ(a->update(peer(1'000'000, 0, {"vp9-420"})).outcome, Outcome::Stopped);
    EXPECT_FALSE(h.hub->current_settings());
}

TEST(VideoHub, ALowerLayerCountWaitsTenSeconds) {
    Hub h;
    auto a = h.hub->join(1, peer(1'000'000));
    auto b = h.hub->join(2, peer(1'000'000));
    EXPECT_EQ(h.hub->current_settings()->temporal_layers, 2);
    b.reset();
    EXPECT_EQ(h.hub->current_settings()->temporal_layers, 2);
    h.now += 9s;
    h.hub->submit_frame(solid_frame(64, 64, 1), 0);
    EXPECT_EQ(h.hub->current_settings()->temporal_layers, 2);
    ASSERT_TRUE(eventually([&] { return h.factory->log->encode_count() == 1; }));
    h.now += 1s;
    h.hub->submit_frame(solid_frame(64, 64, 2), 0);  // a frame applies the held drop
    EXPECT_EQ(h.hub->current_settings()->temporal_layers, 1);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard g(h.factory->log->lock);
        return h.factory->log->created.size() == 2 && h.factory->log->created[1].temporal_layers == 1;
    }));

}

TEST(VideoHub, FramesReachTheirDisplaysEncoderOnceAndUnitsEverySubscriber) {
    Hub h;
    auto a = h.hub->join(1, peer(1'000'000));
    auto b = h.hub->join(2, peer(1'000'000));
    const auto frame = solid_frame(64, 64, 5, 1);
    h.hub->submit_frame(frame, 42);
    h.hub->submit_frame(frame, 43);
    std::vector<VideoOutput> got;
    ASSERT_TRUE(eventually([&] {
        for (auto& item : a->subscriber()->take_all()) got.push_back(std::move(item));
        return !got.empty();
    }));
    const auto& unit = std::get<VideoUnit>(got[0]).frame;
    EXPECT_EQ(unit->display, 1);
    EXPECT_EQ(unit->capture_time, 42u);
    EXPECT_TRUE(unit->keyframe);
    std::vector<VideoOutput> got_b;
    ASSERT_TRUE(eventually([&] {
        for (auto& item : b->subscriber()->take_all()) got_b.push_back(std::move(item));
        return !got_b.empty();
    }));
    // The next frame's unit comes next: a unit of the same frame again would have come before it.
    h.hub->submit_frame(solid_frame(64, 64, 6, 1), 44);
    ASSERT_TRUE(eventually([&] {
        for (auto& item : a->subscriber()->take_all()) got.push_back(std::move(item));
        return got.size() >= 2;
    }));
    EXPECT_EQ(std::get<VideoUnit>(got[1]).frame->capture_time, 44u);
    EXPECT_EQ(h.factory->log->encode_count(), 2u);
    ASSERT_TRUE(eventually([&] {
        for (auto& item : b->subscriber()->take_all()) got_b.push_back(std::move(item));
        return got_b.size() >= 2;
    }));
    EXPECT_EQ(got_b.size(), 2u);
}

TEST(VideoHub, UnchangedParamsLeaveTheEncodersAlone) {
    Hub h;
    auto a = h.hub->join(1, peer(1'000'000));
    h.hub->submit_frame(solid_frame(64, 64, 5), 1);
    ASSERT_TRUE(eventually([&] { return h.factory->log->encode_count() == 1; }));
    EXPECT_EQ(a->update(peer(1'000'000)).outcome, Outcome::Updated);
    EXPECT_EQ(a->update(peer(3'000'000)).outcome, Outcome::Updated);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(h.factory->log->lock);
        return h.factory->log->bitrates == std::vector<std::uint32_t>{3'000'000};
    }));
}

TEST(VideoHub, LeavingTheLastPeerStopsTheSession) {
    Hub h;
    auto a = h.hub->join(1, peer(1'000'000));
    h.hub->submit_frame(solid_frame(64, 64, 5), 1);
    a.reset();
    EXPECT_FALSE(h.hub->current_settings());
    h.hub->submit_frame(solid_frame(64, 64, 6), 2);  // dropped: no session
    // A peer that joins later starts a session of its own, and its first frame is encoded with
    // nothing of the dropped one before it.
    auto b = h.hub->join(2, peer(1'000'000));
    h.hub->submit_frame(solid_frame(64, 64, 7), 3);
    const auto encoded = [&](std::uint8_t value) {
        std::lock_guard g(h.factory->log->lock);
        const auto& e = h.factory->log->encodes;
        return std::any_of(e.begin(), e.end(), [&](const EncodeCall& c) { return c.first_byte == value; });
    };
    ASSERT_TRUE(eventually([&] { return encoded(7); }));
    EXPECT_FALSE(encoded(6));
    EXPECT_LE(h.factory->log->encode_count(), 2u);
}

}  // namespace
}  // namespace zanur::host::video
