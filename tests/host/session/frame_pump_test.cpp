// The session's reader pump and its payload limit: a limit raised while a read waits applies to
// the frame that read brings.
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/strand.hpp>

#include "common/runtime.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/duplex_support.hpp"
#include "host/session/frame_pump.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Counts the reads the pump starts, so the test knows when one is waiting, and keeps the size of
// the buffers they read into.
class CountedReads final : public test::ForwardingTransport {
public:
    using ForwardingTransport::ForwardingTransport;
    std::atomic<int> reads{0};
    std::atomic<std::size_t> largest_buffer{0};
    std::atomic<std::size_t> last_buffer{0};

    asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        largest_buffer.store(std::max(largest_buffer.load(), out.size()));
        last_buffer.store(out.size());
        reads.fetch_add(1);
        co_return co_await ForwardingTransport::read_some(out);
    }
};

// [length of type and payload, 4 bytes big-endian][type][payload]
std::vector<std::uint8_t> frame_bytes(std::uint8_t type, std::size_t payload_size) {
    const auto length = static_cast<std::uint32_t>(payload_size + 1);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
    out.resize(out.size() + payload_size, 0x5A);
    return out;
}

TEST(FramePump, LimitRaisedWhileAReadWaitsAppliesToTheFrameItBrings) {
    Runtime rt;
    const auto strand = asio::make_strand(rt.context().get_executor());
    auto [inner, controller] = test::make_duplex(strand);
    auto transport = std::make_shared<CountedReads>(std::move(inner));
    host::session::FramePump pump(strand, transport, vexo::channel::max_payload_before_auth);

    // The session asks for a frame before its acceptance; the pump's read waits.
    EXPECT_FALSE(pump.try_take());
    ASSERT_TRUE(test::eventually([&] { return transport->reads.load() >= 1; }));

    // Accepted: the limit rises, then the controller's first message is a large one.
    pump.set_max_payload(vexo::channel::max_payload_after_auth);
    controller.send(frame_bytes(0x10, 5000));

    std::optional<host::session::PumpItem> item;
    ASSERT_TRUE(test::eventually([&] { return (item = pump.try_take()).has_value(); }));
    auto* frame = std::get_if<vexo::channel::Frame>(&*item);
    ASSERT_TRUE(frame) << (std::holds_alternative<host::session::ReadFailure>(*item)
                               ? std::get<host::session::ReadFailure>(*item).text
                               : std::string("end of stream"));
    EXPECT_EQ(frame->type, 0x10);
    EXPECT_EQ(frame->payload.size(), 5000u);
    pump.stop();
}

// A stranger's connection costs a small read buffer whatever it sends: a host keeps hundreds of
// them waiting for their proofs. The buffer grows to a whole read chunk only once the peer may
// send larger frames, at its acceptance.
TEST(FramePump, ReadBufferGrowsOnlyOnceLargerFramesAreAllowed) {
    constexpr std::size_t stranger_buffer = 4'608;  // the largest frame a stranger may send, and a little more
    constexpr std::size_t read_chunk = 65'536;
    Runtime rt;
    const auto strand = asio::make_strand(rt.context().get_executor());
    auto [inner, controller] = test::make_duplex(strand);
    auto transport = std::make_shared<CountedReads>(std::move(inner));
    host::session::FramePump pump(strand, transport, vexo::channel::max_payload_before_auth);

    // Before its acceptance the peer sends the largest frame it may, then half of another.
    EXPECT_FALSE(pump.try_take());
    controller.send(frame_bytes(0x10, vexo::channel::max_payload_before_auth));
    std::optional<host::session::PumpItem> item;
    ASSERT_TRUE(test::eventually([&] { return (item = pump.try_take()).has_value(); }));
    ASSERT_TRUE(std::holds_alternative<vexo::channel::Frame>(*item));
    const auto second = frame_bytes(0x10, vexo::channel::max_payload_before_auth);
    const auto half = second.begin() + static_cast<std::ptrdiff_t>(second.size() / 2);
    controller.send(std::vector<std::uint8_t>(second.begin(), half));
    EXPECT_FALSE(pump.try_take());
    ASSERT_TRUE(test::eventually([&] { return transport->reads.load() >= 3; }));
    EXPECT_LE(transport->largest_buffer.load(), stranger_buffer);

    // Accepted: once the frame under way is in, the next reads go into a whole read chunk.
    pump.set_max_payload(vexo::channel::max_payload_after_auth);
    controller.send(std::vector<std::uint8_t>(half, second.end()));
    ASSERT_TRUE(test::eventually([&] {
        (void)pump.try_take();
        return transport->last_buffer.load() == read_chunk;
    })) << "the buffer stayed at " << transport->last_buffer.load() << " bytes";
    pump.stop();
}

TEST(FramePump, FrameAboveTheLimitBeforeAcceptanceIsARefusedRead) {
    Runtime rt;
    const auto strand = asio::make_strand(rt.context().get_executor());
    auto [transport, controller] = test::make_duplex(strand);
    host::session::FramePump pump(strand, std::move(transport), vexo::channel::max_payload_before_auth);
    controller.send(frame_bytes(0x10, vexo::channel::max_payload_before_auth + 1));

    std::optional<host::session::PumpItem> item;
    ASSERT_TRUE(test::eventually([&] { return (item = pump.try_take()).has_value(); }));
    EXPECT_TRUE(std::holds_alternative<host::session::ReadFailure>(*item));
    pump.stop();
}

}  // namespace
}  // namespace zanur
