// Datagram batches: the plain socket's one-call batches on loopback, with and without
// segmentation offload, and the one-at-a-time batches every other socket inherits.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include "link/asio_udp_socket.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;

std::shared_ptr<AsioUdpSocket> loopback_socket(asio::io_context& io, bool offload = false) {
    auto s = AsioUdpSocket::bind(io.get_executor(), UdpEndpoint(asio::ip::make_address("127.0.0.1"), 0), offload);
    EXPECT_TRUE(s) << s.error();
    return *s;
}

// Receives until `count` datagrams came or the socket stays empty; loopback delivers at once.
std::vector<std::vector<std::uint8_t>> receive_all(QuicUdpSocket& socket, std::size_t count, std::size_t slot_size,
                                                   UdpEndpoint& source) {
    std::vector<std::vector<std::uint8_t>> buffers(16, std::vector<std::uint8_t>(slot_size));
    std::vector<ReceiveSlot> slots(buffers.size());
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = buffers[i];
    std::vector<std::vector<std::uint8_t>> got;
    for (int calls = 0; got.size() < count && calls < 1000; ++calls) {
        auto filled = socket.try_receive_batch(slots);
        if (!filled) continue;
        for (std::size_t i = 0; i < *filled; ++i) {
            source = slots[i].datagram.source;
            for_each_datagram(slots[i], [&](std::span<const std::uint8_t> d) { got.emplace_back(d.begin(), d.end()); });
        }
    }
    return got;
}

// Sender and receiver with segmentation offload (when the kernel has it) or without.
class AsioUdpBatch : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Offload, AsioUdpBatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "offload" : "plain"; });

// Runs of equal sizes (cut by the kernel with offload), sizes that change on every datagram,
// a shorter datagram that ends a run, and a second address in the middle of a run.
std::vector<std::vector<std::uint8_t>> mixed_payloads() {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::size_t i = 0; i < 150; ++i) payloads.emplace_back(i + 1, static_cast<std::uint8_t>(i));
    for (std::size_t i = 0; i < 200; ++i) payloads.emplace_back(1200, static_cast<std::uint8_t>(i));
    payloads.emplace_back(700, 0x70);
    for (std::size_t i = 0; i < 70; ++i) payloads.emplace_back(1452, static_cast<std::uint8_t>(i * 3));
    return payloads;
}

TEST_P(AsioUdpBatch, ManyDatagramsGoAndComeInOrderWithTheirSource) {
    asio::io_context io;
    auto a = loopback_socket(io, GetParam());
    auto b = loopback_socket(io, GetParam());
    auto c = loopback_socket(io, GetParam());
    const UdpEndpoint to = *b->local_address();
    // More than one system call's worth.
    const auto payloads = mixed_payloads();
    std::vector<OutgoingDatagram> batch;
    for (const auto& p : payloads) batch.push_back(OutgoingDatagram{to, p});
    // One datagram for another address inside a run of equal ones.
    const std::vector<std::uint8_t> elsewhere(1200, 0xee);
    batch.insert(batch.begin() + 200, OutgoingDatagram{*c->local_address(), elsewhere});

    const BatchSent sent = a->try_send_batch(batch);
    EXPECT_EQ(sent.sent, batch.size());
    EXPECT_FALSE(sent.error);

    UdpEndpoint source;
    EXPECT_EQ(receive_all(*b, payloads.size(), 65536, source), payloads);
    EXPECT_EQ(source, *a->local_address());
    EXPECT_EQ(receive_all(*c, 1, 65536, source), std::vector<std::vector<std::uint8_t>>{elsewhere});
    std::vector<std::uint8_t> spare(16);
    std::vector<ReceiveSlot> one_slot{{spare, {}}};
    auto empty = b->try_receive_batch(one_slot);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), asio::error::would_block);
}

