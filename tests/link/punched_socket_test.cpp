// The punched socket on loopback: probes of its token are answered and never reach QUIC,
// other punch packets are swallowed, everything else passes with its source.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>

#include "link/nat/punched_socket.hpp"
#include "link/udp_errors.hpp"

namespace zanur::link::nat {
namespace {

namespace asio = boost::asio;
using Datagram = std::vector<std::uint8_t>;

struct PunchedPair {
    explicit PunchedPair(bool gated = false) : peer(io, UdpEndpoint(asio::ip::address_v4::loopback(), 0)) {
        auto s = std::make_shared<asio::ip::udp::socket>(io, UdpEndpoint(asio::ip::address_v4::loopback(), 0));
        local = s->local_endpoint();
        socket = std::make_unique<PunchedSocket>(s, token, gated);
        peer.non_blocking(true);
    }
    // What reaches QUIC within a short while (nothing when only punch packets came).
    std::optional<Datagram> quic_receives() {
        Datagram buffer(2'048);
        for (int i = 0; i < 40; ++i) {
            auto d = socket->try_receive(buffer);
            if (d) {
                EXPECT_EQ(d->source, peer.local_endpoint());
                buffer.resize(d->size);
                return buffer;
            }
            EXPECT_TRUE(is_would_block(d.error())) << d.error().message();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    std::vector<Datagram> peer_receives() {
        std::vector<Datagram> out;
        Datagram buffer(2'048);
        boost::system::error_code ec;
        for (;;) {
            const auto n = peer.receive(asio::buffer(buffer), 0, ec);
            if (ec) break;
            out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return out;
    }

    asio::io_context io;
    asio::ip::udp::socket peer;
    UdpEndpoint local;
    PunchToken token{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    std::unique_ptr<PunchedSocket> socket;
};

TEST(PunchedSocket, AnswersAValidProbeOnceAndHidesItFromQuic) {
    PunchedPair p;
    const auto probe = probe_packet(p.token);
    p.peer.send_to(asio::buffer(probe), p.local);
    EXPECT_FALSE(p.quic_receives());
    const auto replies = p.peer_receives();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(*reply_packet(probe, p.token), replies[0]);
    EXPECT_EQ(replies[0].size(), 27u);
    EXPECT_EQ(replies[0][10], 2);
}

TEST(PunchedSocket, SwallowsOtherPunchPacketsAndPassesTheRest) {
    PunchedPair p;
    PunchToken other = p.token;
    other[0] = 8;
    auto reply = probe_packet(p.token);
    reply[10] = 2;
    const Datagram magic_only{'Z', 'A', 'N', 'U', 'R', '-', 'P', 'C', 'H', '1'};
    for (const auto& d : {probe_packet(other), reply, magic_only}) p.peer.send_to(asio::buffer(d), p.local);
    const Datagram short_one{1, 2, 3};
    const Datagram quic_like(1'200, 0x40);
    p.peer.send_to(asio::buffer(short_one), p.local);
    p.peer.send_to(asio::buffer(quic_like), p.local);
    EXPECT_EQ(p.quic_receives(), short_one);
    EXPECT_EQ(p.quic_receives(), quic_like);
    EXPECT_TRUE(p.peer_receives().empty());
}

// The hole-punched path is gated: QUIC hears a sender only after its probe with the token. The
// LAN path is not: a controller there opens QUIC without probing.
TEST(PunchedSocket, AGatedSocketHearsOnlySendersThatProbedWithTheToken) {
    const Datagram quic_like(1'200, 0x40);
    for (const bool gated : {true, false}) {
        PunchedPair p(gated);
        PunchToken other = p.token;
        other[0] = 8;
        p.peer.send_to(asio::buffer(quic_like), p.local);
        p.peer.send_to(asio::buffer(probe_packet(other)), p.local);  // a probe for another request admits no one
        p.peer.send_to(asio::buffer(quic_like), p.local);
        if (gated) {
            EXPECT_FALSE(p.quic_receives());
        } else {
            EXPECT_EQ(p.quic_receives(), quic_like);
            EXPECT_EQ(p.quic_receives(), quic_like);
        }
        p.peer.send_to(asio::buffer(probe_packet(p.token)), p.local);
        p.peer.send_to(asio::buffer(quic_like), p.local);
        EXPECT_EQ(p.quic_receives(), quic_like) << gated;
        EXPECT_EQ(p.peer_receives().size(), 1u) << gated;  // the valid probe's reply
    }
}

TEST(PunchedSocket, SendsToTheGivenDestinationAndShrugsOffIcmp) {
    PunchedPair p;
    const Datagram d(600, 1);
    EXPECT_FALSE(p.socket->try_send(p.peer.local_endpoint(), d));
    ASSERT_EQ(p.peer_receives(), std::vector<Datagram>{d});
    // A send to a closed port draws an ICMP answer; neither the send nor the next read fails.
    asio::ip::udp::socket closed(p.io, UdpEndpoint(asio::ip::address_v4::loopback(), 0));
    const auto closed_address = closed.local_endpoint();
    closed.close();
    EXPECT_FALSE(p.socket->try_send(closed_address, d));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.peer.send_to(asio::buffer(d), p.local);
    EXPECT_EQ(p.quic_receives(), d);
    EXPECT_EQ(p.socket->debug_text().rfind("PunchedSocket { local: 127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace zanur::link::nat
