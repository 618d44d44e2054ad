// What a server endpoint makes of client Initials before it makes a connection: the admission's
// verdicts at its limits, and Retry tokens as a real ngtcp2 client takes and returns them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::uint64_t one_ms = 1'000'000;
constexpr std::uint64_t t0 = 1000'000 * one_ms;

TEST(HandshakeAdmission, VerdictsAtTheLimits) {
    AcceptLimits limits;
    limits.handshakes = 6;
    limits.per_address = 3;
    limits.unvalidated = 4;
    limits.grace = 1s;
    const auto accept = InitialJudgement{InitialVerdict::accept, std::nullopt, std::nullopt};
    const auto retry = InitialJudgement{InitialVerdict::retry, std::nullopt, std::nullopt};
    const auto no_place = InitialJudgement{InitialVerdict::drop, std::nullopt, admission::Refusal::NoPlace};
    auto taking = [](std::uint64_t n) { return InitialJudgement{InitialVerdict::accept, n, std::nullopt}; };
    struct Started {
        std::uint32_t from;
        bool validated = true;
        std::uint64_t age_ms = 0;
    };
    struct Case {
        const char* what;
        std::vector<Started> started;  // handshake n is the n-th
        std::uint32_t from;
        bool validated;
        InitialJudgement judgement;
    };
    const std::vector<Case> cases = {
        {"first client", {}, 1, false, accept},
        {"an address that started a handshake lately first proves itself", {{1}}, 1, false, retry},
        {"with a token it need not", {{1}}, 1, true, accept},
        {"unproven handshakes piled up", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, false, retry},
        {"a token passes the pile", {{1, false}, {2, false}, {3, false}, {4, false}}, 5, true, accept},
        {"all places taken: first prove the address", {{1}, {2}, {3}, {4}, {5}, {6}}, 7, false, retry},
        {"all places taken by equals within their grace: refused", {{1}, {2}, {3}, {4}, {5}, {6}}, 7, true, no_place},
        {"all places taken: one past its grace gives way, the oldest first",
         {{1}, {2, true, 1500}, {3, true, 1200}, {4}, {5}, {6}}, 7, true, taking(1)},
        {"all places taken: one that never proved its address",
         {{1}, {2}, {3, false}, {4}, {5}, {6}}, 7, true, taking(2)},
        {"all places taken: the oldest of the busiest address", {{1}, {2}, {3}, {2}, {4}, {5}}, 7, true, taking(1)},
        {"all places taken: the newcomer's own address first", {{1}, {2}, {2}, {2}, {7}, {5}}, 7, true, taking(4)},
        {"an address at its share takes its own oldest place", {{1}, {7}, {7}, {7}}, 7, true, taking(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandshakeAdmission admission(limits);
        for (const auto& h : c.started) {
            const std::uint64_t at = t0 - h.age_ms * one_ms;
            (void)admission.started(client_ip(h.from), h.validated, admission.judge(client_ip(h.from), h.validated, at), at);
        }
        EXPECT_EQ(admission.judge(client_ip(c.from), c.validated, t0), c.judgement);
    }
}

TEST(HandshakeAdmission, EndedHandshakesGiveTheirPlacesBack) {
    AcceptLimits limits;
    limits.handshakes = 2;
    HandshakeAdmission admission(limits);
    const auto first = admission.started(client_ip(1), true, {}, t0);
    const auto second = admission.started(client_ip(2), true, {}, t0);
    EXPECT_EQ(admission.judge(client_ip(3), true, t0).verdict, InitialVerdict::drop);
    admission.ended(first, t0);
    EXPECT_EQ(admission.judge(client_ip(3), true, t0).verdict, InitialVerdict::accept);
    admission.completed(second, t0);
    admission.completed(second, t0);  // a second report changes nothing
    EXPECT_EQ(admission.handshakes(), 0u);
}

// Clients that follow each Retry with a tokened Initial and then stall until their handshake
// times out (5 s), from addresses 10.0.0.`first` on: each step, one from each address.
struct StalledClients {
    StalledClients(HandshakeAdmission& a, std::uint32_t from, std::uint32_t count)
        : admission(a), first(from), addresses(count) {}

    HandshakeAdmission& admission;
    std::uint32_t first;
    std::uint32_t addresses;
    std::map<std::uint64_t, std::uint64_t> under_way;  // handshake: when it times out
    long started = 0;
    // The handshakes that gave their places up to these clients.
    std::vector<std::uint64_t> displaced;

    void step(std::uint64_t now) {
        for (auto it = under_way.begin(); it != under_way.end();) {
            if (now < it->second) {
                ++it;
                continue;
            }
            admission.ended(it->first, now);
            it = under_way.erase(it);
        }
        for (std::uint32_t a = 0; a < addresses; ++a) {
            const auto from = client_ip(first + a);
            const auto j = admission.judge(from, true, now);
            if (j.verdict != InitialVerdict::accept) {
                admission.turned_away(from, true, j, now);
                continue;
            }
            if (j.gives_way) {
                under_way.erase(*j.gives_way);
                displaced.push_back(*j.gives_way);
            }
            under_way.emplace(admission.started(from, true, j, now), now + 5'000 * one_ms);
            ++started;
        }
    }
};

// One address whose clients follow every Retry, 200 tokened Initials a second, each stalling
// after its first flight: the address starts its burst of handshakes, then one for each token
// that comes back, however many Initials it sends; a client that proves the password gets its
// budget back, so a controller that comes again and again is never refused.
TEST(HandshakeAdmission, AnAddressStartsHandshakesWithinItsBudget) {
    AcceptLimits limits;
    HandshakeAdmission admission(limits);
    StalledClients clients(admission, 9, 1);
    for (std::uint64_t now = t0; now < t0 + 20'000 * one_ms; now += 5 * one_ms) clients.step(now);
    const auto bound = limits.per_address_starts.burst + 20s / limits.per_address_starts.refill + 1;
    EXPECT_LE(clients.started, bound);
    std::printf("one address at 200 tokened Initials a second: %ld handshakes in 20 s\n", clients.started);

    HandshakeAdmission fresh(limits);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t at = t0 + static_cast<std::uint64_t>(i) * 100 * one_ms;
        const auto j = fresh.judge(client_ip(1), true, at);
        ASSERT_EQ(j.verdict, InitialVerdict::accept) << i;
        fresh.completed(fresh.started(client_ip(1), true, j, at), at);
        fresh.proven(client_ip(1), at);
    }
}

// Initials without a token may come from anyone claiming an address: however many claim the
// controller's, it keeps nearly its whole budget.
TEST(HandshakeAdmission, InitialsOnAnAddresssWordAloneCostItAtMostOneToken) {
    AcceptLimits limits;
    HandshakeAdmission admission(limits);
    for (std::uint64_t now = t0; now < t0 + 10'000 * one_ms; now += one_ms) {
        const auto j = admission.judge(client_ip(1), false, now);
        if (j.verdict == InitialVerdict::accept) admission.ended(admission.started(client_ip(1), false, j, now), now);
        else admission.turned_away(client_ip(1), false, j, now);
    }
    int tokened = 0;
    for (;; ++tokened) {
        const auto j = admission.judge(client_ip(1), true, t0 + 10'000 * one_ms);
        if (j.verdict != InitialVerdict::accept) break;
        admission.ended(admission.started(client_ip(1), true, j, t0 + 10'000 * one_ms), t0 + 10'000 * one_ms);
    }
    EXPECT_GE(tokened, static_cast<int>(limits.per_address_starts.burst / 2) - 1);
}

// Handshakes on an address's word alone have a budget of their own, whoever claims the addresses:
// past it, even a quiet address is asked for its Retry token, and an Initial that proved
// unreadable counts as such a start.
TEST(HandshakeAdmission, StartsWithoutATokenHaveABudgetOfTheirOwn) {
    AcceptLimits limits;
    limits.unvalidated_starts = admission::Budget{2, std::chrono::seconds(1)};
    HandshakeAdmission admission(limits);
    const auto accept = InitialVerdict::accept;
    auto judge = [&](std::uint32_t from, std::uint64_t at) { return admission.judge(client_ip(from), false, at).verdict; };
    ASSERT_EQ(judge(1, t0), accept);
    admission.ended(admission.started(client_ip(1), false, admission.judge(client_ip(1), false, t0), t0), t0);
    ASSERT_EQ(judge(2, t0), accept);
    admission.unreadable(client_ip(2), false, t0);
    EXPECT_EQ(judge(3, t0), InitialVerdict::retry);
    EXPECT_EQ(admission.judge(client_ip(3), true, t0).verdict, accept) << "with its token it need not wait";
    EXPECT_EQ(judge(3, t0 + 1000 * one_ms), accept);
}

// Clients that follow each Retry and then stall, from many addresses, coming back the moment
// their handshake ends, against a client from an address of its own: it gets a place and keeps
// it for its grace, however many stalled ones come after it, and the stalled ones start a
// bounded number of handshakes.
TEST(HandshakeAdmission, StalledHandshakesGiveWayToANewClient) {
    // Every size up to past where the stalled ones fill every place (8 addresses of 8) and outrun
    // the budget of all, then on to 256 addresses.
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t a = 1; a <= 80; ++a) sizes.push_back(a);
    for (const std::uint32_t a : {96u, 112u, 128u, 160u, 192u, 256u}) sizes.push_back(a);
    for (const std::uint32_t addresses : sizes) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        AcceptLimits limits;  // 64 places, 8 per address
        HandshakeAdmission admission(limits);
        StalledClients clients(admission, 100, addresses);
        std::uint64_t now = t0;
        for (; now < t0 + 10'000 * one_ms; now += 5 * one_ms) clients.step(now);
        const auto judgement = admission.judge(client_ip(1), true, now);
        ASSERT_EQ(judgement.verdict, InitialVerdict::accept);
        if (judgement.gives_way) clients.under_way.erase(*judgement.gives_way);
        const auto mine = admission.started(client_ip(1), true, judgement, now);
        for (const auto end = now + 900 * one_ms; now < end; now += 5 * one_ms) clients.step(now);
        EXPECT_EQ(std::count(clients.displaced.begin(), clients.displaced.end(), mine), 0);
        const auto budget = limits.per_address_starts;
        EXPECT_LE(clients.started, addresses * static_cast<long>(budget.burst + 11s / budget.refill + 1));
        std::printf("%u addresses: %ld stalled handshakes started in 11 s\n", addresses, clients.started);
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
