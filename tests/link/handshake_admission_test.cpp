// What a server endpoint makes of client Initials before it makes a connection: the admission's
// verdicts at its limits, and Retry tokens as a real ngtcp2 client takes and returns them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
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
using Arrival = admission::WaitingLine::Arrival;

InitialJudgement judge(const HandshakeAdmission& a, std::uint32_t from, bool validated, std::uint64_t now) {
    return validated ? a.judge_tokened(admission_source(client_ip(from)), now) : a.judge_tokenless(client_ip(from), now);
}

// The endpoint's side of the admission's line, as the endpoint answers it: each Initial with our
// token by its number, its handshake started when its turn comes.
struct Endpoint final : admission::LineOwner {
    explicit Endpoint(HandshakeAdmission& a) : admission(a) {}

    std::optional<admission::Refusal> ask(const admission::Asking& asking) override {
        const auto it = initials.find(asking.id);
        if (it == initials.end()) return std::nullopt;
        const auto j = admission.judge_tokened(asking.source, now, asking.weighing);
        if (j.verdict != InitialVerdict::accept) return j.why;
        if (j.gives_way) displaced.push_back(*j.gives_way);
        started[asking.id] = admission.started(it->second, true, j, now);
        initials.erase(it);
        return std::nullopt;
    }
    admission::Standing standing(std::string_view source) override { return admission.standing(source, now); }
    std::size_t holds(std::string_view source) override { return admission.unproven_held_by(source); }
    void leaves(std::uint64_t id, std::string_view source, admission::Charge charge) override {
        initials.erase(id);
        admission.settle(source, charge, now);
        left.emplace_back(id, charge);
    }

    // A tokened Initial from a new client.
    std::pair<std::uint64_t, Arrival> initial(std::uint32_t from) {
        const std::uint64_t n = next++;
        initials.emplace(n, client_ip(from));
        const Arrival arrival = admission.arrive(n, client_ip(from), now, *this);
        if (arrival != Arrival::waits) initials.erase(n);
        return {n, arrival};
    }
    void serve() {
        if (const auto due = admission.next_check_ns(); due && *due <= now) admission.serve(now, *this);
    }

    HandshakeAdmission& admission;
    std::uint64_t now = t0;
    std::uint64_t next = 0;
    std::map<std::uint64_t, address> initials;           // waiting, by number
    std::map<std::uint64_t, std::uint64_t> started;      // initial: its handshake
    std::vector<std::uint64_t> displaced;                // handshakes that gave way
    std::vector<std::pair<std::uint64_t, admission::Charge>> left;
};

AcceptLimits small_limits() {
    AcceptLimits limits;
    limits.places.places = 6;
    limits.places.per_source = 3;
    limits.places.grace = 1s;
    limits.unvalidated = 4;
    return limits;
}

