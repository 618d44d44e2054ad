// Relay frames, the relay's error texts and the relayed socket's framing and filtering, over a
// plain loopback socket that plays the relay.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "link/relay/frame.hpp"
#include "link/relay/relay_error.hpp"
#include "link/relay/relay_udp_socket.hpp"
#include "link/udp_errors.hpp"

namespace zanur::link::relay {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

TEST(RelayFrame, EncodesKindLengthAndPayload) {
    EXPECT_EQ(*encode_frame(5, {}), (Bytes{5, 0, 0}));
    const Bytes payload{1, 2, 3};
    EXPECT_EQ(*encode_frame(2, payload), (Bytes{2, 0, 3, 1, 2, 3}));
    const Bytes largest(65'535, 7);
    const auto frame = encode_frame(1, largest);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 65'538u);
    EXPECT_EQ((*frame)[1], 0xFF);
    EXPECT_EQ((*frame)[2], 0xFF);
    EXPECT_FALSE(encode_frame(1, Bytes(65'536, 7)));
}

TEST(RelayFrame, DecodesExactlyOneFrame) {
    const Bytes frame{4, 0, 2, 9, 8};
    const auto d = decode_frame(frame);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, 4);
    EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()), (Bytes{9, 8}));
    EXPECT_TRUE(decode_frame(Bytes{5, 0, 0}));
    EXPECT_FALSE(decode_frame(Bytes{5, 0}));                 // header cut short
    EXPECT_FALSE(decode_frame(Bytes{4, 0, 2, 9, 8, 7}));     // one byte too many
    EXPECT_FALSE(decode_frame(Bytes{4, 0, 2, 9}));           // one byte too few
}

TEST(RelayError, Texts) {
    const struct {
        RelayError error;
        std::string text;
    } cases[] = {
        {MalformedToken{}, "relay token is malformed"},
        {NotAPeer{}, "device key is not a peer of the relay token"},
        {Denied{}, "relay denied"},
        {Timeout{RelayPhase::Challenge}, "relay timeout (Challenge)"},
        {Timeout{RelayPhase::Pairing}, "relay timeout (Pairing)"},
        {Timeout{RelayPhase::Quic}, "relay timeout (Quic)"},
        {Socket{"invalid relay server name"}, "relay socket: invalid relay server name"},
        {RelayedQuic{Closed{0x0801, true}}, "relayed quic: " + link::display_text(LinkError(Closed{0x0801, true}))},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

// A relayed socket connected to a loopback socket that plays the relay.
struct RelayedPair {
    RelayedPair() : relay(io, UdpEndpoint(asio::ip::address_v4::loopback(), 0)) {
        auto s = std::make_shared<asio::ip::udp::socket>(io, UdpEndpoint(asio::ip::address_v4::loopback(), 0));
        s->connect(relay.local_endpoint());
        local = s->local_endpoint();
        socket = std::make_unique<RelayUdpSocket>(relay.local_endpoint(), s, tag);
    }
    // The next datagram the relay gets.
    Bytes relay_receives() {
        Bytes buffer(70'000);
        const auto n = relay.receive(asio::buffer(buffer));
        buffer.resize(n);
        return buffer;
    }
    // Waits until the socket has something, then takes one datagram (or the error).
    Result<ReceivedDatagram, boost::system::error_code> receive(Bytes& buffer) {
        for (int i = 0; i < 200; ++i) {
            auto d = socket->try_receive(buffer);
            if (d || !is_would_block(d.error())) return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return socket->try_receive(buffer);
    }

    asio::io_context io;
    asio::ip::udp::socket relay;
    UdpEndpoint local;
    SessionTag tag{1, 2, 3, 4, 5, 6, 7, 8};
    std::unique_ptr<RelayUdpSocket> socket;
};

TEST(RelayUdpSocket, SendsEachDatagramAsOneTaggedDataFrame) {
    RelayedPair p;
    const Bytes datagram(1'200, 0xAB);
    // The destination QUIC names is ignored: the relay gets everything.
    ASSERT_FALSE(p.socket->try_send(UdpEndpoint(asio::ip::make_address("192.0.2.9"), 4433), datagram));
    const auto frame = p.relay_receives();
    ASSERT_EQ(frame.size(), 1'211u);
    EXPECT_EQ(frame[0], 5);
    EXPECT_EQ((frame[1] << 8) | frame[2], 1'208);
    EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 11), Bytes(p.tag.begin(), p.tag.end()));
    EXPECT_EQ(Bytes(frame.begin() + 11, frame.end()), datagram);

    EXPECT_FALSE(p.socket->try_send(p.local, {}));  // nothing to send is a success
    EXPECT_TRUE(p.socket->try_send(p.local, Bytes(65'528, 1)));
    EXPECT_FALSE(p.socket->try_send(p.local, Bytes(1, 1)));
    EXPECT_EQ(p.relay_receives().size(), 12u);  // the refused one never left
    EXPECT_EQ(p.socket->debug_text().rfind("RelayUdpSocket", 0), 0u);
}

TEST(RelayUdpSocket, DeliversOnlyDataFramesWithItsTag) {
    RelayedPair p;
    const Bytes tag(p.tag.begin(), p.tag.end());
    auto frame = [&](std::uint8_t kind, std::size_t length_field, const Bytes& tag_bytes, const Bytes& rest) {
        Bytes f{kind, static_cast<std::uint8_t>(length_field >> 8), static_cast<std::uint8_t>(length_field)};
        f.insert(f.end(), tag_bytes.begin(), tag_bytes.end());
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    };
    const Bytes other_tag{9, 9, 9, 9, 9, 9, 9, 9};
    // Dropped, in this order: another tag, a kind-4 frame, a length field off by one, a length
    // field of 7 (shorter than the tag), then a good one, an empty one and a last good one.
    const Bytes sent[] = {
        frame(5, 11, other_tag, {1, 2, 3}), frame(4, 11, tag, {1, 2, 3}), frame(5, 12, tag, {1, 2, 3}),
        frame(5, 7, Bytes(tag.begin(), tag.begin() + 7), {}), frame(5, 11, tag, {4, 5, 6}), frame(5, 8, tag, {}),
        frame(5, 9, tag, {7}),
    };
    for (const auto& d : sent) p.relay.send_to(asio::buffer(d), p.local);
    Bytes buffer(2'048);
    const Bytes expected[] = {{4, 5, 6}, {}, {7}};
    for (const auto& e : expected) {
        auto d = p.receive(buffer);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->source, p.relay.local_endpoint());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(d->size)), e);
    }
}

TEST(RelayUdpSocket, ReadsOnAfterAnIcmpRefusal) {
    RelayedPair p;
    const auto relay_address = p.relay.local_endpoint();
    p.relay.close();
    // The closed port answers with ICMP port unreachable; the connected socket reports it once.
    ASSERT_FALSE(p.socket->try_send(relay_address, Bytes{1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::ip::udp::socket relay(p.io, relay_address);
    const Bytes tag(p.tag.begin(), p.tag.end());
    Bytes good{5, 0, 9};
    good.insert(good.end(), tag.begin(), tag.end());
    good.push_back(42);
    relay.send_to(asio::buffer(good), p.local);
    Bytes buffer(2'048);
    auto d = p.receive(buffer);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->size, 1u);
    EXPECT_EQ(buffer[0], 42);
}

}  // namespace
}  // namespace zanur::link::relay
