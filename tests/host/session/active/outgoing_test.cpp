#include "host/session/active/outgoing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/channel/wire.hpp"

namespace zanur::host::session::active {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keys that seal for the host and a mirror that opens what it sealed.
struct Keys {
    vexo::channel::ChannelKeys host;
    vexo::channel::ChannelKeys reader;
    Keys() {
        for (std::size_t i = 0; i < host.send_key.size(); ++i) host.send_key.data()[i] = std::uint8_t(i + 1);
        reader.receive_key = host.send_key;
    }
};

// The messages in the write buffer's unwritten tail, opened in order.
std::vector<Bytes> open_all(const Outgoing& out, vexo::channel::ChannelKeys& reader) {
    vexo::channel::FrameReader r;
    r.max_payload = vexo::channel::max_payload_after_auth;
    r.append(std::span(out.unwritten(), out.unwritten_size()));
    std::vector<Bytes> messages;
    for (;;) {
        auto f = vexo::channel::decode_frame(r);
        EXPECT_TRUE(f.ok());
        if (!f.ok() || !*f) break;
        auto plain = vexo::channel::open(reader, (*f)->payload);
        EXPECT_TRUE(plain.ok());
        if (plain.ok()) messages.push_back(*plain);
    }
    return messages;
}

// Records what the image stream hands to the link, with a backlog the test sets.
struct RecordingStream final : ImageStreamSink {
    std::uint64_t backlog = 0;
    std::vector<Bytes> records;
    std::uint64_t queued_bytes() override { return backlog; }
    void send(Bytes record) override { records.push_back(std::move(record)); }
};

TEST(Outgoing, PieceSizeFollowsTheDeliveryRate) {
    struct Case {
        std::optional<double> rate;
        std::size_t cap, want;
    };
    for (const Case c : {Case{std::nullopt, 65'536, 65'536}, Case{100'000, 65'536, 16'384},
                         Case{1'000'000, 65'536, 50'000}, Case{1'000'000, 32'768, 32'768}, Case{0, 65'536, 16'384},
                         Case{-5, 65'536, 16'384}, Case{std::nan(""), 65'536, 16'384}, Case{1e300, 65'536, 65'536}})
        EXPECT_EQ(piece_size(c.rate, c.cap), c.want) << (c.rate ? *c.rate : -1);
}

TEST(Outgoing, FrameIsCutIntoFlaggedPiecesAndTheLastCarriesTheId) {
    Bytes frame(70'000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(i * 7);
    auto pieces = cut_frame(9, frame, nullptr, 65'536, nullptr);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].message.size(), 65'538u);
    EXPECT_EQ(pieces[1].message.size(), 4'466u);
    EXPECT_EQ(pieces[0].message[0], 24);
    EXPECT_EQ(pieces[0].message[1], 1);
    EXPECT_EQ(pieces[1].message[1], 2);
    EXPECT_FALSE(pieces[0].frame_id);
    EXPECT_EQ(pieces[1].frame_id, 9u);
    Bytes joined(pieces[0].message.begin() + 2, pieces[0].message.end());
    joined.insert(joined.end(), pieces[1].message.begin() + 2, pieces[1].message.end());
    EXPECT_EQ(joined, frame);
    EXPECT_EQ(cut_frame(1, Bytes(10), nullptr, 65'536, nullptr).at(0).message[1], 3);
    EXPECT_TRUE(cut_frame(1, Bytes{}, nullptr, 65'536, nullptr).empty());
}

// A frame whose tail is shared with other sessions is cut at the same places as the same bytes
// in one buffer; its pieces point into the tail instead of copying it.
TEST(Outgoing, ASharedTailIsCutLikeOneBufferAndNotCopied) {
    struct Case {
        std::size_t head, tail, piece;
    };
    for (const Case c : {Case{21, 70'000, 65'536}, Case{21, 0, 16'384}, Case{0, 40'000, 16'384},
                         Case{40'000, 10, 16'384}, Case{16'384, 16'384, 16'384}, Case{16'383, 1, 16'384}}) {
        Bytes head(c.head), whole;
        for (std::size_t i = 0; i < c.head; ++i) head[i] = std::uint8_t(i * 3);
        auto tail = std::make_shared<Bytes>(c.tail);
        for (std::size_t i = 0; i < c.tail; ++i) (*tail)[i] = std::uint8_t(i * 5 + 1);
        whole = head;
        whole.insert(whole.end(), tail->begin(), tail->end());
        const auto shared = cut_frame(3, head, tail, c.piece, nullptr);
        const auto plain = cut_frame(3, whole, nullptr, c.piece, nullptr);
        ASSERT_EQ(shared.size(), plain.size()) << c.head << " + " << c.tail;
        for (std::size_t k = 0; k < shared.size(); ++k) {
            Bytes bytes;
            shared[k].append_to(bytes);
            EXPECT_EQ(bytes, plain[k].message) << c.head << " + " << c.tail << ", piece " << k;
            EXPECT_EQ(shared[k].size(), bytes.size());
            EXPECT_EQ(shared[k].frame_id, plain[k].frame_id);
            EXPECT_LE(shared[k].message.size(), 2 + c.head);
            if (shared[k].shared_size != 0) {
                EXPECT_EQ(shared[k].shared.get(), tail.get());
            }
        }
    }
}

// Sealed or on the image stream, a piece with a shared tail reaches the controller whole.
TEST(Outgoing, PiecesWithASharedTailReachTheControllerWhole) {
    Bytes head{1, 2, 3};
    auto tail = std::make_shared<Bytes>(40'000, 9);
    Bytes whole = head;
    whole.insert(whole.end(), tail->begin(), tail->end());
    const auto joined = [](const std::vector<Bytes>& messages, std::size_t skip) {
        Bytes bytes;
        for (const Bytes& m : messages) bytes.insert(bytes.end(), m.begin() + std::ptrdiff_t(skip), m.end());
        return bytes;
    };

    ratectl::LinkEstimator estimator;
    Outgoing sealed(estimator);
    Keys k;
    sealed.queue_frame(1, head, tail, false, 0);
    ASSERT_TRUE(sealed.fill_write_buffer(k.host, 0).ok());
    EXPECT_EQ(joined(open_all(sealed, k.reader), 2), whole);

    Outgoing streamed(estimator);
    streamed.bind_image_stream();
    streamed.queue_frame(2, head, tail, false, 0);
    RecordingStream stream;
    streamed.pump_image_stream(&stream, 0);
    EXPECT_EQ(joined(stream.records, 6), whole);
}

TEST(Outgoing, ControlMessagesGoBeforeQueuedFramePieces) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    Keys k;
    out.queue_frame(1, Bytes(100'000, 0xAB), nullptr, false, 0);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 0).ok());  // one 65,538-byte piece fills the buffer
    ASSERT_TRUE(out.queue_message(Bytes{20, '{', '}'}));
    out.on_written(out.unwritten_size(), 1'000);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 1'000).ok());
    k.reader.receive_counter = 1;  // the first piece was already written and read
    auto messages = open_all(out, k.reader);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Bytes{20, '{', '}'}));
    EXPECT_EQ(messages[1][0], 24);
    EXPECT_EQ(messages[1][1], 2) << "the frame's last piece follows the control message";
}

TEST(Outgoing, ControlQueueIsBounded) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    std::size_t queued = 0;
    while (out.queue_message(Bytes(64 * 1024, 20))) ++queued;
    EXPECT_EQ(queued * 64 * 1024, CONTROL_QUEUE_MAX_BYTES);
    Outgoing small(estimator);
    std::size_t count = 0;
    while (small.queue_message(Bytes{20})) ++count;
    EXPECT_EQ(count, CONTROL_QUEUE_MAX_MESSAGES);
}

TEST(Outgoing, PacingSpreadsPiecesAtTheRate) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    Keys k;
    out.set_pacing(true, 100'000);
    const auto before = k.host.send_counter;
    out.queue_frame(1, Bytes(3 * 16'384, 1), nullptr, false, 0);  // no rate sample yet: one piece of 49,154
    out.queue_frame(2, Bytes(16'384, 2), nullptr, false, 0);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 0).ok());
    EXPECT_EQ(k.host.send_counter - before, 1u);
    out.on_written(out.unwritten_size(), 10);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 0).ok());
    // 49,154 bytes at 100,000 B/s: the next piece is due at 491,540 µs, 10 ms early allowed.
    EXPECT_EQ(out.pacing_wakeup(), 491'540);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 481'539).ok());
    EXPECT_EQ(out.frame_pieces_queued(), 1u);
    ASSERT_TRUE(out.fill_write_buffer(k.host, 481'540).ok());
    EXPECT_EQ(out.frame_pieces_queued(), 0u);
    EXPECT_FALSE(out.pacing_wakeup());
}

TEST(Outgoing, LegacyFrameIsAcknowledgedLocallyOnlyOnceEverythingIsWritten) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    Keys k;
    ASSERT_TRUE(out.queue_message(Bytes{17, 1, 2, 3}));
    out.set_pending_local_ack(4);
    estimator.on_frame_sent(4, 4, 0, false);
    EXPECT_FALSE(out.local_ack(0)) << "the control queue still holds it";
    ASSERT_TRUE(out.fill_write_buffer(k.host, 0).ok());
    EXPECT_FALSE(out.on_written(out.unwritten_size() - 1, 100));
    EXPECT_TRUE(out.on_written(1, 200));
    EXPECT_EQ(out.local_ack(200), 4u);
    EXPECT_FALSE(out.local_ack_pending());
    EXPECT_FALSE(out.local_ack(300));
}

TEST(Outgoing, SealingErrorEndsTheFill) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    Keys k;
    k.host.send_counter = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(out.queue_message(Bytes{20, 'x'}));
    EXPECT_FALSE(out.fill_write_buffer(k.host, 0).ok());
    EXPECT_EQ(out.unwritten_size(), 0u);
}

TEST(Outgoing, ABoundImageStreamTakesTheFramesAsLengthPrefixedPieces) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    Keys k;
    out.bind_image_stream();
    out.queue_frame(7, Bytes(40'000, 3), nullptr, false, 0);  // no rate sample: pieces of 32 KiB at most
    ASSERT_TRUE(out.fill_write_buffer(k.host, 0).ok());
    EXPECT_EQ(out.unwritten_size(), 0u);  // nothing of the frame in the sealed stream
    RecordingStream stream;
    out.pump_image_stream(&stream, 0);
    ASSERT_EQ(stream.records.size(), 2u);
    const auto length = [](const Bytes& r) { return (r[0] << 24) | (r[1] << 16) | (r[2] << 8) | r[3]; };
    EXPECT_EQ(length(stream.records[0]), 32'768 + 2);
    EXPECT_EQ(stream.records[0].size(), 4u + 32'768 + 2);
    EXPECT_EQ(stream.records[0][4], 24);
    EXPECT_EQ(stream.records[0][5], 1);  // first piece
    EXPECT_EQ(length(stream.records[1]), 40'000 - 32'768 + 2);
    EXPECT_EQ(stream.records[1][5], 2);  // last piece
    EXPECT_EQ(out.image_stream_pieces_queued(), 0u);
}

TEST(Outgoing, TheImageStreamWaitsForItsBacklogAndItsPace) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    out.bind_image_stream();
    out.queue_frame(1, Bytes(16'384, 1), nullptr, false, 0);
    out.queue_frame(2, Bytes(16'384, 2), nullptr, false, 0);
    RecordingStream stream;
    stream.backlog = IMAGE_STREAM_BACKLOG + 1;
    out.pump_image_stream(&stream, 1'000);
    EXPECT_TRUE(stream.records.empty());
    EXPECT_EQ(out.image_stream_retry(), 3'000);  // polled again 2 ms later

    stream.backlog = IMAGE_STREAM_BACKLOG;
    out.set_pacing(true, 100'000);
    out.pump_image_stream(&stream, 3'000);
    // 16,386 bytes at 100,000 B/s: the next piece is due 163,860 µs later, at most 10 ms early.
    ASSERT_EQ(stream.records.size(), 1u);
    EXPECT_EQ(out.image_stream_retry(), 166'860);
    out.pump_image_stream(&stream, 156'859);
    EXPECT_EQ(stream.records.size(), 1u);
    out.pump_image_stream(&stream, 156'860);
    EXPECT_EQ(stream.records.size(), 2u);
    EXPECT_FALSE(out.image_stream_retry());
}

// What still waits in the session for the image stream counts ahead of the next frame, piece by
// piece as the stream takes them; the sealed byte stream's pieces do not.
TEST(Outgoing, TheImageStreamCountsTheBytesItHasNotHandedOverYet) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    out.queue_frame(1, Bytes(5'000, 1), nullptr, false, 0);
    EXPECT_EQ(out.image_stream_bytes_queued(), 0u);

    out.bind_image_stream();
    EXPECT_EQ(out.image_stream_bytes_queued(), 0u);
    out.queue_frame(2, Bytes(40'000, 2), nullptr, false, 0);  // pieces of 32,768 + 2 and 7,232 + 2 bytes
    out.queue_frame(3, Bytes(1'000, 3), nullptr, false, 0);
    EXPECT_EQ(out.image_stream_bytes_queued(), 40'000u + 1'000u + 3u * 2u);

    RecordingStream stream;
    out.set_pacing(true, 100'000);  // one piece now, the next 0.33 s later
    out.pump_image_stream(&stream, 0);
    ASSERT_EQ(stream.records.size(), 1u);
    EXPECT_EQ(out.image_stream_bytes_queued(), 7'232u + 1'000u + 2u * 2u);
    out.set_pacing(false, 0);
    out.pump_image_stream(&stream, 1);
    EXPECT_EQ(out.image_stream_bytes_queued(), 0u);
}

TEST(Outgoing, WithoutALinkTheImageStreamPiecesAreDropped) {
    ratectl::LinkEstimator estimator;
    Outgoing out(estimator);
    out.bind_image_stream();
    out.queue_frame(1, Bytes(100, 1), nullptr, false, 0);
    out.pump_image_stream(nullptr, 0);
    EXPECT_EQ(out.image_stream_pieces_queued(), 0u);
}

}  // namespace
}  // namespace zanur::host::session::active
