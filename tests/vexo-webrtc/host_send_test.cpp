// Frame pieces, timing records, which messages may use the data channels, the receive window
// and the sent-frame tracker.
#include <gtest/gtest.h>

#include "vexo-webrtc/host_send.hpp"

namespace zanur::webrtc {
namespace {

using namespace std::chrono_literals;

Bytes message_of(std::size_t size) {
    Bytes m(size);
    for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return m;
}

TEST(HostSend, PiecesCutAtTheirLimitAndRejoin) {
    struct Case { std::size_t size; std::optional<std::size_t> pieces; std::size_t last_data; };
    const Case cases[] = {
        {1, 1, 1}, {16'375, 1, 16'375}, {16'376, 2, 1}, {16'768'000, 1024, 16'375}, {16'768'001, std::nullopt, 0},
        {0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const Bytes message = message_of(c.size);
        const auto pieces = split_pieces(0xA1B2C3D4, message);
        ASSERT_EQ(pieces.has_value(), c.pieces.has_value()) << c.size;
        if (!pieces) continue;
        ASSERT_EQ(pieces->size(), *c.pieces) << c.size;
        EXPECT_EQ(pieces->back().size(), piece_header + c.last_data);
        Bytes joined;
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            const Bytes& p = (*pieces)[i];
            ASSERT_LE(p.size(), max_piece);
            EXPECT_EQ(p[0], 1);
            EXPECT_EQ((Bytes{p.begin() + 1, p.begin() + 5}), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
            EXPECT_EQ(p[5] << 8 | p[6], static_cast<int>(i));
            EXPECT_EQ(static_cast<std::size_t>(p[7] << 8 | p[8]), pieces->size());
            joined.insert(joined.end(), p.begin() + piece_header, p.end());
        }
        EXPECT_EQ(joined, message);
    }
}

TEST(HostSend, TimingRecord) {
    EXPECT_EQ(encode_record13(1, 5), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(encode_record13(0xFFFFFFFF, -9), (Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encode_record13(7, 0x0102030405060708),
              (Bytes{2, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(HostSend, WhichMessagesMayUseTheDataChannels) {
    auto with_code = [](std::uint8_t code, std::string_view body = "", std::size_t size = 0) {
        Bytes m{code};
        for (char ch : body) m.push_back(static_cast<std::uint8_t>(ch));
        if (size) m.resize(size, 'x');
        return m;
    };
    struct Case { Bytes message; Direction mode; bool stream; const char* what; };
    const Case cases[] = {
        {{}, Direction::HostToController, true, "empty"},
        {{}, Direction::ControllerToHost, true, "empty"},
        {with_code(33), Direction::HostToController, false, "probe answer out"},
        {with_code(33, "", 4096), Direction::HostToController, false, "4,096 bytes"},
        {with_code(33, "", 4097), Direction::HostToController, true, "4,097 bytes"},
        {with_code(18), Direction::HostToController, true, "input never goes out"},
        {with_code(18, "", 4097), Direction::ControllerToHost, true, "4,097 bytes in"},
        {with_code(18), Direction::ControllerToHost, false, "input"},
        {with_code(21), Direction::ControllerToHost, false, "21"},
        {with_code(22), Direction::ControllerToHost, false, "22"},
        {with_code(23), Direction::ControllerToHost, false, "23"},
        {with_code(25), Direction::ControllerToHost, false, "frame acknowledgement"},
        {with_code(32), Direction::ControllerToHost, false, "probe"},
        {with_code(33), Direction::ControllerToHost, true, "probe answer in"},
        {with_code(24), Direction::ControllerToHost, true, "24"},
        {with_code(20, R"({"keyframe":true})"), Direction::ControllerToHost, false, "keyframe request"},
        {with_code(20, R"( {"keyframe" : true} )"), Direction::ControllerToHost, false, "with white space"},
        {with_code(20, R"({"keyframe":true,"x":1})"), Direction::ControllerToHost, true, "another member"},
        {with_code(20, R"({"keyframe":1})"), Direction::ControllerToHost, true, "number"},
        {with_code(20, R"({"keyframe":false})"), Direction::ControllerToHost, true, "false"},
        {with_code(20, R"([true])"), Direction::ControllerToHost, true, "not an object"},
        {with_code(20, "{\"keyframe\":true"), Direction::ControllerToHost, true, "broken JSON"},
        {with_code(20, R"({"keyframe":true})"), Direction::HostToController, true, "JSON out"},
    };
    for (const auto& c : cases) EXPECT_EQ(requires_stream(c.message, c.mode), c.stream) << c.what;
}

TEST(HostSend, ReceiveWindowHoldsUntilResetAndRefusesOverflow) {
    const Instant t0{};
    ReceiveWindow window;
    EXPECT_FALSE(window_deadline(window).has_value());
    Bytes a = message_of(200'000), b = message_of(62'144), c{9};
    EXPECT_EQ(buffer_message(window, a, t0), BufferResult::Held);
    EXPECT_EQ(buffer_message(window, b, t0 + 1s), BufferResult::Held) << "exactly 262,144 bytes";
    EXPECT_EQ(window_deadline(window), t0 + 2s) << "from the first message";
    EXPECT_FALSE(window_expired(window, t0 + 1999ms));
    EXPECT_TRUE(window_expired(window, t0 + 2s));
    EXPECT_EQ(buffer_message(window, c, t0 + 1s), BufferResult::Rejected) << "one byte more";

    ReceiveWindow fresh;
    Bytes x{1}, y{2}, z{3};
    buffer_message(fresh, x, t0);
    buffer_message(fresh, y, t0);
    const auto held = window_reset(fresh);
    EXPECT_EQ(held, (std::vector<Bytes>{{1}, {2}}));
    EXPECT_FALSE(window_deadline(fresh).has_value());
    EXPECT_EQ(buffer_message(fresh, z, t0), BufferResult::PassedThrough);
    EXPECT_EQ(z, Bytes{3}) << "handed back untouched";
}

TEST(HostSend, TrackerFindsFramesOvertakenByALaterAcknowledgement) {
    const Instant t{std::chrono::seconds(100)};
    SentFrameTracker tracker;
    for (std::uint32_t id : {1u, 2u, 3u}) track_sent(tracker, id);
    ack_until(tracker, 3, t);
    EXPECT_EQ(tracked_ids(tracker), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(earliest_deadline(tracker), t + 30ms);
    ack_until(tracker, 1, t + 10ms);
    EXPECT_EQ(tracked_ids(tracker), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(expired_ids(tracker, t + 29ms).empty());
    EXPECT_EQ(expired_ids(tracker, t + 30ms), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(tracked_ids(tracker).empty());

    // An earlier deadline is kept when a later acknowledgement comes.
    track_sent(tracker, 10);
    track_sent(tracker, 11);
    track_sent(tracker, 12);
    ack_until(tracker, 11, t);
    ack_until(tracker, 12, t + 20ms);
    EXPECT_EQ(earliest_deadline(tracker), t + 30ms);
    ack_until(tracker, 99, t + 25ms);  // not tracked: nothing changes
    EXPECT_EQ(tracked_ids(tracker), (std::vector<std::uint32_t>{10}));

    SentFrameTracker full;
    for (std::uint32_t id = 1; id <= 257; ++id) track_sent(full, id);
    const auto ids = tracked_ids(full);
    ASSERT_EQ(ids.size(), 256u);
    EXPECT_EQ(ids.front(), 2u) << "the 257th pushes out the oldest";
}

}  // namespace
}  // namespace zanur::webrtc
