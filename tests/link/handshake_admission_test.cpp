// What a server endpoint makes of client Initials before it makes a connection: the admission's
// verdicts at its limits, and Retry tokens as a real ngtcp2 client takes and returns them.
#include <gtest/gtest.h>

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
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, bool>> started;  // (address, validated)
        std::uint32_t from;
        bool validated;
        InitialVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"first client", {}, 1, false, InitialVerdict::accept},
        {"address at its limit", {{1, false}, {1, false}, {1, false}}, 1, false, InitialVerdict::drop},
        {"address at its limit, even with a token", {{1, true}, {1, true}, {1, true}}, 1, true, InitialVerdict::drop},
        {"another address beside a full one", {{1, false}, {1, false}, {1, false}}, 2, false, InitialVerdict::accept},
        {"unproven handshakes piled up", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, false,
         InitialVerdict::retry},
        {"a token passes the pile", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, true, InitialVerdict::accept},
        {"proven handshakes do not ask for Retry", {{1, true}, {2, true}, {3, true}, {4, true}}, 5, false,
         InitialVerdict::accept},
        {"all places taken", {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}, 7, true,
         InitialVerdict::drop},
    };
    for (const Case& c : cases) {
        HandshakeAdmission admission(limits);
        for (const auto& [from, validated] : c.started) admission.started(client_ip(from), validated);
        EXPECT_EQ(admission.judge(client_ip(c.from), c.validated), c.verdict) << c.what;
    }
}

TEST(HandshakeAdmission, EndedHandshakesGiveTheirPlacesBack) {
    AcceptLimits limits;
    limits.per_address = 2;
    limits.unvalidated = 2;
    HandshakeAdmission admission(limits);
    admission.started(client_ip(1), false);
    admission.started(client_ip(1), false);
    EXPECT_EQ(admission.judge(client_ip(1), true), InitialVerdict::drop);
    EXPECT_EQ(admission.judge(client_ip(2), false), InitialVerdict::retry);
    admission.ended(client_ip(1), false);
    EXPECT_EQ(admission.judge(client_ip(1), false), InitialVerdict::accept);
    admission.ended(client_ip(1), false);
    EXPECT_EQ(admission.handshakes(), 0u);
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
