// What a server endpoint makes of client Initials before it makes a connection: the admission's
// verdicts at its limits, and Retry tokens as a real ngtcp2 client takes and returns them.
#include <gtest/gtest.h>

#include <string_view>

#include <boost/asio/ip/address_v4.hpp>

#include "link/handshake_admission.hpp"
#include "link/quic_core.hpp"
#include "link/retry_tokens.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::address;
using boost::asio::ip::address_v4;

address client_ip(std::uint32_t last) { return address_v4(0x0a000000 + last); }

TEST(HandshakeAdmission, VerdictsAtTheLimits) {
    AcceptLimits limits;
    limits.handshakes = 6;
    limits.per_address = 3;
    limits.unvalidated = 4;
    const auto accept = InitialJudgement{InitialVerdict::accept, std::nullopt};
    const auto retry = InitialJudgement{InitialVerdict::retry, std::nullopt};
    auto taking = [](std::uint64_t n) { return InitialJudgement{InitialVerdict::accept, n}; };
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, bool>> started;  // (address, validated); handshake n is the n-th
        std::uint32_t from;
        bool validated;
        InitialJudgement judgement;
    };
    const std::vector<Case> cases = {
        {"first client", {}, 1, false, accept},
        {"address at its limit: first prove the address", {{1, false}, {1, false}, {1, false}}, 1, false, retry},
        {"address at its limit, with a token: its own oldest gives way", {{1, true}, {2, true}, {1, true}, {1, true}},
         1, true, taking(0)},
        {"another address beside a full one", {{1, false}, {1, false}, {1, false}}, 2, false, accept},
        {"unproven handshakes piled up", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, false, retry},
        {"a token passes the pile", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, true, accept},
        {"proven handshakes do not ask for Retry", {{1, true}, {2, true}, {3, true}, {4, true}}, 5, false, accept},
        {"all places taken: first prove the address",
         {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}, 7, false, retry},
        {"all places taken: the oldest of equals gives way",
         {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}, 7, true, taking(0)},
        {"all places taken: the oldest of the busiest address",
         {{1, true}, {2, true}, {3, true}, {2, true}, {4, true}, {5, true}}, 7, true, taking(1)},
        {"all places taken: one that never proved its address before an older one that did",
         {{1, true}, {2, true}, {3, false}, {4, true}, {5, true}, {6, true}}, 7, true, taking(2)},
        // (Numbers 0 to 2 went to the earlier handshakes of address 5: its place here is number 7.)
        {"all places taken: one of the address that started the most lately",
         {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}, 7, true, taking(7)},
        {"all places taken: the newcomer's own address first",
         {{1, true}, {2, true}, {2, true}, {2, true}, {7, true}, {5, false}}, 7, true, taking(4)},
    };
    for (const Case& c : cases) {
        HandshakeAdmission admission(limits);
        // Address 5 started and ended three handshakes before, in the case that says so.
        if (std::string_view(c.what).find("lately") != std::string_view::npos)
            for (int i = 0; i < 3; ++i) admission.ended(admission.started(client_ip(5), true, 0));
        for (const auto& [from, validated] : c.started) (void)admission.started(client_ip(from), validated, 0);
        EXPECT_EQ(admission.judge(client_ip(c.from), c.validated, 0), c.judgement) << c.what;
    }
}

TEST(HandshakeAdmission, EndedHandshakesGiveTheirPlacesBack) {
    AcceptLimits limits;
    limits.per_address = 2;
    limits.unvalidated = 2;
    HandshakeAdmission admission(limits);
    const auto first = admission.started(client_ip(1), false, 0);
    const auto second = admission.started(client_ip(1), false, 0);
    EXPECT_EQ(admission.judge(client_ip(1), false, 0).verdict, InitialVerdict::retry);
    EXPECT_EQ(admission.judge(client_ip(2), false, 0).verdict, InitialVerdict::retry);
    admission.ended(first);
    EXPECT_EQ(admission.judge(client_ip(1), false, 0).verdict, InitialVerdict::accept);
    admission.ended(second);
    admission.ended(second);  // a second report changes nothing
    EXPECT_EQ(admission.handshakes(), 0u);
    EXPECT_EQ(admission.judge(client_ip(3), false, 0).verdict, InitialVerdict::accept);
}