TEST(HandshakeAdmission, VerdictsAtTheLimits) {
    const AcceptLimits limits = small_limits();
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
        {"all places taken: within their grace the newcomer's own are kept as others'",
         {{1}, {2}, {3}, {4}, {7}, {5}}, 7, true, no_place},
        {"an address at its share takes its own oldest place", {{1}, {7}, {7}, {7}}, 7, true, taking(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandshakeAdmission admission(limits);
        for (const auto& h : c.started) {
            const std::uint64_t at = t0 - h.age_ms * one_ms;
            (void)admission.started(client_ip(h.from), h.validated, judge(admission, h.from, h.validated, at), at);
        }
        EXPECT_EQ(judge(admission, c.from, c.validated, t0), c.judgement);
    }
}

TEST(HandshakeAdmission, EndedHandshakesGiveTheirPlacesBack) {
    AcceptLimits limits;
    limits.places.places = 2;
    HandshakeAdmission admission(limits);
    const auto first = admission.started(client_ip(1), true, {}, t0);
    const auto second = admission.started(client_ip(2), true, {}, t0);
    EXPECT_EQ(judge(admission, 3, true, t0).verdict, InitialVerdict::drop);
    admission.ended(first, t0);
    EXPECT_EQ(judge(admission, 3, true, t0).verdict, InitialVerdict::accept);
    admission.completed(second, t0);
    admission.completed(second, t0);  // a second report changes nothing
    EXPECT_EQ(admission.handshakes(), 0u);
}

// Clients that follow each Retry with a tokened Initial and then stall until their handshake
// times out (5 s), from addresses 10.0.0.`first` on: each step, one from each address that has
// no Initial waiting.
struct StalledClients {
    StalledClients(Endpoint& e, std::uint32_t from, std::uint32_t count) : endpoint(e), first(from), addresses(count) {}

    Endpoint& endpoint;
    std::uint32_t first;
    std::uint32_t addresses;
    std::map<std::uint64_t, std::uint64_t> under_way;  // handshake: when it times out
    std::map<std::uint32_t, std::uint64_t> waiting;    // address: its Initial in the line

    void step(std::uint64_t now) {
        endpoint.now = now;
        for (auto it = under_way.begin(); it != under_way.end();) {
            const bool displaced = std::count(endpoint.displaced.begin(), endpoint.displaced.end(), it->first) > 0;
            if (!displaced && now < it->second) {
                ++it;
                continue;
            }
            if (!displaced) endpoint.admission.ended(it->first, now);
            it = under_way.erase(it);
        }
        endpoint.serve();
        take_started();
        for (std::uint32_t a = 0; a < addresses; ++a) {
            const std::uint32_t from = first + a;
            if (auto w = waiting.find(from); w != waiting.end() && endpoint.initials.contains(w->second)) continue;
            if (endpoint.admission.spent(client_ip(from), now)) continue;
            const auto [n, arrival] = endpoint.initial(from);
            if (arrival == Arrival::waits) waiting[from] = n;
        }
        take_started();
    }
    void take_started() {
        for (const auto& [initial, handshake] : endpoint.started)
            if (!seen.contains(initial)) {
                seen.insert(initial);
                under_way.emplace(handshake, endpoint.now + 5'000 * one_ms);
            }
    }
    long started() const { return static_cast<long>(seen.size()); }
    std::set<std::uint64_t> seen;
};

// One address whose clients follow every Retry, 200 tokened Initials a second, each stalling
// after its first flight: the address starts its burst of handshakes, then one for each token
// that comes back, however many Initials it sends; a client that proves the password gets its
// budget back, so a controller that comes again and again is never refused.
TEST(HandshakeAdmission, AnAddressStartsHandshakesWithinItsBudget) {
    AcceptLimits limits;
    HandshakeAdmission admission(limits);
    Endpoint endpoint(admission);
    StalledClients clients(endpoint, 9, 1);
    for (std::uint64_t now = t0; now < t0 + 20'000 * one_ms; now += 5 * one_ms) clients.step(now);
    const auto bound = limits.book.per_source.burst + 20s / limits.book.per_source.refill + 1;
    EXPECT_LE(clients.started(), bound);
    std::printf("one address at 200 tokened Initials a second: %ld handshakes in 20 s\n", clients.started());

    HandshakeAdmission fresh(limits);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t at = t0 + static_cast<std::uint64_t>(i) * 100 * one_ms;
        const auto j = judge(fresh, 1, true, at);
        ASSERT_EQ(j.verdict, InitialVerdict::accept) << i;
        fresh.completed(fresh.started(client_ip(1), true, j, at), at);
        fresh.proven(client_ip(1), at);
    }
}

// Initials without a token may come from anyone claiming an address: however many claim the
// controller's, it keeps nearly its whole budget, and those that prove unreadable cost it nothing.
TEST(HandshakeAdmission, InitialsOnAnAddresssWordAloneCostItAtMostOneToken) {
    AcceptLimits limits;
    HandshakeAdmission admission(limits);
    for (std::uint64_t now = t0; now < t0 + 10'000 * one_ms; now += one_ms) {
        const auto j = judge(admission, 1, false, now);
        if (j.verdict != InitialVerdict::accept) continue;
        if (now % 2) admission.unreadable(client_ip(1), false, now);
        else admission.ended(admission.started(client_ip(1), false, j, now), now);
    }
    const std::uint64_t later = t0 + 10'000 * one_ms;
    EXPECT_FALSE(admission.standing(admission_source(client_ip(1)), later).failed_lately())
        << "a start on its word alone never marks the address";
    int tokened = 0;
    for (;; ++tokened) {
        const auto j = judge(admission, 1, true, later);
        if (j.verdict != InitialVerdict::accept) break;
        admission.ended(admission.started(client_ip(1), true, j, later), later);
    }
    EXPECT_GE(tokened, static_cast<int>(limits.book.per_source.burst / 2) - 1);
}

// Handshakes on an address's word alone have a budget of their own, whoever claims the addresses:
// past it, even a quiet address is asked for its Retry token, and an Initial that proved
// unreadable counts as such a start.
TEST(HandshakeAdmission, StartsWithoutATokenHaveABudgetOfTheirOwn) {
    AcceptLimits limits;
    limits.unvalidated_starts = admission::Budget{2, std::chrono::seconds(1)};
    HandshakeAdmission admission(limits);
    const auto accept = InitialVerdict::accept;
    ASSERT_EQ(judge(admission, 1, false, t0).verdict, accept);
    admission.ended(admission.started(client_ip(1), false, judge(admission, 1, false, t0), t0), t0);
    ASSERT_EQ(judge(admission, 2, false, t0).verdict, accept);
    admission.unreadable(client_ip(2), false, t0);
    EXPECT_EQ(judge(admission, 3, false, t0).verdict, InitialVerdict::retry);
    EXPECT_EQ(judge(admission, 3, true, t0).verdict, accept) << "with its token it need not wait";
    EXPECT_EQ(judge(admission, 3, false, t0 + 1000 * one_ms).verdict, accept);
    EXPECT_EQ(admission.standing(admission_source(client_ip(2)), t0), (admission::Standing{0, false}))
        << "a forged Initial costs the address it names nothing";
}

// A client whose Initial found every place held waits for one in order of arrival: its
// retransmissions change nothing, it is weighed as it was when it came, and the next place that
// frees is its, before any newcomer's.
TEST(HandshakeAdmission, AClientThatFoundNoPlaceKeepsItsTurn) {
    AcceptLimits limits = small_limits();
    HandshakeAdmission admission(limits);
    Endpoint endpoint(admission);
    for (std::uint32_t a = 1; a <= 6; ++a) {
        endpoint.now = t0 + (a - 1) * 100 * one_ms;
        ASSERT_EQ(endpoint.initial(a).second, Arrival::placed);
    }
    endpoint.now = t0 + 600 * one_ms;
    const auto [controller, arrival] = endpoint.initial(100);
    ASSERT_EQ(arrival, Arrival::waits);
    // Newcomers after it wait behind it; nothing is charged for waiting.
    for (std::uint32_t a = 7; a <= 20; ++a) EXPECT_EQ(endpoint.initial(a).second, Arrival::waits);
    EXPECT_EQ(admission.standing(admission_source(client_ip(100)), endpoint.now), (admission::Standing{0, false}));
    // The first place past its grace is the controller's.
    endpoint.now = t0 + 1000 * one_ms;
    endpoint.serve();
    EXPECT_TRUE(endpoint.started.contains(controller));
    EXPECT_EQ(endpoint.started.size(), 7u) << "the others' grace is not over: one place freed";
    EXPECT_TRUE(endpoint.left.empty());
}

// Clients that follow each Retry and then stall, from many addresses, coming back the moment
// their handshake ends, against a client from an address of its own: it waits its turn behind the
// Initials that came before it, within the line's 4 s, gets a place and keeps it for its grace,
// however many stalled ones come after it, and the stalled ones start a bounded number of
// handshakes.
TEST(HandshakeAdmission, StalledHandshakesGiveWayToANewClient) {
    std::vector<std::uint32_t> sizes;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, which checks the memory and threads the test touches rather than its
    // figures, a few sizes.
    sizes = {1, 8, 9, 64, 256};
#else
    for (std::uint32_t a = 1; a <= 80; ++a) sizes.push_back(a);
    for (const std::uint32_t a : {96u, 112u, 128u, 160u, 192u, 256u}) sizes.push_back(a);
#endif
    AcceptLimits limits = small_limits();
    limits.places.places = 64;
    limits.places.per_source = 8;
    for (const std::uint32_t addresses : sizes) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        HandshakeAdmission admission(limits);
        Endpoint endpoint(admission);
        StalledClients clients(endpoint, 100, addresses);
        std::uint64_t now = t0;
        for (; now < t0 + 10'000 * one_ms; now += 5 * one_ms) clients.step(now);
        const auto [mine_initial, arrival] = endpoint.initial(1);
        std::uint64_t waited = 0;
        for (; !endpoint.started.contains(mine_initial) && waited < 4'000 * one_ms; waited += 5 * one_ms) {
            now += 5 * one_ms;
            clients.step(now);
        }
        ASSERT_TRUE(endpoint.started.contains(mine_initial)) << (arrival == Arrival::waits ? "waited" : "turned away");
        const auto mine = endpoint.started.at(mine_initial);
        for (const auto end = now + 900 * one_ms; now < end; now += 5 * one_ms) clients.step(now);
        EXPECT_EQ(std::count(endpoint.displaced.begin(), endpoint.displaced.end(), mine), 0);
        const auto budget = limits.book.per_source;
        EXPECT_LE(clients.started(), addresses * static_cast<long>(budget.burst + 13s / budget.refill + 1));
        std::printf("%u addresses: %ld stalled handshakes started in 11 s; the new client waited %llu ms\n", addresses,
                    clients.started(), static_cast<unsigned long long>(waited / one_ms));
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