// With offload on both sides, a run of equal datagrams crosses loopback as one buffer: fewer
// slots than datagrams, and the datagrams cut back out of them are the ones sent.
TEST(AsioUdpOffload, ARunOfEqualDatagramsArrivesJoinedAndIsCutBack) {
    asio::io_context io;
    auto a = loopback_socket(io, true);
    auto b = loopback_socket(io, true);
    if (!a->sends_segments()) GTEST_SKIP() << "no segmentation offload in this kernel";
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::size_t i = 0; i < 20; ++i) payloads.emplace_back(1000, static_cast<std::uint8_t>(i));
    payloads.emplace_back(10, 0x10);
    std::vector<OutgoingDatagram> batch;
    for (const auto& p : payloads) batch.push_back(OutgoingDatagram{*b->local_address(), p});
    ASSERT_EQ(a->try_send_batch(batch).sent, batch.size());
    EXPECT_TRUE(a->sends_segments());

    std::vector<std::uint8_t> buffer(65536);
    std::vector<ReceiveSlot> slots{{buffer, {}}};
    std::vector<std::vector<std::uint8_t>> got;
    std::size_t joined = 0;
    for (int calls = 0; got.size() < payloads.size() && calls < 1000; ++calls) {
        auto filled = b->try_receive_batch(slots);
        if (!filled) continue;
        if (slots[0].datagram.segment) ++joined;
        for_each_datagram(slots[0], [&](std::span<const std::uint8_t> d) { got.emplace_back(d.begin(), d.end()); });
    }
    EXPECT_EQ(got, payloads);
    EXPECT_GE(joined, 1u);
}

TEST(AsioUdpSlot, ADatagramLargerThanItsSlotIsDroppedAndTheNextOnesKept) {
    asio::io_context io;
    auto a = loopback_socket(io);
    auto b = loopback_socket(io);
    const UdpEndpoint to = *b->local_address();
    const std::vector<std::uint8_t> big(20, 1), small(5, 2), last(8, 3);
    const std::vector<OutgoingDatagram> batch{{to, big}, {to, small}, {to, last}};
    EXPECT_EQ(a->try_send_batch(batch).sent, 3u);

    UdpEndpoint source;
    const auto got = receive_all(*b, 3, 8, source);
    EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{small, last}));
}

// A socket without batches of its own: sends succeed until `send_room` runs out; receives
// hand out the queued datagrams.
class OneAtATimeSocket final : public QuicUdpSocket {
public:
    std::size_t send_room = 0;
    std::deque<std::vector<std::uint8_t>> queued;
    std::vector<std::size_t> sent_sizes;

    std::string debug_text() const override { return "fake"; }
    boost::system::error_code try_send(const UdpEndpoint&, std::span<const std::uint8_t> bytes) override {
        if (send_room == 0) return asio::error::would_block;
        --send_room;
        sent_sizes.push_back(bytes.size());
        return {};
    }
    Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) override {
        if (queued.empty()) return err(boost::system::error_code(asio::error::would_block));
        const auto d = queued.front();
        queued.pop_front();
        std::copy(d.begin(), d.end(), buffer.begin());
        return ReceivedDatagram{d.size(), UdpEndpoint()};
    }
    int native_handle() override { return -1; }
    Result<UdpEndpoint, boost::system::error_code> local_address() const override { return UdpEndpoint(); }
    void close() override {}
};

TEST(DefaultUdpBatch, SendsInOrderUntilTheSocketWouldBlock) {
    OneAtATimeSocket socket;
    socket.send_room = 2;
    const std::vector<std::uint8_t> one(1), two(2), three(3);
    const std::vector<OutgoingDatagram> batch{{{}, one}, {{}, two}, {{}, three}};
    const BatchSent r = socket.try_send_batch(batch);
    EXPECT_EQ(r.sent, 2u);
    EXPECT_EQ(r.error, asio::error::would_block);
    EXPECT_EQ(socket.sent_sizes, (std::vector<std::size_t>{1, 2}));
}

TEST(DefaultUdpBatch, ReceivesWhatIsQueuedThenReportsWouldBlock) {
    OneAtATimeSocket socket;
    socket.queued = {{1, 2}, {3}};
    std::vector<std::uint8_t> b0(4), b1(4), b2(4);
    std::vector<ReceiveSlot> slots{{b0, {}}, {b1, {}}, {b2, {}}};
    auto first = socket.try_receive_batch(slots);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 2u);
    EXPECT_EQ(slots[0].datagram.size, 2u);
    EXPECT_EQ(slots[1].datagram.size, 1u);
    EXPECT_EQ(b1[0], 3);
    auto second = socket.try_receive_batch(slots);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), asio::error::would_block);
}

}  // namespace
}  // namespace zanur::link::test