// Clients that follow each Retry and then stall, from many addresses, each starting a handshake
// every 50 ms, against a client from an address of its own: however many stalled ones come
// after it, its handshake keeps its place.
TEST(HandshakeAdmission, StalledHandshakesGiveWayToANewClient) {
    for (const std::uint32_t addresses : {8u, 16u, 32u, 64u, 128u}) {
        AcceptLimits limits;  // 64 places, 8 per address
        HandshakeAdmission admission(limits);
        std::uint32_t next_address = 0;
        std::uint64_t now = 0;
        auto stalled_client = [&] {
            const auto from = client_ip(100 + next_address++ % addresses);
            now += 50'000'000 / addresses;
            const auto judgement = admission.judge(from, true, now);
            if (judgement.verdict != InitialVerdict::accept) return std::optional<std::uint64_t>{};
            if (judgement.gives_way) admission.ended(*judgement.gives_way);
            (void)admission.started(from, true, now);
            return judgement.gives_way;
        };
        for (int i = 0; i < 2000; ++i) (void)stalled_client();
        ASSERT_EQ(admission.handshakes(), limits.handshakes);

        const auto judgement = admission.judge(client_ip(1), true, now);
        ASSERT_EQ(judgement.verdict, InitialVerdict::accept) << addresses;
        if (judgement.gives_way) admission.ended(*judgement.gives_way);
        const auto mine = admission.started(client_ip(1), true, now);
        for (int i = 0; i < 2000; ++i)
            ASSERT_NE(stalled_client(), std::optional<std::uint64_t>{mine}) << addresses << " addresses, newcomer " << i;
    }
}

// A client's first Initial, as ngtcp2's client side writes it.
class ClientInitial {
public:
    ClientInitial() {
        const auto options = quic_options(std::nullopt, false);
        client_ = QuicCore::connect(TlsConfig::client(options).value(), transport_config(options), client_address,
                                    server_address, std::string(link_server_name), ResetSecret{}, now)
                      .value();
    }
    // The next Initial the client sends, and its header as the server reads it.
    std::pair<Bytes, ngtcp2_pkt_hd> next() {
        Bytes sent;
        client_->write(now, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) {
            if (sent.empty()) sent.assign(d.begin(), d.end());
        }, 1);
        ngtcp2_pkt_hd header{};
        EXPECT_EQ(ngtcp2_accept(&header, sent.data(), sent.size()), 0);
        return {std::move(sent), header};
    }
    void receive(std::span<const std::uint8_t> datagram) { client_->receive(datagram, server_address, now); }

    const UdpEndpoint client_address{address_v4(0x0a000002), 40000};
    const UdpEndpoint server_address{address_v4(0x0a000001), 21118};
    Timestamp now = now_timestamp();

private:
    std::unique_ptr<QuicCore> client_;
};

TEST(RetryTokens, AClientThatFollowsTheRetryProvesItsAddressOnce) {
    ClientInitial client;
    RetryTokens tokens(10s);
    auto [first, header] = client.next();
    EXPECT_FALSE(RetryTokens::carries_retry_token(header));
    const auto retry = tokens.retry(header, client.client_address, client.now);
    ASSERT_TRUE(retry);
    // Never more than three times what the unproven address sent; in fact far less.
    EXPECT_LE(retry->size() * 3, first.size());

    client.receive(*retry);
    auto [second, again] = client.next();
    ASSERT_TRUE(RetryTokens::carries_retry_token(again));
    const auto original = tokens.check(again, client.client_address, client.now);
    ASSERT_TRUE(original);
    EXPECT_TRUE(ngtcp2_cid_eq(&*original, &header.dcid));

    // The token proves nothing for another address or port, after its lifetime, or to another
    // endpoint (whose secret differs).
    UdpEndpoint other_port = client.client_address;
    other_port.port(40001);
    EXPECT_FALSE(tokens.check(again, other_port, client.now));
    EXPECT_FALSE(tokens.check(again, client.client_address, client.now + 11'000'000'000ull));
    EXPECT_FALSE(RetryTokens(10s).check(again, client.client_address, client.now));
}

}  // namespace
}  // namespace zanur::link
