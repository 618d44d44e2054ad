// The listener's small routines: address texts and admission counts.
#include <gtest/gtest.h>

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

TEST(Admission, GlobalAndPerLabelLimitsWithRelease) {
    auto counters = std::make_shared<AdmissionCounters>();
    std::vector<AdmissionGuard> held;
    for (std::uint64_t i = 0; i < 4; ++i) {
        auto a = admit_connection(counters, "10.0.0.1", i, 16, 4);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->displaced);
        EXPECT_TRUE(a->guard.advance(AdmissionStage::Authenticated));
        held.push_back(std::move(a->guard));
    }
    EXPECT_FALSE(admit_connection(counters, "10.0.0.1", 4, 16, 4));  // per-label limit
    auto other = admit_connection(counters, "10.0.0.2", 5, 5, 4);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->guard.advance(AdmissionStage::Authenticated));
    EXPECT_FALSE(admit_connection(counters, "10.0.0.3", 6, 5, 4));  // global limit, every place authenticated

    held.clear();
    {
        auto places = counters->lock();
        EXPECT_EQ(places->total, 1u);
        EXPECT_EQ(places->per_label.count("10.0.0.1"), 0u);  // the last guard removed the label
    }
    other.reset();
    auto places = counters->lock();
    EXPECT_EQ(places->total, 0u);
    EXPECT_TRUE(places->per_label.empty());
    EXPECT_TRUE(places->holders.empty());
}

TEST(Admission, ANewcomerTakesThePlaceOfTheLeastAdvancedUnauthenticatedConnection) {
    struct Held {
        std::string label;
        std::optional<AdmissionStage> stage;  // none: left where it was admitted
    };
    struct Case {
        const char* what;
        std::vector<Held> held;       // admitted in this order; connection n is the n-th
        std::optional<std::uint64_t> displaced;  // none: the newcomer is refused
    };
    const Case cases[] = {
        {"the oldest of equals",
         {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}},
         0},
        {"one that has not spoken before one awaiting its proof",
         {{"a", AdmissionStage::HelloAnswered}, {"b", {}}, {"c", AdmissionStage::HelloAnswered}, {"d", {}}},
         1},
        {"one of the label holding most",
         {{"a", {}}, {"b", {}}, {"c", {}}, {"b", {}}},
         1},
        {"never an authenticated one",
         {{"a", AdmissionStage::Authenticated}, {"b", AdmissionStage::HelloAnswered}, {"c", AdmissionStage::Authenticated},
          {"d", AdmissionStage::Authenticated}},
         1},
        {"none when all are authenticated",
         {{"a", AdmissionStage::Authenticated}, {"b", AdmissionStage::Authenticated},
          {"c", AdmissionStage::Authenticated}, {"d", AdmissionStage::Authenticated}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto counters = std::make_shared<AdmissionCounters>();
        std::vector<AdmissionGuard> held;
        for (std::uint64_t n = 0; n < c.held.size(); ++n) {
            auto a = admit_connection(counters, c.held[n].label, n, 4, 4);
            ASSERT_TRUE(a) << c.what;
            if (c.held[n].stage) {
                EXPECT_TRUE(a->guard.advance(*c.held[n].stage));
            }
            held.push_back(std::move(a->guard));
        }
        auto newcomer = admit_connection(counters, "new", 99, 4, 4);
        ASSERT_EQ(newcomer.has_value(), c.displaced.has_value()) << c.what;
        if (!newcomer) continue;
        ASSERT_TRUE(newcomer->displaced) << c.what;
        EXPECT_EQ(newcomer->displaced->connection, *c.displaced) << c.what;
        // The displaced one's place is gone: its progress no longer counts and its end frees nothing.
        auto& gone = held[*c.displaced];
        EXPECT_FALSE(gone.advance(AdmissionStage::Authenticated)) << c.what;
        { auto released = std::move(gone); }
        auto places = counters->lock();
        EXPECT_EQ(places->total, 4u) << c.what;
        EXPECT_EQ(places->per_label["new"], 1u) << c.what;
    }
}

TEST(Admission, TheSessionACarrierCarriesKeepsTheCarriersPlaceOnceAuthenticated) {
    // Two web places, each stopped through its own give-way, and the session the first carries.
    auto web = std::make_shared<AdmissionCounters>();
    std::vector<std::string> stopped;
    auto carrier = admit_connection(web, "a", 0, 2, 2, [&] { stopped.push_back("a"); });
    auto plain = admit_connection(web, "b", 1, 2, 2, [&] { stopped.push_back("b"); });
    ASSERT_TRUE(carrier && plain);
    auto engine = std::make_shared<AdmissionCounters>();
    auto session = admit_connection(engine, "a", 0, 16, 4);
    ASSERT_TRUE(session);
    session->guard.carried_by(carrier->guard.ticket());
    EXPECT_TRUE(session->guard.advance(AdmissionStage::Authenticated));

    // The carrier, although older, keeps its place: the plain one gives way, through its give-way.
    auto newcomer = admit_connection(web, "c", 2, 2, 2);
    ASSERT_TRUE(newcomer && newcomer->displaced);
    EXPECT_EQ(newcomer->displaced->connection, 1u);
    newcomer->displaced->give_way();
    EXPECT_EQ(stopped, std::vector<std::string>{"b"});
    // A ticket outliving its place records nothing.
    const auto ticket = newcomer->guard.ticket();
    newcomer->guard.release();
    EXPECT_FALSE(ticket.advance(AdmissionStage::Authenticated));
}

TEST(Admission, ReleaseNeverGoesBelowZero) {
    auto counters = std::make_shared<AdmissionCounters>();
    auto a = admit_connection(counters, "a", 0, 16, 4);
    ASSERT_TRUE(a);
    counters->with([](AdmissionPlaces& p) { p.total = 0; });  // as if counted elsewhere
    a.reset();
    EXPECT_EQ(counters->get().total, 0u);
}

}  // namespace
}  // namespace zanur::host::net
