// The listener's small routines: address texts and admission counts.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "host/net/addresses.hpp"
#include "host/net/admission.hpp"

namespace zanur::host::net {
namespace {

namespace ip = boost::asio::ip;

TEST(IpText, MappedAddressesReadAsIpv4) {
    EXPECT_EQ(ip_text(ip::make_address("::ffff:192.168.1.5")), "192.168.1.5");
    EXPECT_EQ(ip_text(ip::make_address("::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(ip_text(ip::make_address("::1")), "::1");
    EXPECT_EQ(ip_text(ip::make_address("2001:db8::1")), "2001:db8::1");
    EXPECT_EQ(ip_text(ip::make_address("10.0.0.7")), "10.0.0.7");
}

TEST(LocalAddresses, LoopbackListenerShowsOnlyLoopback) {
    EXPECT_EQ(local_addresses({ip::make_address("127.0.0.1"), 21118}), std::vector<std::string>{"127.0.0.1:21118"});
    EXPECT_EQ(local_addresses({ip::make_address("127.0.0.5"), 4000}), std::vector<std::string>{"127.0.0.1:4000"});
}

TEST(LocalAddresses, AnyAddressListenerEndsWithLoopback) {
    const auto list = local_addresses({ip::address_v4::any(), 21118});
    ASSERT_FALSE(list.empty());
    EXPECT_LE(list.size(), 2u);
    EXPECT_EQ(list.back(), "127.0.0.1:21118");
    if (list.size() == 2) {
        // The routed interface's address, never the unspecified one.
        EXPECT_TRUE(list.front().ends_with(":21118"));
        EXPECT_FALSE(list.front().starts_with("0.0.0.0"));
    }
}

const AdmissionClock::time_point t0{std::chrono::hours(1)};

// The engine's tables with `places` session places, `per_label` per address.
std::shared_ptr<AdmissionCounters> tables(std::uint64_t places, std::uint64_t per_label) {
    AdmissionSettings settings;
    settings.sessions.places = places;
    settings.sessions.per_source = per_label;
    settings.web.places = 2;
    settings.web.per_source = 2;
    return std::make_shared<AdmissionCounters>(settings);
}

std::size_t sessions_held(const std::shared_ptr<AdmissionCounters>& c) { return places_held(*c, AdmissionTable::Sessions); }

// The per-address share counts an address's places that have proven nothing: its sessions under
// way are no part of it. The count of all places counts every one.
TEST(Admission, GlobalAndPerLabelLimitsWithRelease) {
    auto counters = tables(5, 2);
    std::vector<AdmissionGuard> held;
    const auto admit = [&](const char* label, std::uint64_t connection) {
        auto a = admit_connection(counters, AdmissionTable::Sessions, label, connection, t0);
        if (a) held.push_back(std::move(a->guard));
        return a ? std::optional<bool>(a->displaced.has_value()) : std::nullopt;
    };
    for (std::uint64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(admit("10.0.0.1", i), false);
        EXPECT_TRUE(held.back().advance(AdmissionStage::Proven));
    }
    EXPECT_EQ(admit("10.0.0.1", 2), false) << "two sessions under way are no share";
    EXPECT_EQ(admit("10.0.0.1", 3), false);
    EXPECT_EQ(admit("10.0.0.1", 4), true) << "at its share, its own oldest gives way";
    for (std::size_t k = 3; k < held.size(); ++k) EXPECT_TRUE(held[k].advance(AdmissionStage::Proven));
    auto other = admit_connection(counters, AdmissionTable::Sessions, "10.0.0.2", 5, t0);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->guard.advance(AdmissionStage::Proven));
    // Global limit, every place proven.
    EXPECT_FALSE(admit_connection(counters, AdmissionTable::Sessions, "10.0.0.3", 6, t0));

    EXPECT_EQ(sessions_held(counters), 5u);
    held.clear();
    EXPECT_EQ(sessions_held(counters), 1u);
    other->guard.release();
    EXPECT_EQ(sessions_held(counters), 0u);
    EXPECT_TRUE(counters->with([](const AdmissionPlaces& p) { return p.holders.empty(); }));
}

TEST(Admission, TheDisplacedHolderIsHandedToTheNewcomerAndItsPlaceIsGone) {
    auto counters = tables(2, 2);
    auto first = admit_connection(counters, AdmissionTable::Sessions, "a", 7, t0 - std::chrono::seconds(5));
    auto second = admit_connection(counters, AdmissionTable::Sessions, "b", 8, t0);
    ASSERT_TRUE(first && second);
    // "a" held its place past its grace without a proof: it gives way.
    auto newcomer = admit_connection(counters, AdmissionTable::Sessions, "c", 9, t0);
    ASSERT_TRUE(newcomer && newcomer->displaced);
    EXPECT_EQ(newcomer->displaced->connection, 7u);
    // Its progress no longer counts and its end frees nothing.
    EXPECT_FALSE(first->guard.advance(AdmissionStage::Proven));
    first->guard.release();
    EXPECT_EQ(sessions_held(counters), 2u);
    // "b" keeps its grace: an equal newcomer is refused, for want of a place.
    const auto refused = admit_connection(counters, AdmissionTable::Sessions, "d", 10, t0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), admission::Refusal::NoPlace);
}

// What a person who mistypes the password pays, and a source that keeps failing: each refused
// attempt costs its start and a failure; a spent source is refused before anything, and its
// budget comes back with time. Proving the password costs nothing.
TEST(Admission, FailuresSpendTheSourcesBudgetAndProofsDoNot) {
    auto counters = tables(16, 4);
    // One attempt every 100 ms: the budget of all sources is never what limits them. The clock's
    // own time, which the guards read when they give a place back.
    auto now = AdmissionClock::now();
    for (int i = 0; i < 20; ++i, now += std::chrono::milliseconds(100)) {
        auto a = admit_connection(counters, AdmissionTable::Sessions, "controller", 100 + i, now);
        ASSERT_TRUE(a) << i;
        EXPECT_TRUE(a->guard.advance(AdmissionStage::Proving));
        EXPECT_TRUE(a->guard.advance(AdmissionStage::Proven));
    }
    EXPECT_FALSE(source_spent(*counters, "controller", now));
    const auto budget = AdmissionSettings{}.book.per_source;
    int attempts = 0;
    const auto first = now;
    for (; !source_spent(*counters, "guesser", now) && attempts < 100; ++attempts, now += std::chrono::milliseconds(100)) {
        auto a = admit_connection(counters, AdmissionTable::Sessions, "guesser", 200 + attempts, now);
        ASSERT_TRUE(a) << attempts;
        EXPECT_TRUE(a->guard.advance(AdmissionStage::Proving));
        a->guard.release();  // refused: its place goes at once
    }
    // Two tokens each, less what came back meanwhile.
    const double back = std::chrono::duration<double>(now - first) / budget.refill;
    EXPECT_NEAR(attempts, (budget.burst + back) / 2, 1.0);
    EXPECT_FALSE(admit_connection(counters, AdmissionTable::Sessions, "guesser", 300, now));
    EXPECT_FALSE(source_spent(*counters, "guesser", now + budget.refill));
    // A refusal that is no fault of the controller's costs only its start.
    auto replaced = admit_connection(counters, AdmissionTable::Sessions, "typist", 400, now);
    ASSERT_TRUE(replaced);
    replaced->guard.release(true);
    EXPECT_EQ(counters->with([&](const AdmissionPlaces& p) { return p.book.spent("typist", now); }), 1);
}

// A WebSocket's bridge keeps its web place from its upgrade until the engine takes the session it
// carries, which gives the place back through the ticket, charging no one.
TEST(Admission, ABridgeKeepsItsWebPlaceUntilTheEngineGivesItBack) {
    auto counters = tables(16, 4);
    std::vector<std::string> stopped;
    const auto old = t0 - std::chrono::seconds(10);
    auto carrier = admit_connection(counters, AdmissionTable::Web, "a", 0, old, [&] { stopped.push_back("a"); });
    auto plain = admit_connection(counters, AdmissionTable::Web, "b", 1, old, [&] { stopped.push_back("b"); });
    ASSERT_TRUE(carrier && plain);
    EXPECT_TRUE(carrier->guard.advance(AdmissionStage::Proving));  // upgraded

    // The carrier, although older, keeps its place: the plain one gives way, through its give-way.
    auto newcomer = admit_connection(counters, AdmissionTable::Web, "c", 2, t0);
    ASSERT_TRUE(newcomer && newcomer->displaced);
    EXPECT_EQ(newcomer->displaced->connection, 1u);
    newcomer->displaced->give_way();
    EXPECT_EQ(stopped, std::vector<std::string>{"b"});

    // The engine took the session: the place is free, and its end costs "a" nothing.
    carrier->guard.ticket().release();
    EXPECT_EQ(places_held(*counters, AdmissionTable::Web), 1u);
    carrier->guard.release();
    EXPECT_EQ(places_held(*counters, AdmissionTable::Web), 1u);
    EXPECT_EQ(counters->with([&](const AdmissionPlaces& p) { return p.book.spent("a", t0); }), 0);
    EXPECT_TRUE(admit_connection(counters, AdmissionTable::Web, "d", 3, t0));
}

}  // namespace
}  // namespace zanur::host::net
